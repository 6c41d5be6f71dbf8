/*
 * Reads Mamiya raw rows by two routes: one walks the strips of a TIFF in order, the other works
 * out each row's position in a headerless file from a fixed sensor size. In both, Open attaches
 * the storage, settles the geometry and allocates the row buffers, ReadLine fills and returns a
 * buffer the reader owns, and Close frees the buffers and lets the storage go. A returned line is
 * therefore overwritten by the next ReadLine and gone after Close. The second reader also turns
 * the caller's develop record into a parameter block, with camera values where the record leaves
 * the choice open.
 */
#include "VekBRawReadMamiya.h"

#include <algorithm>
#include <new>

#include "VekBRawReadParam.h"
#include "VekFDevelopParam.h"
#include "VekZBuffer.h"
#include "VekZTiffExifMamiya.h"

// ---- VekBRawReadMamiya1 ----

VekBRawReadMamiya1::VekBRawReadMamiya1() : m_Info() { m_Info.ToneMode = 1; }

VekBRawReadMamiya1::~VekBRawReadMamiya1() {
  FreeStripBuffers();
  InvalidStorage();
}

// Nulling the pointers lets Close and the destructor both run this without freeing twice. ReadLine
// also takes a null m_LineBuf as the sign that there is nothing to read into.
void VekBRawReadMamiya1::FreeStripBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RawBuf;
  m_RawBuf = nullptr;
}

int16_t VekBRawReadMamiya1::Close() {
  FreeStripBuffers();
  if (IsValidStorage()) InvalidStorage();
  return 0;
}

int16_t VekBRawReadMamiya1::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_Info.Width;
  if (height != nullptr) *height = m_Info.Height;
  return 0;
}

// Needs no open storage: Close leaves m_Info alone, so the record taken from the last accepted
// file can still be copied out afterwards.
int16_t VekBRawReadMamiya1::GetHeaderData(_VekBRawReadMamiyaInfo* info) const {
  if (info != nullptr) *info = m_Info;
  return 0;
}

