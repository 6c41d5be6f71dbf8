/*
 * Opens a graphics importer on one file, keeps a matrix for rotation, flips and scale, and draws
 * the image into an off-screen 32-bit world. The constructor obtains the importer and its image
 * description, which the size and type queries read; SetRotate rebuilds the matrix, its inverse
 * and the importer's copy together. The reading methods share one world, which PartialRead keeps
 * from call to call. The codec table's look-ups and menus find nothing until a first construction
 * has counted the rows. Execute ties these together, filling one canvas block per PartialRead.
 */
#include "VekMQTCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "MacMemory.h"
#include "VekMMenuHandler.h"
#include "tOSXFileSpec.h"

namespace {

struct CodecInfoRow {
  CodecType type;
  const unsigned char* name;  // length-prefixed
};

// The length byte is written by hand and must match the text. A hex escape swallows every hex
// digit after it, so a name that starts with A to F needs its own literal: "\x08" "CinePack".
#define VEKM_PSTR(text) reinterpret_cast<const unsigned char*>(text)

// The codec table, ended by the row of type 0.
const CodecInfoRow _codecInfo[] = {
    {0x72617720, VEKM_PSTR("\x03Raw")},           {0x63766964, VEKM_PSTR("\x08" "CinePack")},
    {0x736D6320, VEKM_PSTR("\x08" "Graphics")},   {0x726C6520, VEKM_PSTR("\x09" "Animation")},
    {0x72707A61, VEKM_PSTR("\x05Video")},         {0x79757632, VEKM_PSTR("\x0E" "ComponentVideo")},
    {0x6A706567, VEKM_PSTR("\x04JPEG")},          {0x6D6A7061, VEKM_PSTR("\x0CMotionJPEG-A")},
    {0x6D6A7062, VEKM_PSTR("\x0CMotionJPEG-B")},  {0x2E534749, VEKM_PSTR("\x03SGI")},
    {0x38425053, VEKM_PSTR("\x06Planar")},        {0x504E5447, VEKM_PSTR("\x08MacPaint")},
    {0x67696620, VEKM_PSTR("\x03GIF")},           {0x6B706364, VEKM_PSTR("\x07PhotoCD")},
    {0x71646778, VEKM_PSTR("\x0BQuickDrawGX")},   {0, VEKM_PSTR("\x00")},
};

const unsigned char* const kCodecUnknownName = VEKM_PSTR("\x0EUnknown Format");
const unsigned char* const kCodecEmptyName = VEKM_PSTR("\x00");

#undef VEKM_PSTR

constexpr int32_t kCodecLeastVersion = 0x0250;  // 2.5, in the version's high 16 bits
constexpr GWorldFlags kCodecWorldFlags = 8;

// The inverse of an affine matrix (third column 0, 0, 1); the identity for a singular one.
MatrixRecord CodecInverse(const MatrixRecord& m) {
  // Points are row vectors: x' = a·x + c·y + e and y' = b·x + d·y + f.
  const double a = FixedToDouble(m.matrix[0][0]), b = FixedToDouble(m.matrix[0][1]);
  const double c = FixedToDouble(m.matrix[1][0]), d = FixedToDouble(m.matrix[1][1]);
  const double e = FixedToDouble(m.matrix[2][0]), f = FixedToDouble(m.matrix[2][1]);
  MatrixRecord r;
  SetIdentityMatrix(&r);
  const double det = a * d - b * c;
  if (det == 0) return r;
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  r.matrix[0][0] = DoubleToFixed(ia);
  r.matrix[0][1] = DoubleToFixed(ib);
  r.matrix[1][0] = DoubleToFixed(ic);
  r.matrix[1][1] = DoubleToFixed(id);
  // The inverse shift is the old one taken back through the inverted 2 × 2 part. Scale 2 with e =
  // 10 gives ia = 0.5 and a shift of -5, so x = 3 goes to 16 and back to 3.
  r.matrix[2][0] = DoubleToFixed(-(e * ia + f * ic));
  r.matrix[2][1] = DoubleToFixed(-(e * ib + f * id));
  return r;
}

// The extent of four transformed corners along one axis.
struct CodecSpan {
  // The member pointer picks x or y, so one constructor serves both axes.
  CodecSpan(const FixedPoint c[4], Fixed FixedPoint::*axis)
      : lo(std::min({c[0].*axis, c[1].*axis, c[2].*axis, c[3].*axis})),
        hi(std::max({c[0].*axis, c[1].*axis, c[2].*axis, c[3].*axis})) {}
  // Whole pixels, rounded to nearest.
  int32_t Pixels() const { return int32_t((int64_t{hi} - lo + 0x8000) >> 16); }
  Fixed lo, hi;
};

}  // namespace

