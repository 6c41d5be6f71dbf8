/*
 * Reads Panasonic Bayer RAW data: opening takes geometry, white balance, defects and black levels
 * out of the file's Panasonic container, and each line request then delivers one row of 12-bit
 * samples. OpenInternal fills the members that GetLineInternal works from (layout, data offset,
 * byte order), so it has to come first. Of the three layouts, two are unpacked in place by shifts,
 * and the third goes block by block through Decode1Page, which hands over to one of two equivalent
 * decoders by a process-wide switch. Layouts 2 and 3 pass through m_LineBuffer, which the requests
 * of one object share.
 */
#include "VekEISInputBayerPanaRAW.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekERawInputChecks.h"
#include "VekZGlobalFlags.h"
#include "VekZPixelDefects.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifPanasonic.h"
#include "VekZTiffExifTag.h"

namespace panarawinput {

// Indexed by the two-bit shift code s: the left shift of a coded difference, its power of two, and
// the bias 128 << shift. The three tables must agree, since ByWord uses kDiv - 1 as a bit mask.
constexpr int32_t kShift[4] = {0, 1, 2, 4};
constexpr int32_t kDiv[4] = {1, 2, 4, 16};
constexpr int32_t kD2[4] = {128, 256, 512, 2048};
// Maps the stream's byte number to the block's byte: the stream starts at byte 15 and runs down to
// byte 0.
constexpr uint8_t kSort[16] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
enum : uint8_t { kEmpty = 0, kFull = 1, kDifference = 2 };

uint16_t Get16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The tag's bytes of IFD 0; a failed search or read gives its status.
int16_t TagBytes(const VekZTiffExifPanasonic* container, uint16_t number, VekZBuffer<uint8_t>* out) {
  VekZTiffExifTag tag;
  const int16_t st = container->SearchTag(&tag, 0, number, nullptr);
  if (st != 0) return st;
  return tag.GetUNDEFINED(out);
}

}  // namespace panarawinput

// Gathers the field one bit at a time, first bit on top. Stream bit 10, for instance, has p >> 3 =
// 1 and p & 7 = 2, so it is bit 5 of byte 14. The block must hold 16 bytes.
uint32_t GetValidDataFromBitString(const uint8_t* block, int32_t n, int32_t p) {
  uint32_t v = 0;
  for (int32_t k = 0; k < n; ++k, ++p) {
    uint32_t bit = 0;
    if (p >= 0 && p < 128) bit = block[panarawinput::kSort[p >> 3]] >> (7 - (p & 7)) & 1;
    v = v << 1 | bit;
  }
  return v;
}

// Needs i >= 2 and out[i - 2], out[i - 1] already decoded, because samples two apart predict each
// other; the groups of a block therefore run in ascending order.
void Decode3Pixel12(uint16_t* out, int32_t i, int32_t s, const uint8_t* kinds, const uint16_t* values) {
  using namespace panarawinput;
  const int32_t t = kShift[s & 3], dv = kDiv[s & 3], base = kD2[s & 3];
  for (int32_t k = i; k < i + 3; ++k) {
    if (kinds[k] == kEmpty) {
      // An empty sample takes over its predecessor's value, so the next difference of that parity
      // still has a base. The caller sets it to 0 afterwards.
      out[k] = out[k - 2];
    } else if (kinds[k] == kFull) {
      out[k] = values[k];
    } else {
      // With s = 1, a predecessor of 300 and a coded 130 the result is 300 - 256 + 130 x 2 = 304.
      // A predecessor of 201 gives -55, which is replaced by its non-negative remainder by 2, here
      // 1, so the sum cannot go below 0. Code 3 takes the remainder every time: 255 x 16 + 15 =
      // 4095 still fits 12 bits.
      int32_t d = int32_t{out[k - 2]} - base;
      if (d < 0 || (s & 3) == 3) d = ((d % dv) + dv) % dv;
      out[k] = static_cast<uint16_t>(d + (int32_t{values[k]} << t));
    }
  }
}