int16_t VekBRawReadMamiya1::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                 int32_t* offsetX, int32_t* offsetY) {
  if (trim != nullptr) return -1;
  if (offsetX != nullptr) *offsetX = 0;
  if (offsetY != nullptr) *offsetY = 0;
  if (IsValidStorage()) Close();
  if (storage == nullptr) return -1;
  AttachStorage(storage);
  int16_t status = 0;
  {
    VekZTiffExifMamiya tiff;
    status = tiff.Read(m_Storage);
    VekZBuffer<uint32_t> offsets;
    // The tags are gathered in a local copy, and m_Info is replaced only once every one of them
    // has been accepted, so a rejected file leaves the earlier record whole.
    _VekBRawReadMamiyaInfo info = m_Info;
    if (status == 0) {
      info.Width = tiff.GetImageWidth(0);
      info.Height = tiff.GetImageLength(0);
      info.RowsPerStrip = tiff.GetRowsPerStrip(0);
      // The test against kMaxStrips keeps the copy into the fixed StripOffsets array in bounds,
      // and the test for at least one strip lets StripOffsets[0] be used below without another
      // check.
      if (info.Width < 1 || info.Height < 1 || info.RowsPerStrip < 1 || tiff.GetStripOffsets(&offsets, 0) != 0 ||
          offsets.GetCount() < 1 || offsets.GetCount() > _VekBRawReadMamiyaInfo::kMaxStrips ||
          tiff.GetBitsPerSample(0) != 16 || tiff.GetSamplesPerPixel(0) != 1 ||
          tiff.GetWhiteBalance(&info.WBR, &info.WBB) != 0 || tiff.GetColorMatrix(&info.ColorMatrix) != 0 ||
          tiff.GetOBCorrect(info.OBCorrect) != 0 || tiff.GetToneMode(&info.ToneMode) != 0) {
        status = -1;
      }
    }
    if (status == 0) {
      info.StripCount = static_cast<int32_t>(offsets.GetCount());
      std::copy(offsets.GetPtr(), offsets.GetPtr() + info.StripCount, info.StripOffsets);
      m_Info = info;
    }
  }
  // The seek takes a signed 32-bit position, so a strip starting past 2^31 - 1 is refused instead
  // of being narrowed to a wrong one. This seek leaves the storage at row 0, from where ReadLine
  // reads on without seeking until the strip is used up.
  if (status == 0 && (m_Info.StripOffsets[0] > INT32_MAX ||
                      SeekStorage(static_cast<int32_t>(m_Info.StripOffsets[0]), STORAGE_FROM_BEGIN) != 0)) {
    status = -1;
  }
  int32_t w = 0, h = 0;
  if (status == 0) status = GetSize(&w, &h);
  if (status == 0 && (w < 1 || h < 1)) status = -1;
  // Row bytes formed in 64 bits before anything is sized from them.
  const int64_t rowBytes = 2 * static_cast<int64_t>(w);
  // A width of 2^30 samples would need 2^31 bytes, one more than the 32-bit m_RowBytes can hold.
  if (status == 0 && rowBytes > INT32_MAX) status = -1;
  if (status == 0) {
    m_RowBytes = static_cast<int32_t>(rowBytes);
    m_LineBuf = new (std::nothrow) uint16_t[static_cast<size_t>(w)];
    m_RawBuf = new (std::nothrow) uint8_t[static_cast<size_t>(rowBytes)];
    if (m_LineBuf == nullptr || m_RawBuf == nullptr) status = -1;
  }
  // Every failure after the storage is attached meets here, so Close releases whatever was
  // attached or allocated, and width and height are written only on success.
  if (status != 0) {
    Close();
    return status;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  m_Line = m_Strip = m_StripLine = 0;
  return 0;
}

// Reads straight on within a strip and seeks only between strips. With 8 rows per strip, the first
// eight calls use strip 0; the ninth finds m_StripLine at 8, seeks to StripOffsets[1] and counts
// from 0 again.
uint16_t* VekBRawReadMamiya1::ReadLine() {
  // The image ends at its height: a last strip shorter than the rows per strip has no rows
  // beyond it, and what follows it in the file is no image row.
  if (!IsValidStorage() || m_LineBuf == nullptr || m_Line >= m_Info.Height) return nullptr;
  if (m_StripLine >= m_Info.RowsPerStrip) {
    // The next strip; the position moves only once its seek has succeeded, so that every
    // read after the last strip gives null.
    const int32_t next = m_Strip + 1;
    if (next >= m_Info.StripCount || m_Info.StripOffsets[next] > INT32_MAX ||
        SeekStorage(static_cast<int32_t>(m_Info.StripOffsets[next]), STORAGE_FROM_BEGIN) != 0) {
      return nullptr;
    }
    m_Strip = next;
    m_StripLine = 0;
  }
  if (ReadStorage(m_RawBuf, m_RowBytes, nullptr) != 0) return nullptr;
  ++m_StripLine;
  ++m_Line;
  for (int32_t x = 0; x < m_Info.Width; ++x) {
    // Built from single bytes so that the host's byte order plays no part: 0x34 followed by 0x12
    // gives 0x1234.
    m_LineBuf[x] = static_cast<uint16_t>(m_RawBuf[2 * x] | (m_RawBuf[2 * x + 1] << 8));
  }
  return m_LineBuf;
}

// ---- VekBRawReadMamiya2 and 3 ----

VekBRawReadMamiya2::VekBRawReadMamiya2(int32_t sensorWidth, int32_t sensorHeight, int32_t type, int32_t maxLevel,
                                       bool shifted)
    : m_SensorWidth(sensorWidth), m_SensorHeight(sensorHeight), m_Type(type), m_MaxLevel(maxLevel), m_Shifted(shifted) {}

VekBRawReadMamiya2::~VekBRawReadMamiya2() {
  FreeMamiyaBuffers();
  InvalidStorage();
}

void VekBRawReadMamiya2::FreeMamiyaBuffers() {
  delete[] m_LineBuf;
  m_LineBuf = nullptr;
  delete[] m_RawBuf;
  m_RawBuf = nullptr;
}

int16_t VekBRawReadMamiya2::Close() {
  FreeMamiyaBuffers();
  if (IsValidStorage()) InvalidStorage();
  // Clearing these makes GetArea and GetRow report zeros once closed. The sensor size is constant
  // and stays for the next Open.
  m_WholeWidth = m_WholeHeight = m_Row = 0;
  m_Left = m_Top = m_Right = m_Bottom = 0;
  return 0;
}

int16_t VekBRawReadMamiya2::GetSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_SensorWidth;
  if (height != nullptr) *height = m_SensorHeight;
  return 0;
}