// Negative means not yet counted, and it also makes the loops and range checks below treat the
// table as empty.
int32_t VekMQTCodec::s_numTypes = -1;

bool VekMQTCodec::IsAvailable() {
  // Only the high half is compared: 0x02508000 gives 0x0250 and passes, 0x02128000 gives 0x0212
  // and fails.
  const int32_t version = GetQuickTimeVersion();
  return version != 0 && ((uint32_t(version) >> 16) & 0xFFFF) >= uint32_t(kCodecLeastVersion);
}

VekMQTCodec::VekMQTCodec(const FSSpec& file) {
  if (!IsAvailable()) throw LException(kPPErrAssert);
  // Counted before the file is opened, so the table is usable even if this construction fails
  // later.
  if (s_numTypes < 0) {
    int32_t n = 0;
    while (_codecInfo[n].type != 0) ++n;
    s_numTypes = n;
  }
  // Until SetRotate is called the transformed size is therefore the file's own; the zeroed
  // matrices of the member initializers would give no extent.
  SetIdentityMatrix(&m_matrix);
  SetIdentityMatrix(&m_inverse);
  OSErr err = GetGraphicsImporterForFile(&file, &m_importer);
  // A kind no importer reads fails as it does when the importers are absent.
  if (err == noGraphicsImporterForFileErr) throw LException(kPPErrAssert);
  if (err != noErr) throw LException(err);
  err = GraphicsImportGetImageDescription(m_importer, &m_description);
  if (err == noErr) err = GraphicsImportGetQuality(m_importer, &m_defaultQuality);
  // The destructor does not run for a constructor that throws, so what was obtained so far is
  // released here.
  if (err != noErr) {
    if (m_description) DisposeHandle(reinterpret_cast<Handle>(m_description));
    CloseComponent(m_importer);
    throw LException(err);
  }
}

VekMQTCodec::~VekMQTCodec() {
  if (m_description) DisposeHandle(reinterpret_cast<Handle>(m_description));
  if (m_importer) CloseComponent(m_importer);
}

int16_t VekMQTCodec::GetOrgWidth() const { return (*m_description)->width; }
int16_t VekMQTCodec::GetOrgHeight() const { return (*m_description)->height; }
double VekMQTCodec::GetHRes() const { return FixedToDouble((*m_description)->hRes); }
double VekMQTCodec::GetVRes() const { return FixedToDouble((*m_description)->vRes); }
CodecType VekMQTCodec::GetType() const { return (*m_description)->cType; }
bool VekMQTCodec::HasAlphaChannel() const { return (*m_description)->depth == 32; }

void VekMQTCodec::TransformedCorners(const MatrixRecord& matrix, FixedPoint corners[4]) const {
  // After a rotation or flip any corner may be the outermost, so all four are transformed. Their
  // order is free, as CodecSpan takes the least and greatest.
  const Fixed w = IntToFixed(GetOrgWidth()), h = IntToFixed(GetOrgHeight());
  corners[0] = {0, 0};
  corners[1] = {w, h};
  corners[2] = {w, 0};
  corners[3] = {0, h};
  TransformFixedPoints(&matrix, corners, 4);
}