// Works in passes: first it reads the kinds and raw fields of the whole block, then it predicts
// group by group, and last it subtracts 15. The subtraction must wait until the end because
// predictions use the unreduced values. A block with both parities started uses 2 x 12 + 4 x (2 +
// 24) = 128 bits, exactly its size.
void Decode1PageByBits(uint16_t* out, const uint8_t* block) {
  using namespace panarawinput;
  uint8_t kinds[14] = {};
  uint16_t values[14] = {};
  int32_t shifts[4] = {};
  int32_t p = 0;
  // One flag for even and one for odd samples: the first non-empty sample of each parity is stored
  // in full, the later ones as differences.
  bool started[2] = {false, false};
  const auto take = [&](int32_t n) {
    const uint32_t v = GetValidDataFromBitString(block, n, p);
    p += n;
    return v;
  };
  for (int32_t i = 0; i < 2; ++i) {
    const uint32_t h = take(8);
    // A high byte of 0 marks an empty sample, and its four low bits are not in the stream. A full
    // value is therefore at least 16.
    if (h == 0) continue;
    values[i] = static_cast<uint16_t>(h << 4 | take(4));
    kinds[i] = kFull;
    started[i] = true;
  }
  for (int32_t g = 0; g < 4; ++g) {
    shifts[g] = static_cast<int32_t>(take(2));
    for (int32_t i = 3 * g + 2; i < 3 * g + 5; ++i) {
      const uint32_t h = take(8);
      if (h == 0) continue;
      if (!started[i & 1]) {
        // A parity that was empty so far gets its 12-bit start here. The four extra bits are those
        // the skipped first sample did not use, so the block still ends within 128 bits.
        values[i] = static_cast<uint16_t>(h << 4 | take(4));
        kinds[i] = kFull;
        started[i & 1] = true;
      } else {
        values[i] = static_cast<uint16_t>(h);
        kinds[i] = kDifference;
      }
    }
  }
  // Samples 0 and 1 have no predecessor; an empty one starts its chain at 0.
  out[0] = kinds[0] == kFull ? values[0] : 0;
  out[1] = kinds[1] == kFull ? values[1] : 0;
  for (int32_t g = 0; g < 4; ++g) Decode3Pixel12(out, 3 * g + 2, shifts[g], kinds, values);
  // The reduction by 15; a value below it is 0 rather than wrapping.
  for (int32_t i = 0; i < 14; ++i) out[i] = kinds[i] == kEmpty || out[i] < 15 ? 0 : static_cast<uint16_t>(out[i] - 15);
}

// Predicts each sample while reading it, so it needs no kinds array and no second pass. Any change
// to the coding rules has to be made here and in Decode1PageByBits alike, or the switch would
// change the picture.
void Decode1PageByWord(uint16_t* out, const uint8_t* block) {
  // The block as one 128-bit number, byte 15 on top: the stream's bit p is its bit 127 - p, so
  // a field is the number's top bits, and shifting them out brings the next field up (bits past
  // the block come in as 0, as the bit-by-bit reader gives them).
  uint64_t lo = 0, hi = 0;
  // Byte 7 and byte 15 go in first and so end up as the top bytes of lo and hi, whatever the
  // machine's byte order.
  for (int32_t k = 7; k >= 0; --k) {
    lo = lo << 8 | block[k];
    hi = hi << 8 | block[k + 8];
  }
  unsigned __int128 bits = static_cast<unsigned __int128>(hi) << 64 | lo;
  const auto take = [&bits](int32_t n) {
    // n must be 1 to 127 here: a shift by the full 128 bits is undefined.
    const auto v = static_cast<uint32_t>(bits >> (128 - n));
    bits <<= n;
    return v;
  };
  // Each sample's value before the reduction and whether it is empty; a sample is predicted
  // from the value two before it, final by the time it is needed.
  uint16_t v[14] = {};
  bool empty[14] = {};
  bool started[2] = {false, false};
  for (int32_t i = 0; i < 2; ++i) {
    const uint32_t h = take(8);
    if (h == 0) {
      empty[i] = true;
      continue;
    }
    v[i] = static_cast<uint16_t>(h << 4 | take(4));
    started[i] = true;
  }
  for (int32_t g = 0; g < 4; ++g) {
    const uint32_t s = take(2);
    const int32_t t = panarawinput::kShift[s], base = panarawinput::kD2[s], mask = panarawinput::kDiv[s] - 1;
    for (int32_t i = 3 * g + 2; i < 3 * g + 5; ++i) {
      const uint32_t h = take(8);
      if (h == 0) {
        empty[i] = true;
        // The value is carried on for the next difference of this parity, while empty[i] makes the
        // delivered sample 0.
        v[i] = v[i - 2];
      } else if (!started[i & 1]) {
        v[i] = static_cast<uint16_t>(h << 4 | take(4));
        started[i & 1] = true;
      } else {
        // The remainder by a power of two, taken when the difference is negative or the
        // code is 3, is the difference's low bits.
        int32_t d = int32_t{v[i - 2]} - base;
        // For -55 and mask 1 this gives 1, the same as the double remainder in Decode3Pixel12,
        // because negative numbers are two's complement.
        if (d < 0 || s == 3) d &= mask;
        v[i] = static_cast<uint16_t>(d + static_cast<int32_t>(h << t));
      }
    }
  }
  for (int32_t i = 0; i < 14; ++i) out[i] = empty[i] || v[i] < 15 ? 0 : static_cast<uint16_t>(v[i] - 15);
}

