// A graphics importer opened on one file (VekMQTCodec): the image's size, resolution, codec
// type and alpha, rotation, flips and scale through a transformation matrix, and drawing the
// whole image or a rectangle of it into a 32-bit off-screen world; with it a fixed table of
// codec types and their menu names. VekMImporter_QTCodec fills a canvas block by block from
// one, for the kinds without an importer of their own.
#pragma once

#include <cstdint>

#include "Controls.h"
#include "Menus.h"
#include "QTGraphicsImport.h"
#include "VekMGWorld32.h"
#include "VekMImportExport.h"

class VekMQTCodec {
 public:
  // Throws 'asrt' when the graphics importers are absent or older than 2.5, and for a kind
  // none of them reads (as when they are absent); the importers' status for a file they
  // cannot open or read. The first construction counts the codec table.
  explicit VekMQTCodec(const FSSpec& file);
  virtual ~VekMQTCodec();
  VekMQTCodec(const VekMQTCodec&) = delete;
  VekMQTCodec& operator=(const VekMQTCodec&) = delete;

  static bool IsAvailable();

  // As the file describes the image.
  int16_t GetOrgWidth() const;
  int16_t GetOrgHeight() const;
  double GetHRes() const;
  double GetVRes() const;
  CodecType GetType() const;
  bool HasAlphaChannel() const;

  // The size through the current matrix, rounded to whole pixels.
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  void GetBounds(Rect& bounds) const;

  // 0xFFFFFFFF: the quality the importer had when the codec was made.
  void SetQuality(uint32_t quality);
  // Rotation in whole degrees (stored as 0 to 360), scale and flips about the origin; the
  // result is moved to start at (0, 0).
  void SetRotate(int32_t degrees, float scale, bool flipHorizontal, bool flipVertical);
  int32_t GetRotate() const { return m_rotate; }
  const MatrixRecord& GetMatrix() const { return m_matrix; }
  const MatrixRecord& GetInverseMatrix() const { return m_inverse; }

  // The world over the rectangle; false on any failure.
  bool SetPartialReadSize(Rect& rect, int16_t flags);
  void EmptyGWorld() { m_gworld.Empty(); }
  VekMGWorld32& GetGWorld() { return m_gworld; }

  // Draw into the world: 0, the importer's status, or 1 for any other failure. Never throw.
  // The whole image at its transformed size.
  OSErr ReadToGWorld();
  // The whole image scaled to width × height (the matrix stays unscaled after success).
  OSErr ReadToGWorld(int16_t width, int16_t height);
  // The rectangle (its right and bottom clipped to the image, in the caller's rectangle)
  // into a world of the first rectangle's size, its top left at the world's.
  OSErr PartialRead(Rect& rect);
  // As PartialRead; with marker all ones, or with a rotation and a marker, every pixel of the
  // world is made opaque. a and b are not used.
  OSErr PartialRead(Rect& rect, unsigned char* marker, unsigned long a, unsigned long b);

  // Table look-ups; names are length-prefixed and static.
  static const unsigned char* CodecTypeToName(CodecType type);
  static int32_t CodecTypeToIndex(CodecType type);
  static CodecType IndexToCodecType(int32_t index);
  static const unsigned char* IndexToCodecName(int32_t index);
  const unsigned char* GetCodecName() const { return CodecTypeToName(GetType()); }

  // Fill a menu, or a button's menu, with the names of the table (counted at the first
  // construction: nothing before it). The buttons are set to the range 1 to the number of
  // types and the value 1 without broadcasting.
  static void MakeMenu(MenuRef menu);
  static void MakeMenu(LPopupButton* button);
  static void MakeMenu(LBevelButton* button);

  // -1 until the first codec is made, then the number of rows of the table.
  static int32_t s_numTypes;

 protected:
  void TransformedCorners(const MatrixRecord& matrix, FixedPoint corners[4]) const;
  OSErr DrawIntoWorld();

  GraphicsImportComponent m_importer = nullptr;
  ImageDescriptionHandle m_description = nullptr;
  VekMGWorld32 m_gworld;
  int32_t m_rotate = 0;
  MatrixRecord m_matrix{};
  MatrixRecord m_inverse{};
  CodecQ m_defaultQuality = 0;
};

// Reads any kind the graphics importers know into the canvas, block by block. The stream
// must be a file stream ('nilP' otherwise); the codec's failures are thrown on; 'asrt' on
// cancel.
class VekMImporter_QTCodec : public VekMImporter {
 public:
  VekMImporter_QTCodec(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas) {}
  void Execute() override;
};