int32_t VekMQTCodec::GetWidth() const {
  FixedPoint c[4];
  TransformedCorners(m_matrix, c);
  return CodecSpan(c, &FixedPoint::x).Pixels();
}

int32_t VekMQTCodec::GetHeight() const {
  FixedPoint c[4];
  TransformedCorners(m_matrix, c);
  return CodecSpan(c, &FixedPoint::y).Pixels();
}

void VekMQTCodec::GetBounds(Rect& bounds) const {
  // A Rect holds 16-bit coordinates, so larger sizes are cut to 32767 before narrowing.
  bounds.top = 0;
  bounds.left = 0;
  bounds.bottom = int16_t(std::min(GetHeight(), 32767));
  bounds.right = int16_t(std::min(GetWidth(), 32767));
}

void VekMQTCodec::SetQuality(uint32_t quality) {
  GraphicsImportSetQuality(m_importer, quality == 0xFFFFFFFFu ? m_defaultQuality : quality);
}

void VekMQTCodec::SetRotate(int32_t degrees, float scale, bool flipHorizontal, bool flipVertical) {
  // 450 becomes 90 and -90 becomes 270; a negative whole turn such as -360 becomes 360. The 64-bit
  // negation keeps the lowest int32_t from overflowing.
  m_rotate = degrees >= 0 ? degrees % 360 : 360 - int32_t((-int64_t(degrees)) % 360);
  SetIdentityMatrix(&m_matrix);
  // Truncated to 16.16.
  const Fixed s = Fixed(double(scale) * 65536.0);
  ScaleMatrix(&m_matrix, flipHorizontal ? -s : s, flipVertical ? -s : s, 0, 0);
  RotateMatrix(&m_matrix, IntToFixed(m_rotate), 0, 0);
  FixedPoint c[4];
  TransformedCorners(m_matrix, c);
  // The shift comes last because it depends on the scaled and rotated corners. A 100-pixel-wide
  // image flipped horizontally at scale 1 spans -100 to 0, so it is moved right by 100.
  TranslateMatrix(&m_matrix, -CodecSpan(c, &FixedPoint::x).lo, -CodecSpan(c, &FixedPoint::y).lo);
  m_inverse = CodecInverse(m_matrix);
  GraphicsImportSetMatrix(m_importer, &m_matrix);
}

bool VekMQTCodec::SetPartialReadSize(Rect& rect, int16_t flags) {
  try {
    // PartialRead makes a world only when there is none, so one set up here is the one it draws
    // into.
    m_gworld.Init(rect, GWorldFlags(flags));
    return true;
  } catch (...) {
    return false;
  }
}

OSErr VekMQTCodec::DrawIntoWorld() {
  // Draws with the matrix the importer holds at this moment, so callers set that first. They also
  // catch what is thrown here.
  StGWorldDrawing drawing(m_gworld);
  OSErr err = GraphicsImportSetGWorld(m_importer, m_gworld.GetGWorld(), nullptr);
  if (err == noErr) err = GraphicsImportDraw(m_importer);
  return err;
}

OSErr VekMQTCodec::ReadToGWorld() {
  try {
    m_gworld.Init(int16_t(std::min(GetWidth(), 32767)), int16_t(std::min(GetHeight(), 32767)), kCodecWorldFlags);
    return DrawIntoWorld();
  } catch (...) {
    return 1;
  }
}

OSErr VekMQTCodec::ReadToGWorld(int16_t width, int16_t height) {
  try {
    // An image scaled to nothing has no size to scale from.
    const int32_t w = GetWidth(), h = GetHeight();
    if (w <= 0 || h <= 0) return 1;
    // The extra scale goes on a copy, so GetWidth and GetHeight keep answering the unscaled size.
    // It is relative to the transformed size: 400 pixels across read to a width of 100 gives 0.25.
    MatrixRecord scaled = m_matrix;
    ScaleMatrix(&scaled, DoubleToFixed(double(width) / w), DoubleToFixed(double(height) / h), 0, 0);
    OSErr err = GraphicsImportSetMatrix(m_importer, &scaled);
    if (err != noErr) return err;
    m_gworld.Init(width, height, kCodecWorldFlags);
    err = DrawIntoWorld();
    // After a failure the importer keeps the scaled matrix.
    if (err == noErr) err = GraphicsImportSetMatrix(m_importer, &m_matrix);
    return err;
  } catch (...) {
    return 1;
  }
}

