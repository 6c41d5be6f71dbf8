// VekEISInputBayerX3F: the input of Sigma X3F raw files. Unlike the Bayer inputs beside it, it
// delivers three 16-bit samples a pixel (format 48), maximum 4095. The raw section holds plain
// pixels (three little-endian 16-bit samples, read line by line from the file), differential
// data (format 5: a 32-bit word of three 10-bit difference indices a pixel) or Huffman-coded
// differences (formats 6 and 11). Coded data are decoded whole at the first sequential read
// and kept until the input is destroyed. Object type 2160.
// Threads: as the storage input; the decode runs in OpenSequentialRead on the thread that
// opens the read, later reads only copy from the decoded image.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekEISInputBayerX3F : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_X3F = 2160 };

  // One node of the Huffman tree: a leaf when link0 is null.
  struct _VEKEISINPUTBAYERX3FDECODE {
    _VEKEISINPUTBAYERX3FDECODE* link0;
    _VEKEISINPUTBAYERX3FDECODE* link1;
    int32_t symbol;
  };
  enum : int32_t { kCodeCount = 1024, kTreeNodes = 2048, kFastEntries = 65536 };

  VekEISInputBayerX3F();
  ~VekEISInputBayerX3F() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_X3F; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  // 4095 in every channel.
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{4095, 4095, 4095, 4095}; }
  // 1 once opened (three samples a pixel: no colour meaning); 1 before as well.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  // 1 for an SD14 whose raw section is 2688 x 896, else 0.
  int32_t GetAspectType() const override;
  // The storage input's open; coded data are then decoded once (DecodeHaffmanedRAW). A failed
  // decode closes the read again and returns its status; every later open after a failed
  // decode fails with -1 (the data are not read as plain pixels).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 48, a container that is not Sigma's, a raw size of 0
  // or less or a failing SetRawInfo; the base's status passed up. The format is 48.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -2 for no destination or a format other than 48; -1 for columns or a line outside the
  // image; storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // -1: nothing is released (the decoded image lives until the input is destroyed).
  int16_t CloseInternal() override { return -1; }
  // The base's sub image; else nothing for the thumbnail kinds (0xF00F1) and the JPEG preview
  // section for the preview kinds (0xF00700).
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 232; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // Decodes the raw section into m_Decoded (formats 5, 6 and 11; 0 for any other). -6 no
  // memory for the image, or data the file cannot hold; -5 a predictor out of range; -4 the bit
  // stream ends; -3 more than 2048 tree nodes; -2 / -1 no node pool or no root; storage
  // statuses passed up. The tables are freed on the way out.
  int16_t DecodeHaffmanedRAW();
  // Builds the subtree at m_NextNode for code (length in bits 27 to 31, value in 0 to 26).
  int16_t MakeHaffmanTable(int32_t count, uint32_t code);
  // Fills m_FastTable for the codes of up to 16 bits below node.
  int16_t CheckHaffmanBranch(const _VEKEISINPUTBAYERX3FDECODE* node, uint32_t prefix, int32_t depth);
  int16_t DecodeHaffmanCompressedRaw();
  int16_t DecodeDifferentialCompressedRaw();

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  int32_t m_DataOffset = 0;
  int32_t m_DataFormat = 0;
  int32_t m_RawWidth = 0;
  int32_t m_RawHeight = 0;
  int32_t m_ColorAddress = 1;
  VekZBuffer<unsigned long> m_CodeTable;
  VekZBuffer<unsigned long> m_FastTable;
  VekZBuffer<short> m_DeltaTable;
  VekZBuffer<unsigned short> m_Decoded;
  VekZBuffer<_VEKEISINPUTBAYERX3FDECODE> m_Tree;
  _VEKEISINPUTBAYERX3FDECODE* m_NextNode = nullptr;
  int32_t m_ModelCode = -1;
  bool m_DecodeFailed = false;
};