int16_t VekBRawReadMamiya2::GetWholeSize(int32_t* width, int32_t* height) {
  if (!IsValidStorage()) return -1;
  if (width != nullptr) *width = m_WholeWidth;
  if (height != nullptr) *height = m_WholeHeight;
  return 0;
}

void VekBRawReadMamiya2::GetArea(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const {
  if (left != nullptr) *left = m_Left;
  if (top != nullptr) *top = m_Top;
  if (right != nullptr) *right = m_Right;
  if (bottom != nullptr) *bottom = m_Bottom;
}

// Nothing is read or sought here: the area follows from the constructor's sensor size and the
// rectangle alone, so a file that is too short shows up only later, as a null line.
int16_t VekBRawReadMamiya2::Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim,
                                 int32_t* offsetX, int32_t* offsetY) {
  if (IsValidStorage()) Close();
  if (storage == nullptr) return -1;
  AttachStorage(storage);
  int32_t w = 0, h = 0;
  int16_t status = GetSize(&w, &h);
  if (status == 0 && (w < 1 || h < 1)) status = -1;
  if (status != 0) {
    Close();
    return status;
  }
  m_WholeWidth = w;
  m_WholeHeight = h;
  m_Left = 0;
  m_Top = 0;
  m_Right = w;
  m_Bottom = h;
  if (trim != nullptr) {
    // On the 4008 x 5344 sensor a rectangle with left 4000, top -10, right 5000 and bottom 100
    // becomes 4000, 0, 4008, 100, an area of 8 x 100. A rectangle left empty or inverted is set to
    // zeros, which the size test below turns into -1.
    m_Left = std::max(trim->left, 0);
    m_Top = std::max(trim->top, 0);
    m_Right = std::min(w, trim->right);
    m_Bottom = std::min(h, trim->bottom);
    if (m_Left >= m_Right || m_Top >= m_Bottom) m_Left = m_Top = m_Right = m_Bottom = 0;
  }
  const int32_t areaWidth = m_Right - m_Left;
  const int32_t areaHeight = m_Bottom - m_Top;
  if (areaWidth <= 0 || areaHeight <= 0) {
    Close();
    return -1;
  }
  if (offsetX != nullptr) *offsetX = m_Left;
  if (offsetY != nullptr) *offsetY = m_Top;
  if (width != nullptr) *width = areaWidth;
  if (height != nullptr) *height = areaHeight;
  // The buffers start zeroed and hold one sample more than ReadLine writes, so the sample just
  // after the row stays 0.
  const size_t samples = static_cast<size_t>(areaWidth) + 1;
  m_LineBuf = new (std::nothrow) uint16_t[samples]();
  if (m_LineBuf != nullptr && m_Shifted) m_RawBuf = new (std::nothrow) uint16_t[samples]();
  // A null m_RawBuf is normal for the unshifted reader, so it counts as a failure only when
  // m_Shifted is set.
  if (m_LineBuf == nullptr || (m_Shifted && m_RawBuf == nullptr)) {
    Close();
    return -1;
  }
  m_Row = m_Top;
  return 0;
}

