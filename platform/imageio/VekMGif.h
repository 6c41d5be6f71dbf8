// GIF (87a and 89a): the first image of a file, decoded by our own LZW decoder, expanded
// through its colour table into 32-bit pixels (first byte 0 for the transparent index, 0xFF
// otherwise) and handed out row by row in the image's order.
#pragma once

#include <cstdint>
#include <vector>

#include "VekMImportExport.h"

class VekMReadGif {
 public:
  struct SCREEN {
    uint16_t width;
    uint16_t height;
    uint8_t packed;
    uint8_t background;
    uint8_t aspect;
    uint16_t entries;  // colours in the global table, 0 without one
  };
  struct IMAGE {
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t height;
    uint8_t packed;
    uint16_t entries;  // colours in the local table, 0 without one
  };
  struct INDEX {
    int32_t prefix;  // entry of the string without its last byte, -1 for a root
    int32_t suffix;
    int32_t first;
    int32_t length;
  };
  static constexpr int32_t kDictionarySize = 4096;

  explicit VekMReadGif(LStream& stream);
  virtual void SpecifyGifSize(unsigned long width, unsigned long height) = 0;
  // pixels: count 32-bit pixels (alpha, red, green, blue) of the given row.
  virtual void SetGifPixel(unsigned long row, unsigned char* pixels, unsigned long count) = 0;
  virtual ~VekMReadGif();
  VekMReadGif(const VekMReadGif&) = delete;
  VekMReadGif& operator=(const VekMReadGif&) = delete;

  // Decodes the first image. Throws 'asrt' for a short header, table or block; a code that
  // cannot be expanded ends the decoding with the rows so far delivered.
  void Execute();
  // The first image's size; the marker is put back, also when 'asrt' is thrown.
  void GetSize(unsigned long& width, unsigned long& height);

 protected:
  void ReadDataFromStream(void* buffer, unsigned long count);
  static void ChangeEndian(unsigned short& value);
  void ReadScreenDescFromStream(SCREEN& screen);
  void ReadImageDescFromStream(IMAGE& image);
  // Skips an extension's sub-blocks up to and including the zero length; for the graphic
  // control extension the transparency is remembered.
  void SkipExtension(uint8_t label);
  uint8_t ReadByte();

  // Bit reader over the image data's sub-blocks.
  void bit_init();
  void buff_read(unsigned char n);
  // One code of width bits; false at the end of the data.
  bool bit_read2(int32_t& code, int32_t width);

  // Dictionary.
  void alloc_index();
  void init_index(int32_t rootCount);
  void set_index(int32_t prefix, int32_t suffix);
  int32_t get_index_len(int32_t i) const;
  int32_t get_first(int32_t i) const;
  int32_t get_index_data(int32_t i, uint8_t* out) const;
  int32_t get_index_num(int32_t prefix, int32_t suffix) const;
  bool out_firstdata(int32_t i, int32_t& position, uint8_t* out) const;
  bool out_data(int32_t i, int32_t& position, uint8_t* out) const;

  LStream& m_stream;
  INDEX* m_index = nullptr;
  int32_t m_indexCount = 0;

 private:
  void EmitRows(bool flush);

  // Bit reader state.
  uint8_t m_block[256] = {};
  int32_t m_blockLength = 0;
  int32_t m_blockPos = 0;
  uint8_t m_byte = 0;
  int32_t m_bitsLeft = 0;
  bool m_dataEnded = false;

  // Decode state.
  uint32_t m_colours[256] = {};  // pixels of the table in force; undefined entries black
  bool m_transparent = false;
  uint8_t m_transparentIndex = 0;
  std::vector<uint8_t> m_indices;
  int32_t m_filled = 0;
  std::vector<uint32_t> m_row;
  uint32_t m_width = 0, m_height = 0;
  bool m_interlaced = false;
  uint32_t m_rowsDone = 0;
  int m_pass = 0;
  uint32_t m_nextRow = 0;
};

// Reads a GIF's first image into the canvas (Initialize with its size, then its rows);
// 'asrt' on cancel, the rows so far staying in the canvas.
class VekMImporter_Gif : public VekMImporter, public VekMReadGif {
 public:
  VekMImporter_Gif(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas), VekMReadGif(stream) {}
  void Execute() override { VekMReadGif::Execute(); }
  void SpecifyGifSize(unsigned long width, unsigned long height) override;
  void SetGifPixel(unsigned long row, unsigned char* pixels, unsigned long count) override;
};