OSErr VekMQTCodec::PartialRead(Rect& rect) {
  try {
    // Made from the rectangle before it is clipped, and kept for later calls whatever their size.
    // EmptyGWorld must come first for a new size to take effect.
    if (m_gworld.IsEmpty()) m_gworld.Init(rect, kCodecWorldFlags);
    StGWorldDrawing drawing(m_gworld);
    // Puts the image's point (left, top) on the world's first pixel, so the importer can draw in
    // image coordinates. The origin goes back to zero after the draw.
    SetOrigin(rect.left, rect.top);
    // Compared as 32-bit values, so a wide image does not wrap. With an image 300 across, a right
    // edge of 512 comes back as 300.
    rect.right = int16_t(std::min<int32_t>(rect.right, GetWidth()));
    rect.bottom = int16_t(std::min<int32_t>(rect.bottom, GetHeight()));
    OSErr err = GraphicsImportSetGWorld(m_importer, m_gworld.GetGWorld(), nullptr);
    if (err == noErr) err = GraphicsImportDraw(m_importer);
    SetOrigin(0, 0);
    return err;
  } catch (...) {
    return 1;
  }
}

OSErr VekMQTCodec::PartialRead(Rect& rect, unsigned char* marker, unsigned long, unsigned long) {
  const OSErr err = PartialRead(rect);
  // The marker's address is itself the flag; nothing is read or written through it.
  const bool allOnes = reinterpret_cast<uintptr_t>(marker) == ~uintptr_t(0);
  if ((allOnes || (m_rotate != 0 && marker != nullptr)) && !m_gworld.IsEmpty()) {
    StGWorldLocker locker(m_gworld);
    auto* base = reinterpret_cast<uint8_t*>(m_gworld.GetBaseAddr());
    for (int32_t y = 0; y < m_gworld.GetHeight(); ++y) {
      uint8_t* p = base + size_t(y) * size_t(m_gworld.GetRowBytes());
      // The alpha is the first of a pixel's four bytes. Rows are stepped by the world's row bytes,
      // which need not equal width × 4.
      for (int32_t x = 0; x < m_gworld.GetWidth(); ++x) p[size_t(x) * 4] = 0xFF;
    }
  }
  return err;
}

const unsigned char* VekMQTCodec::CodecTypeToName(CodecType type) {
  // The closing row of type 0 is not counted, so type 0 is unknown too.
  const int32_t index = CodecTypeToIndex(type);
  return index < 0 ? kCodecUnknownName : _codecInfo[index].name;
}

int32_t VekMQTCodec::CodecTypeToIndex(CodecType type) {
  for (int32_t i = 0; i < s_numTypes; ++i) {
    if (_codecInfo[i].type == type) return i;
  }
  return -1;
}

CodecType VekMQTCodec::IndexToCodecType(int32_t index) {
  // Indices start at 0 while the buttons' values start at 1, so button value 1 stands for index 0.
  return index >= 0 && index < s_numTypes ? _codecInfo[index].type : 0;
}

const unsigned char* VekMQTCodec::IndexToCodecName(int32_t index) {
  return index >= 0 && index < s_numTypes ? _codecInfo[index].name : kCodecEmptyName;
}

void VekMQTCodec::MakeMenu(MenuRef menu) {
  VekMMenuHandler handler(menu);
  handler.RemoveAll();
  for (int32_t i = 0; i < s_numTypes; ++i) handler.AddItemPStr(_codecInfo[i].name);
}