// The position is worked out afresh from m_Row on each call, and m_Row grows only at the end, so a
// call after a failed one tries the same row again.
uint16_t* VekBRawReadMamiya2::ReadLine() {
  if (!IsValidStorage() || m_LineBuf == nullptr) return nullptr;
  const int32_t w = m_Right - m_Left;
  // Two bytes a sample: row 10 with left 8 on a sensor 4008 wide starts at (10 x 4008 + 8) x 2 =
  // 80,176. The sum is formed in 64 bits and checked before it is narrowed for the seek.
  const int64_t position = (static_cast<int64_t>(m_Row) * m_WholeWidth + m_Left) * 2;
  if (position > INT32_MAX || SeekStorage(static_cast<int32_t>(position), STORAGE_FROM_BEGIN) != 0) return nullptr;
  uint16_t* raw = m_Shifted ? m_RawBuf : m_LineBuf;
  if (ReadStorage(raw, 2 * w, nullptr) != 0) return nullptr;
  // Big-endian words, whatever the host's order; 12 bits at most.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(raw);
  // Both bytes of a sample are fetched before its word is written over them, so the conversion can
  // run in place. For example 0x0F 0xA0 gives 4000, while 0x10 0x00 gives 4096 and is held at
  // 4095.
  for (int32_t x = 0; x < w; ++x) {
    const uint16_t v = static_cast<uint16_t>((bytes[2 * x] << 8) | bytes[2 * x + 1]);
    raw[x] = v > 4095 ? 4095 : v;
  }
  // For a width of 6 and raw samples a b c d e f the line becomes 0 a b c d 0: the last two raw
  // samples are dropped. The copy needs its own source buffer, since moving upwards in place would
  // overwrite samples not yet copied.
  if (m_Shifted) {
    m_LineBuf[0] = 0;
    for (int32_t x = 1; x <= w - 2; ++x) m_LineBuf[x] = m_RawBuf[x - 1];
    m_LineBuf[w - 1] = 0;
  }
  ++m_Row;
  return m_LineBuf;
}

// The indices are swapped while copying, so s(0, 1) is kTable[1][0], which is -0.230441. Each row
// of the table sums to 1 within rounding, hence each column of the result does; new numbers must
// be entered in the same orientation.
VekZMatrix3 VekBRawReadMamiya2::CameraMatrix() {
  static constexpr double kTable[3][3] = {
      {2.134545, -1.096463, -0.038083}, {-0.230441, 1.652633, -0.422192}, {0.209964, -1.664493, 2.454529}};
  VekZMatrix3 s;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s(i, j) = kTable[j][i];
  return s;
}