namespace panarawinput {
// Relaxed order is enough: the flag guards no other data, and a change in the middle of a row does
// no harm as both decoders give the same samples.
std::atomic<bool> s_BlockAsWord{true};
}  // namespace panarawinput

// Reads the switch anew for each block.
void Decode1Page(uint16_t* out, const uint8_t* block) {
  if (panarawinput::s_BlockAsWord.load(std::memory_order_relaxed))
    Decode1PageByWord(out, block);
  else
    Decode1PageByBits(out, block);
}

void VekEISInputBayerPanaRAW::SetBlockAsWord(bool on) { panarawinput::s_BlockAsWord.store(on, std::memory_order_relaxed); }

bool VekEISInputBayerPanaRAW::GetBlockAsWord() { return panarawinput::s_BlockAsWord.load(std::memory_order_relaxed); }

// Gives the base a Panasonic container as the prototype for its Exif data; OpenInternal refuses a
// container of another type.
VekEISInputBayerPanaRAW::VekEISInputBayerPanaRAW() {
  const VekZTiffExifPanasonic prototype;
  SetTiffExif(&prototype);
}

VekEISInputBayerPanaRAW::~VekEISInputBayerPanaRAW() { m_LineBuffer.Alloc(0); }

// A fresh object with default members, not a copy of this one's open state; null when there is no
// memory.
VekEImageServerInput* VekEISInputBayerPanaRAW::NewMySelf() const { return new (std::nothrow) VekEISInputBayerPanaRAW(); }

// Compares the object type number instead of using dynamic_cast, so a derived class that reports
// another number would give null.
VekEISInputBayerPanaRAW* VekEISInputBayerPanaRAW::Cast(VekEImageServer* server) {
  return server && server->GetObjectType() == OT_INPUT_BAYER_PANARAW ? static_cast<VekEISInputBayerPanaRAW*>(server) : nullptr;
}

const VekEISInputBayerPanaRAW* VekEISInputBayerPanaRAW::Cast(const VekEImageServer* server) {
  return server && server->GetObjectType() == OT_INPUT_BAYER_PANARAW ? static_cast<const VekEISInputBayerPanaRAW*>(server)
                                                                      : nullptr;
}

// Gains are relative to green: levels 512, 256, 384 in tags 36, 37, 38 give red 2.0, blue 1.5 and
// a develop gain of 256 / 256 = 1.0. All three tags are read before the record is touched, so a
// failed search leaves it unchanged.
int16_t VekEISInputBayerPanaRAW::GetWhiteBalance2(const VekZTiffExifPanasonic* container, VekERawInfo* record) {
  if (!container || !record) return -1;
  int32_t r = 0, g = 0, b = 0;
  int16_t st = container->SearchSingleValue(&r, 0, 36);
  if (st == 0) st = container->SearchSingleValue(&g, 0, 37);
  if (st == 0) st = container->SearchSingleValue(&b, 0, 38);
  if (st != 0) return st;
  // Avoids the division by 0 and still reports success, so OpenInternal goes on to the presets and
  // black levels.
  if (g == 0) return 0;
  record->m_AsShotWB.m_bValid = 1;
  record->m_AsShotWB.m_GainR = static_cast<double>(r) / g;
  record->m_AsShotWB.m_GainB = static_cast<double>(b) / g;
  record->m_bDevelopGainValid = 1;
  record->m_DevelopGain = g / 256.0;
  return 0;
}