void VekMQTCodec::MakeMenu(LPopupButton* button) {
  if (!button) return;
  MakeMenu(button->GetMacMenuHandle());
  // Broadcasting is off while the range and value change, so listeners do not take the set-up for
  // a user's choice.
  button->StopBroadcasting();
  button->SetMinValue(1);
  button->SetMaxValue(s_numTypes);
  button->SetValue(1);
  button->StartBroadcasting();
}

void VekMQTCodec::MakeMenu(LBevelButton* button) {
  if (!button) return;
  MakeMenu(button->GetMacMenuHandle());
  button->StopBroadcasting();
  // The implementation's maximum receives both; the count is what stays.
  if (LControlImp* imp = button->GetControlImp()) {
    imp->SetMaxValue(1);
    imp->SetMaxValue(s_numTypes);
  }
  button->SetValue(1);
  button->StartBroadcasting();
}

void VekMImporter_QTCodec::Execute() {
  // The importers open files, not streams, so the stream's path is needed to make a file
  // specification.
  auto* file = dynamic_cast<LFileStream*>(&m_stream);
  if (!file) throw LException(kPPErrNilP);
  FSSpec spec;
  if (!tOSXFileSpec(file->GetPath().c_str()).GetFSSpec(&spec)) throw LException(fnfErr);
  VekMQTCodec codec(spec);
  // Follows the codec's construction, so a file that cannot be opened leaves the canvas
  // uninitialized by this call.
  m_canvas.Initialize(uint32_t(codec.GetWidth()), uint32_t(codec.GetHeight()));
  const uint32_t bw = m_canvas.GetBlockWidth(), bh = m_canvas.GetBlockHeight(), blockRowBytes = m_canvas.GetBlockRowBytes();
  const uint32_t across = m_canvas.GetBlockCount_X(), down = m_canvas.GetBlockCount_Y(), total = across * down;
  // Counts blocks row by row: n = row × across + column, the index used to lock and mark the
  // block.
  uint32_t n = 0;
  for (uint32_t row = 0; row < down; ++row) {
    for (uint32_t column = 0; column < across; ++column, ++n) {
      // Images are at most 32767 pixels a side: a last block may reach past what a Rect holds.
      Rect rect;
      // The limit is applied to the unsigned product before it is narrowed, so a far edge stays at
      // 32767 instead of turning negative.
      rect.top = int16_t(std::min<uint32_t>(row * bh, 32767));
      rect.left = int16_t(std::min<uint32_t>(column * bw, 32767));
      rect.bottom = int16_t(std::min<uint32_t>(row * bh + bh, 32767));
      rect.right = int16_t(std::min<uint32_t>(column * bw + bw, 32767));
      (void)codec.PartialRead(rect);
      // The first block's rectangle starts at (0, 0) and spans a full block where that fits a
      // Rect; its world is reused for the other blocks.
      VekMGWorld32& world = codec.GetGWorld();
      {
        // The inner braces end both lockers' lifetimes before Yield is called.
        StBlockLocker block(m_canvas);
        auto* out = static_cast<uint8_t*>(block.LockBlock(n));
        if (!out || world.IsEmpty()) throw LException(kPPErrNilP);
        StGWorldLocker pixels(world);
        const auto* in = reinterpret_cast<const uint8_t*>(world.GetBaseAddr());
        // Copies no more than both sides hold, row by row because the block and the world each
        // have their own row bytes.
        const uint32_t rows = std::min<uint32_t>(bh, uint32_t(world.GetHeight()));
        const size_t bytes = size_t(std::min<uint32_t>(bw, uint32_t(world.GetWidth()))) * 4;
        for (uint32_t r = 0; r < rows; ++r) {
          std::memcpy(out + size_t(r) * blockRowBytes, in + size_t(r) * size_t(world.GetRowBytes()), bytes);
        }
        m_canvas.DirtyBlock(n, true);
      }
      if (!Yield(n, total)) throw LException(kPPErrAssert);
    }
  }
}