// Works on a copy of the caller's record. Each section reads one setting, settles it to a definite
// value and writes it back. The fixed fields go into develop before the closing
// SetToVekFDevelopParam, so whatever that call writes has the last word.
int16_t VekBRawReadMamiya2::MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                                               VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const {
  if (develop == nullptr || param == nullptr) return -1;
  VekBRawReadParam record(*param);

  // White balance.
  double r = 1.0, b = 1.0;
  // Gains given relative to the as-shot balance multiply the camera's own: a red gain of 2.0
  // becomes 2.14. Plain gains pass unchanged, no balance means 1.0 for both, and any other method
  // takes the camera's pair.
  switch (record.GetWhiteBalance(&r, &b, nullptr, nullptr)) {
    case VekBRawReadParam::WB_GAINS: break;
    case VekBRawReadParam::WB_GAINS_ON_ASSHOT:
      r *= 1.07;
      b *= 1.7;
      break;
    case VekBRawReadParam::WB_NONE: r = b = 1.0; break;
    default:
      r = 1.07;
      b = 1.7;
      break;
  }
  record.SetWhiteBalance(VekBRawReadParam::WB_GAINS, &r, &b, nullptr, nullptr);

  // Brightness.
  double v = 1.0;
  const VekBRawReadParam::_BRIGHTNESS_METHOD brightness = record.GetBrightness(&v, nullptr);
  // Only the two methods that carry a gain keep v; under the others it is put back to 1.0.
  if (brightness != VekBRawReadParam::BRIGHTNESS_GAIN && brightness != VekBRawReadParam::BRIGHTNESS_BOTH) v = 1.0;
  record.SetBrightness(VekBRawReadParam::BRIGHTNESS_GAIN, &v, nullptr);

  // Saturation.
  int32_t saturation = 100;
  if (record.GetSaturation(&saturation, nullptr, nullptr) == VekBRawReadParam::SAT_DEFAULT) saturation = 100;
  record.SetSaturation(VekBRawReadParam::SAT_PERCENT, saturation, nullptr, 0);

  // Colour space.
  _VEKZMATRIX3 read = VekZMatrix3::m_unit;
  double gamma = 1.0;
  // Stays -1 when the record names a matrix, space 101 or none, and becomes 0 only in the last
  // branch, where the camera's matrix is used by default. The caller learns this through
  // colorSpace.
  int32_t cs = -1;
  VekZMatrix3 m;
  const int32_t space = record.GetColorSpace(&read, &gamma, nullptr, nullptr);
  if (space == VekBRawReadParam::COLORSPACE_MATRIX) {
    m = VekZMatrix3(read);
  } else if (space == 101) {
    // The caller's matrix is combined with the camera's, and the order of the factors matters
    // because matrix products do not commute. Gamma becomes 2.2 here whatever the record held,
    // while the matrix and none cases keep the record's.
    m = CameraMatrix() * VekZMatrix3(read);
    gamma = 2.2;
  } else if (space == VekBRawReadParam::COLORSPACE_NONE) {
    m = VekZMatrix3::m_unit;
  } else {
    cs = 0;
    m = CameraMatrix();
    gamma = 2.2;
  }
  record.SetColorSpace(VekBRawReadParam::COLORSPACE_MATRIX, &m, &gamma, nullptr, nullptr);
  if (colorSpace != nullptr) *colorSpace = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(cs);

  // Sharpness: smart sharpening with the camera's levels unless the record asks for it.
  int32_t factor = 0, filterSize = 0, minLevel = 0, maxLevel = 0, factorNR = 0, factorHigh = 0, dotRemove = 0;
  uint8_t autoNoise = 0;
  VekBRawReadParam::_SHARPNESS_METHOD sharp = record.GetSharpness(
      &factor, &filterSize, &minLevel, &maxLevel, &factorNR, &factorHigh, &dotRemove, &autoNoise, nullptr, nullptr, nullptr);
  // Methods 10, 11 and 101 keep the caller's numbers; any other is turned into method 10 with the
  // levels set here.
  if (sharp != 10 && sharp != 11 && sharp != 101) {
    factor = 128;
    minLevel = 16;
    maxLevel = 96;
    factorNR = 0;
    factorHigh = 64;
    dotRemove = 1;
    autoNoise = 0;
    sharp = static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(10);
  }
  record.SetSharpness(sharp, &factor, &filterSize, &minLevel, &maxLevel, &factorNR, &factorHigh, &dotRemove,
                      &autoNoise, nullptr, nullptr, nullptr);

  // Fixed develop settings of the camera.
  const int32_t w = m_MaxLevel;
  const double wd = static_cast<double>(w);
  for (int32_t c = 0; c < 3; ++c) develop->saturation[c] = w;
  VekZColorNonlinear nonlinear;
  nonlinear.SetEnvironment(100.0, wd, 1.0, 1.0, 1.0);
  // The points pin inputs 0 and 32 to 0 and the maximum level to itself, so for Mamiya3 the last
  // one is (3855, 3855). All three channels are given the same points.
  const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {32.0, 0.0}, {wd, wd}};
  nonlinear.SetPoint(points, 3, points, 3, points, 3);
  develop->nonlinear = nonlinear;
  // The gains and brightness here, and the matrix and gamma further down, repeat what was just
  // written to the record, so a change to one must be made to the other.
  develop->red_gain = r;
  develop->blue_gain = b;
  develop->brightness = v;
  develop->point_count = 0;
  develop->raw_sharp = 0;
  develop->develop_method = 4;
  develop->rd_level = 200;
  develop->color_diff_scale = 1;
  develop->avg_level = 150;
  develop->develop_nr_level = 0;
  develop->refine_count = 0;
  develop->nr_level = 3;
  develop->matrix_count = 1;
  develop->matrices[0] = m;
  develop->sharp_amount = 384;
  develop->sharp_size = 3;
  develop->sharp_min_level = 32;
  develop->sharp_max_level = 112;
  develop->sharp_extra[0] = 0;
  develop->sharp_extra[1] = 64;
  develop->sharp_extra[2] = 200;
  develop->sharp_ycc = 0;
  develop->noise_cut[0] = 0;
  develop->noise_cut[1] = 0;
  develop->noise_cut[3] = 0;
  develop->noise_cut[4] = 0;
  develop->use_tone_tables = 0;
  for (double& g : develop->output_gamma) g = gamma;
  develop->color_clip = 1;
  return record.SetToVekFDevelopParam(develop);
}