int16_t VekEISInputBayerPanaRAW::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                              _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                              VekEImageInfo* info) {
  // The base gets null for the image rectangle, because the size is set below from the container.
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  // Without an info object there is no container to read, so the members keep their values and the
  // open succeeds.
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_PANASONIC) return -1;
  const auto* pana = static_cast<const VekZTiffExifPanasonic*>(exif);
  const int32_t camera = pana->GetCameraID();
  m_NeedRemoveBlack = camera != 0;
  if (camera == -1 || camera == -2) return -1;
  if (camera == 10 && !VekZGlobalFlags::m_bSupportPreproductCamera) return -1;
  const int32_t W = pana->GetRawImageWidth(), H = pana->GetRawImageHeight();
  if (W <= 0 || H <= 0) return -1;
  if (imageRect) *imageRect = VekZRect(0, 0, W, H);

  // Copies what GetLineInternal needs from the container and passes the status through. It also
  // runs when the valid area or SetRawInfo fails, so the members are set on those paths too. A
  // missing colour address leaves m_ColorAddress as it was.
  const auto finish = [&](int16_t status) {
    m_BigEndian = pana->IsIndeanBig() != 0;
    m_DataOffset = pana->GetRawImageOffset();
    int32_t address = 0;
    if (pana->GetColorAddress(&address) == 0) m_ColorAddress = address;
    m_PackedDetail = pana->GetPackedDetail();
    return status;
  };
  _VEKZRECT valid{};
  st = pana->GetRawValidImageRect(&valid);
  if (st != 0) return finish(st);
  {
    // Cut to the image; nothing left is (0, 0, 0, 0).
    VekZRect cut(std::max(valid.left, 0), std::max(valid.top, 0), std::min(valid.right, W), std::min(valid.bottom, H));
    if (cut.left >= cut.right || cut.top >= cut.bottom) cut = VekZRect(0, 0, 0, 0);
    m_ValidRect = cut;
  }

  // Starts from the record already in info, so that fields not set below survive SetRawInfo.
  VekERawInfo raw;
  if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
  {
    VekZPixelDefects defects;
    // Three outcomes: a failed read keeps the record's defects, an empty list clears them, and a
    // filled one is stored and marked valid. The line table is made on the stored copy.
    if (pana->GetPixelDefects(&defects) == 0) {
      if (defects.GetCount() > 0) {
        raw.m_Defects = defects;
        raw.m_Defects.MakeUpLineTbl();
        raw.m_bDefectsValid = 1;
      } else {
        raw.m_Defects = VekZPixelDefects();
        raw.m_bDefectsValid = 0;
      }
    }
  }
  raw.m_bTMCValid = 1;
  raw.m_TMCValue1 = 0;
  raw.m_TMCValue2 = 0;
  const VekZString version = pana->GetVersion();
  const char* text = static_cast<const char*>(version);
  // Exactly "0100" takes its gains from GetWhiteBalance and tag 19; any version starting with "02"
  // uses tags 36 to 38 and tag 39. Other versions, or none, get neutral gains of 1.0 and neither
  // presets nor black levels.
  const bool v0100 = text && std::strcmp(text, "0100") == 0;
  const bool v02 = text && std::strncmp(text, "02", 2) == 0;
  bool sets = false;  // go on to the light-source entries and the black levels
  if (v0100) {
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.0;
    double red = 1.0, blue = 1.0;
    if (pana->GetWhiteBalance(&red, &blue) == 0) {
      raw.m_AsShotWB.m_bValid = 1;
      raw.m_AsShotWB.m_GainR = red;
      raw.m_AsShotWB.m_GainB = blue;
      sets = true;
    }
  } else if (v02) {
    sets = GetWhiteBalance2(pana, &raw) == 0;
  } else {
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = raw.m_AsShotWB.m_GainB = 1.0;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.0;
  }
  if (sets) {
    using panarawinput::Get16;
    const bool big = pana->IsIndeanBig() != 0;
    VekZBuffer<uint8_t> bytes;
    // Both tags hold a 16-bit count followed by that many entries. Tag 19 has six bytes each
    // (source, red, blue), tag 39 eight (source, red, green, blue).
    const uint16_t number = v0100 ? 19 : 39;
    const int16_t tagStatus = panarawinput::TagBytes(pana, number, &bytes);
    // A missing tag, or one of another length, skips the entries; a failed read skips the black
    // levels as well.
    bool readFailed = false;
    if (tagStatus == 0 && bytes.GetPtr() && bytes.GetCount() >= 2) {
      const uint8_t* b = bytes.GetPtr();
      const int64_t n = Get16(b, big);
      const int64_t size = v0100 ? 6 : 8;
      // The length must match the count exactly, which keeps the loop inside the buffer: seven
      // six-byte entries need 7 x 6 + 2 = 44 bytes.
      if (size * n + 2 == bytes.GetCount()) {
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t* e = b + 2 + size * i;
          const int32_t source = Get16(e, big);
          if (v0100) {
            // Turns the file's light source number into an index of m_WBPreset; sources without a
            // preset are skipped.
            const int32_t entry = source == 9 ? 0 : source == 10 ? 1 : source == 3 ? 6 : source == 4 ? 7 : -1;
            if (entry < 0) continue;
            VekERawInfo::_WB_PRESET_ENTRY& p = raw.m_WBPreset[entry];
            p.m_WB.m_bValid = 1;
            // Fixed point with 256 as 1.0, so 512 is a gain of 2.0. No green level is stored in
            // this form.
            p.m_WB.m_GainR = Get16(e + 2, big) / 256.0;
            p.m_WB.m_GainB = Get16(e + 4, big) / 256.0;
            p.m_bGainValid = 1;
            p.m_Gain = 1.0;
          } else {
            static const struct {
              int32_t source, entry;
              double temperature, second;
            } kRows[] = {{9, 0, 5500, 0.003}, {10, 1, 6300, -10.0}, {11, 2, 7500, -10.0}, {3, 6, 3200, 0.0}};
            const uint16_t R = Get16(e + 2, big), G = Get16(e + 4, big), B = Get16(e + 6, big);
            // Green is the divisor and also sets the brightness: R = 600 and G = 300 give a red
            // gain of 2.0 and a gain of 300 / 256 = 1.171875. An entry with green 0 leaves its
            // preset alone, and a repeated source overwrites the earlier one.
            for (const auto& row : kRows) {
              if (row.source != source || G == 0) continue;
              VekERawInfo::_WB_PRESET_ENTRY& p = raw.m_WBPreset[row.entry];
              p.m_WB.m_bValid = 1;
              p.m_WB.m_GainR = static_cast<double>(R) / G;
              p.m_WB.m_GainB = static_cast<double>(B) / G;
              p.m_WB.m_ColorTemp = row.temperature;
              p.m_WB.m_ColorDeviation = row.second;
              p.m_bGainValid = 1;
              p.m_Gain = G / 256.0;
            }
          }
        }
      }
    } else if (tagStatus != 0) {
      // TagBytes gives one status for a missing tag and for a failed read, so the tag is searched
      // again: finding it now means that the read failed.
      VekZTiffExifTag probe;
      readFailed = pana->SearchTag(&probe, 0, number, nullptr) == 0;
    }
    VekZBuffer<unsigned short> black;
    // At least four levels must be there, and the first four are taken.
    if (!readFailed && pana->GetOpticalBlack(&black, storage) == 0 && black.GetCount() >= 4) {
      raw.m_bBlackLevelValid = 1;
      for (int32_t i = 0; i < 4; ++i) raw.m_BlackLevel[i] = black[i];
    }
  }
  raw.m_CM[0] = VekERawInfoCM();
  raw.m_CM[0].m_bValid = 1;
  st = info->SetRawInfo(&raw);
  if (st != 0) return finish(st);
  return finish(0);
}

int16_t VekEISInputBayerPanaRAW::CloseInternal() {
  m_LineBuffer.Alloc(0);
  return 0;
}

// Columns and lines count from imageRect's corner. Positions are computed in 64 bits, since line x
// width can exceed 32.
int16_t VekEISInputBayerPanaRAW::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT,
                                                 const VekZRect& imageRect, const VekZRect& seqRect,
                                                 const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) {
  if (!dst) return 0;
  if (m_PackedDetail < 1 || m_PackedDetail > 3) return -2;
  const int64_t n = int64_t{seqRect.right} - seqRect.left;
  const int64_t c = int64_t{seqRect.left} - imageRect.left;
  const int64_t w = int64_t{imageRect.right} - imageRect.left;
  const int64_t h = int64_t{imageRect.bottom} - imageRect.top;
  if (n <= 0) return 0;
  if (c < 0 || c + n > w || line < 0 || line >= h || m_DataOffset < 0) return -1;
  auto* out = static_cast<unsigned short*>(dst);
  const uint64_t base = static_cast<uint64_t>(m_DataOffset);
  const bool big = m_BigEndian;

  if (m_PackedDetail == 1) {
    // ReadStorage takes a 32-bit byte count.
    if (2 * n > INT32_MAX) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, base, static_cast<uint64_t>(2 * (line * w + c)));
    // Reads straight into the caller's buffer and converts in place. That works because sample i
    // is written over the same two bytes it was read from. The sample sits in the word's top 12
    // bits: 0xABC0 becomes 0xABC.
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, out, static_cast<int32_t>(2 * n));
    if (st != 0) return st;
    const auto* bytes = reinterpret_cast<const uint8_t*>(out);
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned short>(panarawinput::Get16(bytes + 2 * i, big) >> 4);
    return 0;
  }

  if (m_PackedDetail == 2) {
    // Only the groups that hold the line's samples: a line can touch one group more than
    // (n + 9) / 10 when it does not start at a group's first value.
    const int64_t g0 = int64_t{line} * w + c;
    // Last group touched, rounded up, minus the first: samples 4003 to 4012 give 4022 / 10 - 400 =
    // 2 groups, where (n + 9) / 10 would give 1.
    const int64_t groups = (g0 + n + 9) / 10 - g0 / 10;
    if (groups * 16 > INT32_MAX) return -1;
    // The buffer counts 16-bit words, eight to a group, and grows only when it is too short.
    if (m_LineBuffer.GetCount() < groups * 8 && !m_LineBuffer.Alloc(static_cast<int32_t>(groups * 8))) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, base, static_cast<uint64_t>(g0 / 10 * 16));
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, m_LineBuffer.GetPtr(), static_cast<int32_t>(groups * 16));
    if (st != 0) return st;
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_LineBuffer.GetPtr());
    for (int64_t i = 0; i < n; ++i) {
      const int64_t g = g0 + i;
      const uint8_t* group = bytes + 16 * (g / 10 - g0 / 10);
      const int32_t k = static_cast<int32_t>(g % 10);
      // Bits 12k .. 12k + 11 of word0 + word1 x 2^16 + ... + word7 x 2^112.
      const int32_t bit = 12 * k, word = bit >> 4, shift = bit & 15;
      uint32_t v = panarawinput::Get16(group + 2 * word, big) >> shift;
      if (shift > 4 && word < 7) v |= static_cast<uint32_t>(panarawinput::Get16(group + 2 * word + 2, big)) << (16 - shift);
      out[i] = static_cast<unsigned short>(v & 0x0FFF);
    }
    return 0;
  }

  // Rounds up, as a row is whole blocks: 4000 columns need 286 blocks, or 4004 samples. The buffer
  // is sized for the blocks, because the last one writes past the row's width.
  const int64_t blocks = (w + 13) / 14;
  if (blocks * 14 > INT32_MAX || blocks * 16 > INT32_MAX) return -1;
  if (m_LineBuffer.GetCount() < blocks * 14 && !m_LineBuffer.Alloc(static_cast<int32_t>(blocks * 14))) return -1;
  // One seek is enough, as a row's blocks follow each other. The whole row is decoded even when a
  // few columns are wanted.
  int16_t st = VekZStorageTools::SeekStorageAt(storage, base, static_cast<uint64_t>(int64_t{line} * blocks * 16));
  if (st != 0) return st;
  uint8_t block[16];
  for (int64_t b = 0; b < blocks; ++b) {
    st = VekZStorageTools::ReadStorage(storage, block, 16);
    if (st != 0) return st;
    Decode1Page(m_LineBuffer.GetPtr() + 14 * b, block);
  }
  std::memcpy(out, m_LineBuffer.GetPtr() + c, static_cast<size_t>(2 * n));
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerPanaRAW::CreateSubImageISInternal(VekZStorage* storage,
                                                                                    const VekZTiffExif* container,
                                                                                    _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result = VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
  // The base's result stands if it holds a server; the screennail is a fallback for Panasonic
  // containers and for the kinds in the mask below.
  if (result.PeekContents() || !container || container->GetObjectType() != VekZTiffExif::OBJTYPE_PANASONIC) return result;
  if (!(static_cast<uint32_t>(kind) & (0x000F00F1u | 0x00F00700u))) return result;
  const int32_t offset = static_cast<const VekZTiffExifPanasonic*>(container)->GetScreennailJpegOffset();
  if (offset < 0) return result;
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, offset, n));
}

VekZFileFormatChecker* VekEISInputBayerPanaRAW::FukkatsuNewInstanceSelf() {
  return new (std::nothrow) VekEISInputBayerPanaRAW();
}

VekZString VekEISInputBayerPanaRAW::FukkatsuGetFileExtSelf() const { return VekZString("RAW"); }

// The 8 is the byte count that FukkatsuGetPreCheckBytesSelf announces; the two must stay equal.
uint8_t VekEISInputBayerPanaRAW::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 8, &VekZTiffExifPanasonic::PreCheckRAW);
}

uint8_t VekEISInputBayerPanaRAW::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifPanasonic>(storage, value, &VekZTiffExifPanasonic::IsValidRAW);
}
