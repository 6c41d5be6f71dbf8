/*
 * Runs image filters over a tiled buffer, either line by line through a snapshot or block by block
 * in place. ExecFilter starts the filter, settles the source rectangle and pixel depth, opens it,
 * and passes 32-bit per-pixel filters to ExecDirectFilter and the others to RunLines. The line
 * suppliers and pixel functions are plain callbacks that find their reader, line width, filter and
 * scratch block in the runner object, so one object can serve one run at a time. Scan feeds lines
 * to a filter without writing, and ExecCMY3PGE7 applies two colour filters in a single block walk.
 */
#include "VekFTccb.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "VekZMem.h"
#include "VekZTccb.h"
#include "VekZTccbAccess.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

namespace {

constexpr int16_t kRunnerNoSnapshot = -10001;
constexpr int16_t kRunnerNoMemory = -10003;
constexpr int16_t kRunnerNoAccess = -31001;
// One byte per channel, blue lowest; with all bits set the blend acts on alpha as well as on the
// colours.
constexpr uint32_t kRunnerAllChannels = 0xFFFFFFFFu;

uint8_t RunnerAlphaCode(_ALPHA_MODE mode) { return mode == 1 ? 3 : mode == 2 ? 5 : 4; }
uint32_t RunnerWriteCode(_ALPHA_MODE mode) { return mode == 1 ? 0x01 : mode == 2 ? 0x10 : 0x11; }

// Rounds towards minus infinity, so that pixels left of or above 0 fall into negative blocks: with
// d = 64, -1 gives -1 and -65 gives -2, where plain division would give 0 and -1. The 64-bit step
// allows negating INT32_MIN; d must be positive.
int32_t RunnerFloorDiv(int32_t v, int32_t d) { return v >= 0 ? v / d : -((-int64_t(v) + d - 1) / d); }

bool RunnerSameRect(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rectangles that do not meet give {0, 0, 0, 0} rather than crossed edges, so widths computed from
// the result are never negative.
_VEKZRECT RunnerIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  _VEKZRECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
  return r;
}

// Bounding box of two rectangles; an empty one adds nothing.
_VEKZRECT RunnerUnion(const _VEKZRECT& a, const _VEKZRECT& b) {
  if (VekZRect(a).IsEmpty()) return b;
  if (VekZRect(b).IsEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Position and size describe the source rectangle, while image_width and image_height come from
// the buffer's valid rectangle. The init comes first because the fields are set on top of it;
// calling this again on the same record starts it afresh.
void RunnerRecord(_VekFImageInfo* info, const _VEKZRECT& source, int32_t bits, const _VEKZRECT& valid,
                  uint8_t alpha) {
  VekFBase::VekFImageInfoInit(info);
  info->left = source.left;
  info->top = source.top;
  info->width = source.right - source.left;
  info->height = source.bottom - source.top;
  info->bits = bits;
  info->image_width = valid.right - valid.left;
  info->image_height = valid.bottom - valid.top;
  info->alpha = alpha;
  info->kind = 0;
}

// The filter's close and end after an ended run; its result passes through.
int16_t RunnerCloseEnd(VekFBase* filter, int16_t result) {
  // Also used where Open failed or was never reached, as long as Init succeeded.
  filter->Close();
  filter->End();
  return result;
}

// A temporary work block released at scope end.
class RunnerTemp {
 public:
  // The allocation may fail; Get then returns null and the user of the block has to test for it.
  explicit RunnerTemp(uint32_t bytes) : m_p(VekZMem::AllocTemp(bytes)) {}
  ~RunnerTemp() {
    if (m_p) VekZMem::FreeTemp(m_p);
  }
  RunnerTemp(const RunnerTemp&) = delete;
  RunnerTemp& operator=(const RunnerTemp&) = delete;
  unsigned char* Get() const { return m_p; }

 private:
  unsigned char* m_p;
};

}  // namespace

// This form creates both converters itself and the destructor deletes them. The B, G, R gains and
// widths go to the converter of the matching direction, the first six to 24-to-48 and the last six
// to 48-to-24.
VekFTccb::VekFTccb(double g24B, double g24G, double g24R, uint8_t w24B, uint8_t w24G, uint8_t w24R, double g48B,
                   double g48G, double g48R, uint8_t w48B, uint8_t w48G, uint8_t w48R)
    : m_p24to48(new VekFPixel24to48), m_p48to24(new VekFPixel48to24), m_bOwnConverters(1) {
  m_p24to48->Init(g24B, g24G, g24R, w24B, w24G, w24R, 0);
  m_p48to24->Init(g48B, g48G, g48R, w48B, w48G, w48R, 0);
}

// The converters are borrowed here: the destructor leaves them alone, so they must outlive the
// runner.
VekFTccb::VekFTccb(VekFPixel24to48* to48, VekFPixel48to24* to24)
    : m_p24to48(to48), m_p48to24(to24), m_bOwnConverters(0) {}

VekFTccb::~VekFTccb() {
  if (m_bOwnConverters) {
    delete m_p24to48;
    delete m_p48to24;
  }
}

// ---- line suppliers ----------------------------------------------------------------------

int16_t VekFTccb::GetLine(void* runner, void* out) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!out) return self->m_pSource->SkipLine(1) == 1 ? 0 : kRunnerNoAccess;
  const unsigned char* line = self->m_pSource->GetLine();
  if (!line) return kRunnerNoAccess;
  std::memcpy(out, line, size_t(self->m_LineBytes));
  return 0;
}

// Drops alpha, which a 24-bit line has no room for; RunLines fills in 255 again when it converts
// the result back.
int16_t VekFTccb::GetLine32to24(void* runner, void* out) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!out) return self->m_pSource->SkipLine(1) == 1 ? 0 : kRunnerNoAccess;
  const unsigned char* s = self->m_pSource->GetLine();
  if (!s) return kRunnerNoAccess;
  auto* d = static_cast<uint8_t*>(out);
  for (int32_t i = 0; i < self->m_LineWidth; ++i, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
  return 0;
}

// Each 8-bit channel is looked up in its own table, giving three 16-bit words per pixel and no
// alpha.
int16_t VekFTccb::GetLine32to48(void* runner, void* out) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!out) return self->m_pSource->SkipLine(1) == 1 ? 0 : kRunnerNoAccess;
  const unsigned char* s = self->m_pSource->GetLine();
  if (!s) return kRunnerNoAccess;
  auto* d = static_cast<uint16_t*>(out);
  const auto& t = self->m_p24to48->m_Tbl;
  for (int32_t i = 0; i < self->m_LineWidth; ++i, s += 4, d += 3) d[0] = t[0][s[0]], d[1] = t[1][s[1]], d[2] = t[2][s[2]];
  return 0;
}

int16_t VekFTccb::GetLine32to64(void* runner, void* out) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!out) return self->m_pSource->SkipLine(1) == 1 ? 0 : kRunnerNoAccess;
  const unsigned char* s = self->m_pSource->GetLine();
  if (!s) return kRunnerNoAccess;
  auto* d = static_cast<uint16_t*>(out);
  const auto& t = self->m_p24to48->m_Tbl;
  for (int32_t i = 0; i < self->m_LineWidth; ++i, s += 4, d += 4) {
    d[0] = t[0][s[0]], d[1] = t[1][s[1]], d[2] = t[2][s[2]];
    // Alpha skips the tables and moves up four bits, with 7 added: 0 becomes 7 and 255 becomes
    // 4087. RunnerNarrow64 shifts it down again, so an alpha the filter leaves alone returns to
    // exactly its old value.
    d[3] = uint16_t(s[3] * 16 + 7);
  }
  return 0;
}

namespace {
// 64-bit pixels (16-bit B, G, R, A) to 32-bit through the 16-to-8-bit tables.
void RunnerNarrow64(const VekFPixel48to24& t, const uint16_t* s, uint8_t* d, int32_t count) {
  for (int32_t i = 0; i < count; ++i, s += 4, d += 4) {
    d[0] = t.Convert(0, s[0]), d[1] = t.Convert(1, s[1]), d[2] = t.Convert(2, s[2]);
    // From 4080 up the result is held at 255. Without the test an alpha of 4096 would shift to 256
    // and wrap to 0 in the byte, turning an opaque pixel transparent.
    d[3] = s[3] >= 4080 ? 255 : uint8_t(s[3] >> 4);
  }
}
}  // namespace

// Serves a 64-bit buffer under a filter that works on 32 bits; m_LineWidth counts pixels, so
// source and output lines may differ in byte length.
int16_t VekFTccb::GetLine64to32(void* runner, void* out) {
  auto* self = static_cast<VekFTccb*>(runner);
  if (!out) return self->m_pSource->SkipLine(1) == 1 ? 0 : kRunnerNoAccess;
  const unsigned char* s = self->m_pSource->GetLine();
  if (!s) return kRunnerNoAccess;
  RunnerNarrow64(*self->m_p48to24, reinterpret_cast<const uint16_t*>(s), static_cast<uint8_t*>(out),
                 self->m_LineWidth);
  return 0;
}

// ---- line functions ------------------------------------------------------------------------

void VekFTccb::MaskingLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, const _VEKZPIXEL32* mask, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!mask[i].b) dst[i].b = src[i].b;
    if (!mask[i].g) dst[i].g = src[i].g;
    if (!mask[i].r) dst[i].r = src[i].r;
    if (!mask[i].a) dst[i].a = src[i].a;
  }
}

// Restores the margins read only to feed the filter: pixels before left and from rightStart up to
// rightEnd. With a target of 100 to 200 and a source of 95 to 205, that is 0 to 5 and 105 to 110.
void VekFTccb::MaskingLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, int32_t left, int32_t rightStart,
                             int32_t rightEnd) {
  if (left > 0) std::memcpy(dst, src, size_t(left) * 4);
  if (rightEnd > rightStart) std::memcpy(dst + rightStart, src + rightStart, size_t(rightEnd - rightStart) * 4);
}

// src is the filtered line; dst enters with the unfiltered pixels and leaves with the blend of
// both.
void VekFTccb::MaskingDrawLine32(_VEKZPIXEL32* dst, const _VEKZPIXEL32* src, const _VEKZPIXEL32* mask,
                                 int32_t count) {
  VekZTccbAccess::FilterMaskBlend(src, dst, mask, count, kRunnerAllChannels);
}

// ---- the runs ------------------------------------------------------------------------------

int16_t VekFTccb::ExecFilter(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect, void* user,
                             VekFTccbProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask, uint8_t expand,
                             VekZTccb* blend) {
  if (!image || !filter) return -1;
  // A filter whose Init fails is neither closed nor ended. From here on each return goes through
  // RunnerCloseEnd, and a new exit has to do the same.
  int16_t status = filter->Init(nullptr);
  if (status != 0) return status;
  const _VEKZRECT valid = image->GetValidRect();
  const _VEKZRECT target = rect ? static_cast<const _VEKZRECT&>(*rect) : valid;
  _VEKZRECT source = target;
  const int32_t bufferBits = image->m_BytesPerPixel * 8;
  _VekFImageInfo record;
  RunnerRecord(&record, source, bufferBits, valid, RunnerAlphaCode(mode));

  bool margins = false;
  // The effect area is relative to a pixel: how far around it the filter reaches. An area of at
  // most one pixel each way needs no neighbours, so the source stays equal to the target.
  _VEKZRECT area = filter->GetFilterEffectPixelArea(&record, param);
  if (rect && expand && (area.right - area.left > 1 || area.bottom - area.top > 1)) {
    margins = true;
    // The enlarged source may not leave the valid pixels, except where the target itself already
    // does; the union keeps the whole target inside the bounds.
    const _VEKZRECT bounds = RunnerUnion(valid, target);
    // Effect areas may depend on the size in the record: ask until the answer settles.
    for (int32_t round = 0; round < 64; ++round) {
      // An effect area from -3 to 3 turns a target of 100 to 200 into a source of 97 to 203,
      // before clipping. Source and record are rebuilt together, so they still agree when a filter
      // never settles and the round limit ends the loop.
      source = RunnerIntersect({target.left + area.left, target.top + area.top, target.right + area.right,
                                target.bottom + area.bottom},
                               bounds);
      RunnerRecord(&record, source, bufferBits, valid, RunnerAlphaCode(mode));
      const _VEKZRECT again = filter->GetFilterEffectPixelArea(&record, param);
      if (RunnerSameRect(again, area)) break;
      area = again;
    }
  }

  VekFGetLineFunc supplier = nullptr;
  // A filter answers 0 for a depth it takes.
  if (filter->IsSupportedPixelBits(bufferBits) == 0) {
    supplier = GetLine;
  } else if (bufferBits == 32) {
    // 64 bits is tried first because it carries alpha. The 24- and 48-bit lines have none, so they
    // are considered only in mode 1; in the other modes a filter that takes neither 32 nor 64 bits
    // is refused with -1.
    if (filter->IsSupportedPixelBits(64) == 0) {
      record.bits = 64, supplier = GetLine32to64;
    } else if (mode != 1) {
      return RunnerCloseEnd(filter, -1);
    } else if (filter->IsSupportedPixelBits(24) == 0) {
      record.bits = 24, supplier = GetLine32to24;
    } else {
      const int16_t answer = filter->IsSupportedPixelBits(48);
      if (answer != 0) return RunnerCloseEnd(filter, answer);
      record.bits = 48, supplier = GetLine32to48;
    }
  } else if (bufferBits == 64) {
    // RunLines widens the filtered lines back to 64 bits through the 24-to-48 tables.
    record.bits = 32, supplier = GetLine64to32;
  } else {
    // The conversions read and write 32- and 64-bit pixels only: a buffer of another depth
    // that the filter does not take ends the run with the filter's answer for that depth.
    return RunnerCloseEnd(filter, filter->IsSupportedPixelBits(bufferBits));
  }

  status = filter->Open(&record, nullptr, supplier, param);
  if (status != 0) return RunnerCloseEnd(filter, status);

  // A filter that converts pixels on their own needs no snapshot and no margins, so it can change
  // the blocks in place over the original rect. m_pFilter is set just for this call, as
  // InternalDirectFilteringFunc has no other way to reach the filter.
  if (record.bits == bufferBits && bufferBits == 32 && filter->IsPixelConvert()) {
    m_pFilter = filter;
    status = ExecDirectFilter(image, this, InternalDirectFilteringFunc, rect, user, progress, mode, mask, blend);
    m_pFilter = nullptr;
    return RunnerCloseEnd(filter, status);
  }
  status = RunLines(image, filter, target, source, record.bits, user, progress, mode, mask, margins, blend);
  return RunnerCloseEnd(filter, status);
}

int16_t VekFTccb::RunLines(VekZTccb* image, VekFBase* filter, const _VEKZRECT& target, const _VEKZRECT& source,
                           int32_t recordBits, void* user, VekFTccbProgressFunc progress, _ALPHA_MODE mode,
                           VekZTccb* mask, bool margins, VekZTccb* blend) {
  VekZTccbSection* section = image->m_pSection;
  // The filter reads from this copy while the writer changes the image. Reading the image itself
  // would hand a filter with neighbours lines it has already filtered.
  VekZTccb* snapshot = section ? section->DupTccb(image, -1, 0, nullptr) : nullptr;
  if (!snapshot) return kRunnerNoSnapshot;
  const int32_t bufferBits = image->m_BytesPerPixel * 8;
  const int32_t width = source.right - source.left, height = source.bottom - source.top;
  // A 64-bit buffer under a 32-bit filter: every line as filtered.
  const bool plain = recordBits == 32 && bufferBits == 64;
  const bool keep = !plain && (mask || margins || blend);

  int16_t status = 0;
  VekZTccbSequential* reader = snapshot->BeginSequentialAccess(source, 0, 0, 0, 0x11);
  // The unfiltered lines need a reader of their own: the filter pulls from the first one at its
  // own pace and may be several lines ahead of the line it returns.
  VekZTccbSequential* original = keep ? snapshot->BeginSequentialAccess(source, 0, 0, 0, 0x11) : nullptr;
  VekZTccbSequential* maskReader = mask && !plain ? mask->BeginSequentialAccess(source, 0, 0, 0, 0x11) : nullptr;
  VekZTccbSequential* blendReader = blend && !plain ? blend->BeginSequentialAccess(source, 0, 0, 0, 0x11) : nullptr;
  VekZTccbSequential* writer = image->BeginSequentialAccess(source, 1, 1, 0, RunnerWriteCode(mode));
  const uint32_t lineBytes = uint32_t(width) * uint32_t(image->m_BytesPerPixel);
  // The filter's line can be wider than the image's: a 32-bit image filtered at 64 bits needs 8
  // bytes a pixel, not 4. At least 12 are reserved.
  const uint32_t workBytes = uint32_t(width) * uint32_t(std::max(12, image->m_BytesPerPixel));
  // Without a blend the third block is a token 4 bytes, so a null pointer means a failed
  // allocation for all three alike.
  RunnerTemp work(workBytes), out(lineBytes), mixed(blendReader ? lineBytes : 4u);
  if (!reader || !writer || (keep && !original) || (mask && !plain && !maskReader) ||
      (blend && !plain && !blendReader)) {
    // A failure sets status instead of returning: the line loop is then skipped, and the code
    // below it still ends whichever accesses were opened and disposes the snapshot.
    status = kRunnerNoAccess;
  } else if (!work.Get() || !out.Get() || !mixed.Get()) {
    status = kRunnerNoMemory;
  }

  // The suppliers read these members as soon as the filter asks for its first line, so they are
  // set before the loop.
  m_pSource = reader;
  m_LineWidth = width;
  m_LineBytes = width * recordBits / 8;
  // The target's edges counted from the source's corner: a target starting at 100 in a source
  // starting at 97 gives left = 3.
  const int32_t left = target.left - source.left, rightStart = target.right - source.left;
  const int32_t firstRow = target.top - source.top, endRow = target.bottom - source.top;
  int32_t last = source.top;
  const int32_t blockHeight = image->m_BlockHeight;
  for (int32_t n = 0; status == 0 && n < height; ++n) {
    // The filter fetches as many source lines as it needs through the supplier; this is the runner
    // pointer the suppliers cast back.
    status = filter->GetLine(this, work.Get());
    if (status != 0) break;
    // At the buffer's own depth and with nothing to restore, the filtered line is written
    // from where the filter left it; otherwise it is copied or converted into the output
    // line, so that masking never touches the filter's own buffer.
    const bool inPlace = recordBits == bufferBits && !original;
    auto* line = reinterpret_cast<_VEKZPIXEL32*>(inPlace ? work.Get() : out.Get());
    const uint8_t* w = work.Get();
    if (inPlace) {
      // written from the filter's buffer below
    } else if (recordBits == bufferBits) {
      std::memcpy(out.Get(), w, lineBytes);
    } else if (plain) {
      auto* d = reinterpret_cast<uint16_t*>(out.Get());
      const auto& t = m_p24to48->m_Tbl;
      for (int32_t i = 0; i < width; ++i, w += 4, d += 4) {
        d[0] = t[0][w[0]], d[1] = t[1][w[1]], d[2] = t[2][w[2]];
        d[3] = uint16_t(w[3] * 16 + 7);
      }
    } else if (recordBits == 64) {
      RunnerNarrow64(*m_p48to24, reinterpret_cast<const uint16_t*>(w), out.Get(), width);
    } else if (recordBits == 24) {
      // The depth has no alpha, so 255 stands in for it; the 48-bit branch below does the same.
      for (int32_t i = 0; i < width; ++i, w += 3) line[i] = {w[0], w[1], w[2], 255};
    } else {  // 48
      const auto* s = reinterpret_cast<const uint16_t*>(w);
      for (int32_t i = 0; i < width; ++i, s += 3)
        line[i] = {m_p48to24->Convert(0, s[0]), m_p48to24->Convert(1, s[1]), m_p48to24->Convert(2, s[2]), 255};
    }
    const void* toWrite = line;
    if (original) {
      // The three readers move one line on every row, also on rows where the result is not needed;
      // otherwise they would fall out of step with n.
      const auto* u = reinterpret_cast<const _VEKZPIXEL32*>(original->GetLine());
      const auto* m = maskReader ? reinterpret_cast<const _VEKZPIXEL32*>(maskReader->GetLine()) : nullptr;
      const auto* b = blendReader ? reinterpret_cast<const _VEKZPIXEL32*>(blendReader->GetLine()) : nullptr;
      if (!u || (maskReader && !m) || (blendReader && !b)) {
        status = kRunnerNoAccess;
        break;
      }
      // Rows above and below the target were read only for the filter's sake. The writer runs over
      // the whole source in order, so they are written back unfiltered rather than left out.
      if (n < firstRow || n >= endRow) {
        toWrite = u;
      } else {
        // Mask and margins first put unfiltered pixels back into the line, and only then is it
        // blended over a copy of the unfiltered line. The blend therefore sees the final filtered
        // pixels.
        if (m) MaskingLine32(line, u, m, width);
        if (margins) MaskingLine32(line, u, left, rightStart, width);
        if (b) {
          auto* mix = reinterpret_cast<_VEKZPIXEL32*>(mixed.Get());
          std::memcpy(mix, u, lineBytes);
          MaskingDrawLine32(mix, line, b, width);
          toWrite = mix;
        }
      }
    }
    status = writer->SetLine(toWrite);
    if (status != 0) break;
    if (progress) {
      const int32_t y = source.top + n;
      // Strips of 32 rows are reported once they lie more than a block height behind the row just
      // written. With blocks 64 high and a source starting at 0, rows 0 to 32 are reported at row
      // 97 and 32 to 64 at row 129.
      if (y - last > blockHeight + 32) {
        // A nonzero answer from the callback becomes the run's status and stops the loop before
        // the next line.
        status = progress(user, {source.left, last, source.right, last + 32}, source);
        last += 32;
      }
    }
  }
  m_pSource = nullptr;
  if (reader) snapshot->EndSequentialAccess(reader);
  if (original) snapshot->EndSequentialAccess(original);
  if (maskReader) mask->EndSequentialAccess(maskReader);
  if (blendReader) blend->EndSequentialAccess(blendReader);
  if (writer) {
    const int16_t end = image->EndSequentialAccess(writer);
    // Ending the writer can fail too, but an earlier error or a stop by the callback takes
    // precedence.
    if (status == 0) status = end;
  }
  // Taking the lock and giving it back waits for a thread that still holds it, before the snapshot
  // is disposed.
  snapshot->GetLock().Lock();
  snapshot->GetLock().Unlock();
  section->DisposeTccb(snapshot);
  if (status == 0 && progress) {
    // Reports what the lag held back, in at most two strips. For 200 rows and blocks 64 high the
    // loop stops at 128, so 128 to 160 and then 160 to 200 follow.
    if (source.bottom - last > 32) {
      status = progress(user, {source.left, last, source.right, last + 32}, source);
      last += 32;
    }
    if (status == 0) status = progress(user, {source.left, last, source.right, source.bottom}, source);
  }
  return status;
}

// Visits the blocks that touch the target, row of blocks by row, and gives func the covered pixels
// in place. func must not need neighbouring pixels, since it sees one block or part of one block
// line at a time.
int16_t VekFTccb::ExecDirectFilter(VekZTccb* image, void* fnUser, VekFTccbPixelFunc func, const VekZRect* rect,
                                   void* user, VekFTccbProgressFunc progress, _ALPHA_MODE mode, VekZTccb* mask,
                                   VekZTccb* blend) {
  if (!image || !func) return -1;
  const _VEKZRECT target = rect ? static_cast<const _VEKZRECT&>(*rect) : image->GetValidRect();
  if (target.left >= target.right || target.top >= target.bottom) return 0;
  const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
  if (bw <= 0 || bh <= 0 || image->m_BytesPerPixel != 4) return -1;
  // right and bottom are exclusive, hence the - 1: with blocks 64 wide a target from 64 to 128
  // touches block 1 alone, while 128 / 64 would add block 2.
  const int32_t bx0 = RunnerFloorDiv(target.left, bw), bx1 = RunnerFloorDiv(target.right - 1, bw);
  const int32_t by0 = RunnerFloorDiv(target.top, bh), by1 = RunnerFloorDiv(target.bottom - 1, bh);
  // One block is the longest run func receives, so this scratch is large enough for each call; the
  // pixel functions reach it through m_pBlockScratch.
  _VEKZPIXEL32* scratch = new (std::nothrow) _VEKZPIXEL32[size_t(bw) * size_t(bh)];
  if (!scratch) return kRunnerNoMemory;
  m_pBlockScratch = scratch;
  VekZTccbSection* section = image->m_pSection;
  // Counted in 64 bits and capped, because the product of columns and rows may exceed an int32_t
  // for a large target.
  const int64_t columns = int64_t(bx1) - bx0 + 1, rows = int64_t(by1) - by0 + 1;
  if (section) section->PrepareVirtualMemory(static_cast<int32_t>(std::min<int64_t>(columns * rows, INT32_MAX)));
  // A mask lines up with the image only when its blocks have the same shape.
  auto lines_up = [&](VekZTccb* t) { return t && t->m_BytesPerPixel == 4 && t->m_BlockWidth == bw && t->m_BlockHeight == bh; };
  const bool useMask = lines_up(mask), useBlend = lines_up(blend);

  int16_t result = 0;
  int32_t previousEnd = target.top;
  for (int32_t by = by0; by <= by1 && result == 0; ++by) {
    if (section) section->PrepareVirtualMemory(static_cast<int32_t>(std::min<int64_t>(columns, INT32_MAX)));
    const int32_t top = by * bh, bottom = top + bh;
    const int32_t y0 = std::max(top, target.top), y1 = std::min(bottom, target.bottom);
    for (int32_t bx = bx0; bx <= bx1 && result == 0; ++bx) {
      const int32_t leftEdge = bx * bw;
      const int32_t x0 = std::max(leftEdge, target.left), x1 = std::min(leftEdge + bw, target.right);
      VekZTccbPixelBlock pb, mb, bb;
      // The image's lock is held only while the block is locked or unlocked, not while func works
      // on its pixels.
      image->GetLock().Lock();
      const int16_t locked = image->LockPixelBlockForModify(&pb, bx, by, 0);
      image->GetLock().Unlock();
      if (locked != 0 || !pb.m_pPixel) {
        // The block's pixels cannot be changed (no page for it): the run is not complete.
        result = locked ? locked : -1;
        break;
      }
      const bool haveMask = useMask && mask->LockPixelBlockForReference(&mb, bx, by) == 0 && mb.m_pPixel;
      const bool haveBlend = useBlend && blend->LockPixelBlockForReference(&bb, bx, by) == 0 && bb.m_pPixel;
      auto* pixels = reinterpret_cast<_VEKZPIXEL32*>(pb.m_pPixel);
      const auto* mp = haveMask ? reinterpret_cast<const _VEKZPIXEL32*>(mb.m_pPixel) : nullptr;
      const auto* bp = haveBlend ? reinterpret_cast<const _VEKZPIXEL32*>(bb.m_pPixel) : nullptr;
      // A fully covered block goes to func in one call, as its lines lie one after another in
      // memory. A partly covered one goes line by line, so pixels outside the target are not
      // touched.
      if (x0 == leftEdge && x1 == leftEdge + bw && y0 == top && y1 == bottom) {
        func(fnUser, pixels, bw * bh, mode, mp, bp);
      } else {
        for (int32_t y = y0; y < y1; ++y) {
          // For the third line of a 64-wide block, starting 5 pixels in, this is 2 * 64 + 5 = 133;
          // the same index applies to both masks because their blocks have the same shape.
          const int64_t at = int64_t(y - top) * bw + (x0 - leftEdge);
          func(fnUser, pixels + at, x1 - x0, mode, mp ? mp + at : nullptr, bp ? bp + at : nullptr);
        }
      }
      image->GetLock().Lock();
      // A changed block the store cannot keep (no page left for it) loses its pixels.
      const int16_t kept = image->UnlockPixelBlock(&pb, 1);
      image->GetLock().Unlock();
      // The error is only noted here, so that the mask blocks below are still unlocked; the loop
      // conditions then end the walk.
      if (kept != 0) result = kept;
      if (haveMask) mask->UnlockPixelBlock(&mb, 0);
      if (haveBlend) blend->UnlockPixelBlock(&bb, 0);
    }
    const _VEKZRECT strip{target.left, y0, target.right, y1};
    // Done before the result is tested, so that after a failure the valid rectangle still covers
    // the blocks of this row that were already changed.
    image->UpdateValidRect(strip);
    if (section) section->Optimize(image, nullptr, &strip, 1, 0, nullptr, nullptr);
    if (result != 0) break;
    // Strips follow one another without gaps: a target from 10 to 150 with blocks 64 high reports
    // 10 to 64, 64 to 128 and 128 to 150. A nonzero answer ends the walk.
    if (progress) result = progress(user, {target.left, previousEnd, target.right, std::min(target.bottom, bottom)}, target);
    previousEnd = std::min(target.bottom, bottom);
  }
  if (section) section->Optimize(image, nullptr, &target, 1, 0, nullptr, nullptr);
  // Cleared together with the block it points to; the scratch is valid only inside this walk.
  m_pBlockScratch = nullptr;
  delete[] scratch;
  return result;
}

int16_t VekFTccb::InternalDirectFilteringFunc(void* runner, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                                              const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend) {
  auto* self = static_cast<VekFTccb*>(runner);
  VekFBase* filter = self->m_pFilter;
  if (!mask && !blend) return filter->PixelConvert(pixels, count);
  _VEKZPIXEL32* scratch = self->m_pBlockScratch;
  std::memcpy(scratch, pixels, size_t(count) * 4);
  // Without a blend the filter works in place, and the scratch holds the old pixels to restore
  // where the mask is 0.
  if (!blend) {
    const int16_t status = filter->PixelConvert(pixels, count);
    if (status != 0) return status;
    MaskingLine32(pixels, scratch, mask, count);
    return 0;
  }
  // With a blend the roles swap: the filter works on the scratch while pixels keeps the old
  // values, which the mask step restores from and the blend uses as its base. A filter error
  // returns with the image pixels unchanged.
  const int16_t status = filter->PixelConvert(scratch, count);
  if (status != 0) return status;
  if (mask) MaskingLine32(scratch, pixels, mask, count);
  VekZTccbAccess::FilterMaskBlend(scratch, pixels, blend, count, kRunnerAllChannels);
  return 0;
}

int16_t VekFTccb::Scan(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect) {
  if (!image || !filter) return -1;
  const int16_t status = filter->Init(nullptr);
  if (status != 0) return status;
  return ScanAfterInit(image, filter, param, rect);
}

// Expects a filter whose Init has succeeded and calls its End on every return, so callers must not
// end it again.
int16_t VekFTccb::ScanAfterInit(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect) {
  int16_t status = 0;
  const _VEKZRECT valid = image->GetValidRect();
  const _VEKZRECT r = rect ? static_cast<const _VEKZRECT&>(*rect) : valid;
  const int32_t bufferBits = image->m_BytesPerPixel * 8;
  // Lines are offered at the buffer's depth or converted between 32 and 64 bits only.
  const int16_t answer = filter->IsSupportedPixelBits(bufferBits);
  // Only 32- and 64-bit lines can be converted, each to the other; another depth the filter
  // refuses ends the scan with the filter's own answer.
  if (answer != 0 && bufferBits != 32 && bufferBits != 64) {
    filter->End();
    return answer;
  }
  _VekFImageInfo record;
  RunnerRecord(&record, r, bufferBits, valid, 0);
  VekZTccbSequential* reader = image->BeginSequentialAccess(r, 0, 0, 0, 0x11);
  if (!reader) {
    filter->End();
    return kRunnerNoAccess;
  }
  m_pSource = reader;
  m_LineWidth = r.right - r.left;
  // Only GetLine uses this length, and it hands out lines at the buffer's own depth; the
  // converting suppliers go by the pixel width.
  m_LineBytes = m_LineWidth * bufferBits / 8;
  VekFGetLineFunc supplier = GetLine;
  if (answer != 0) {
    if (bufferBits == 32)
      record.bits = 64, supplier = GetLine32to64;
    else
      record.bits = 32, supplier = GetLine64to32;
  }
  status = filter->Scan(&record, supplier, this, param, 0);
  m_pSource = nullptr;
  image->EndSequentialAccess(reader);
  filter->End();
  return status;
}

int16_t VekFTccb::Scan(VekZTccb* image, VekFCMY3* filter, _VekFCMYParam* param, const VekZRect* rect,
                       _VekFCMYAutoCorrectControl3* control) {
  if (!image || !filter) return -1;
  const int16_t status = filter->Init(nullptr);
  if (status != 0) return status;
  // The control goes in between Init and the scan, which is why the common part starts after Init.
  if (control) filter->SetAutoCorrectControl(control);
  return ScanAfterInit(image, filter, param, rect);
}

// ---- CMY and PGE7 together -----------------------------------------------------------------

namespace {

constexpr int16_t kRunnerNotThirtyTwo = -10402;
// Leaves out the top byte, alpha, so the CMY step can blend the colours without touching it.
constexpr uint32_t kRunnerColourChannels = 0x00FFFFFFu;

// What the pixel function of one ExecCMY3PGE7 run needs.
struct RunnerCmyPge {
  // Gives the pixel function access to the block scratch, which exists only while ExecDirectFilter
  // is walking.
  VekFTccb* runner = nullptr;
  bool cmy = false;          // the CMY step is effective: lut holds its tables
  uint8_t lut[3][256] = {};  // blue, green, red
  VekFPGE7* pge7 = nullptr;  // the PGE7 step, when effective
};

// The CMY tables on a run; alpha never changes.
void RunnerCmyStep(const RunnerCmyPge& run, _VEKZPIXEL32* pixels, int32_t count, const _VEKZPIXEL32* mask,
                   const _VEKZPIXEL32* blend) {
  const uint8_t* tb = run.lut[0];
  const uint8_t* tg = run.lut[1];
  const uint8_t* tr = run.lut[2];
  // Most of the work in an unmasked run ends here, without a mask test per pixel.
  if (!mask && !blend) {
    for (int32_t i = 0; i < count; ++i) {
      _VEKZPIXEL32& p = pixels[i];
      p.b = tb[p.b], p.g = tg[p.g], p.r = tr[p.r];
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL32& p = pixels[i];
    if (blend) {
      uint32_t channels = kRunnerColourChannels;
      // A zero mask byte takes its channel out of the blend: a mask with only green set gives
      // 0x0000FF00, so blue and red keep their values.
      if (mask) channels = (mask[i].b ? 0xFFu : 0u) | (mask[i].g ? 0xFF00u : 0u) | (mask[i].r ? 0xFF0000u : 0u);
      // Pixels the blend would not change are skipped. The 255 passed as alpha below is a filler,
      // as the channel word never includes alpha.
      if (VekZTccbAccess::IsEffectiveMaskBlend(blend[i], channels))
        p = VekZTccbAccess::FilterMaskBlend({tb[p.b], tg[p.g], tr[p.r], 255}, p, blend[i], channels);
    } else {
      // The mask cannot be null here: the case with neither mask nor blend returned above.
      if (mask[i].b) p.b = tb[p.b];
      if (mask[i].g) p.g = tg[p.g];
      if (mask[i].r) p.r = tr[p.r];
    }
  }
}

// One run of covered pixels: the CMY step, then the PGE7 step. With a blend mask the PGE7
// result is made in the block scratch and blended over the pixels; blending a pixel with
// itself gives it back, so blending run by run equals blending the whole block.
int16_t RunnerCmyPgePixels(void* fnUser, _VEKZPIXEL32* pixels, int32_t count, _ALPHA_MODE,
                           const _VEKZPIXEL32* mask, const _VEKZPIXEL32* blend) {
  const auto& run = *static_cast<const RunnerCmyPge*>(fnUser);
  // This step applies mask and blend itself, so the PGE7 step starts from pixels that are already
  // masked and blended.
  if (run.cmy) RunnerCmyStep(run, pixels, count, mask, blend);
  if (!run.pge7) return 0;
  if (!blend) return run.pge7->FilteringLineInRange(pixels, count, mask);
  _VEKZPIXEL32* scratch = run.runner->m_pBlockScratch;
  std::memcpy(scratch, pixels, size_t(count) * 4);
  run.pge7->FilteringLineInRange(scratch, count, mask);
  VekZTccbAccess::FilterMaskBlend(scratch, pixels, blend, count, kRunnerAllChannels);
  return 0;
}

}  // namespace

int16_t VekFTccb::ExecCMY3PGE7(VekZTccb* image, _VekFCMYParam* cmy, uint8_t cmyAuto, _VekFPGE7Param* pge7,
                               uint8_t pge7Auto, const VekZRect* rect, void* user, VekFTccbProgressFunc progress,
                               char* report, VekZTccb* mask, _VekFCMYAutoCorrectControl3* control, VekZTccb* blend) {
  if (!image) return -1;
  if (image->m_BytesPerPixel != 4) return kRunnerNotThirtyTwo;
  const _VEKZRECT valid = image->GetValidRect();
  const _VEKZRECT target = rect ? static_cast<const _VEKZRECT&>(*rect) : valid;
  if (target.left >= target.right || target.top >= target.bottom) {
    // With nothing to measure, automatic parameters are set to have no effect, so the caller does
    // not go on with old values.
    if (cmyAuto && cmy) VekFCMY3::MakeNoEffectParam(cmy);
    if (pge7Auto && pge7) VekFPGE7::MakeNoEffectParam(pge7);
    return 0;
  }
  // A filter takes part when it has a parameter or is asked for automatically; without a parameter
  // it starts from its own defaults further down.
  std::unique_ptr<VekFCMY3> cmyFilter(cmy || cmyAuto ? new (std::nothrow) VekFCMY3 : nullptr);
  std::unique_ptr<VekFPGE7> pgeFilter(pge7 || pge7Auto ? new (std::nothrow) VekFPGE7 : nullptr);
  if ((cmy || cmyAuto) && !cmyFilter) return kRunnerNoMemory;
  if ((pge7 || pge7Auto) && !pgeFilter) return kRunnerNoMemory;
  if (!cmyFilter && !pgeFilter) return 0;

  int16_t status = 0;
  if (cmyFilter) {
    status = cmyFilter->Init(nullptr);
    if (status != 0) return status;  // neither filter was started
    cmyFilter->SetScanSteps(0, 0);   // steps from the size, aimed at 300 x 300 samples
    if (control) cmyFilter->SetAutoCorrectControl(control);
  }
  bool pgeStarted = false;
  if (pgeFilter) {
    status = pgeFilter->Init(nullptr);
    // Remembered because the shared clean-up below must not close or end a PGE7 filter whose Init
    // failed. The CMY filter needs no such flag, since its failure has already returned.
    pgeStarted = status == 0;
  }
  if (status == 0) {
    _VekFImageInfo record;
    // The record says 64 bits because the CMY scan gets its lines from GetLine32to64; it is
    // switched to 32 before the PGE7 filter is opened.
    RunnerRecord(&record, target, 64, valid, 0);
    _VekFCMYParam cmyLocal{};
    if (cmyFilter) {
      if (cmy)
        cmyLocal = *cmy;
      else
        cmyFilter->MakeDefaultParam(&cmyLocal);
      if (cmyAuto) {
        VekZTccbSequential* reader = image->BeginSequentialAccess(target, 0, 0, 0, 0x11);
        if (!reader) {
          status = kRunnerNoAccess;
        } else {
          m_pSource = reader;
          m_LineWidth = target.right - target.left;
          m_LineBytes = m_LineWidth * 8;
          status = cmyFilter->Scan(&record, GetLine32to64, this, &cmyLocal, 0);
          // The parameter goes back to the caller whatever status the scan gave; the run itself
          // continues with the local copy.
          if (cmy) *cmy = cmyLocal;
          if (report) {
            const char* text = cmyFilter->GetDebugStr();
            // The text is cut so that it and its closing zero fit in kCMYReportBytes, which the
            // caller's buffer must hold; no text leaves an empty string.
            const size_t n = text ? std::min(std::strlen(text), size_t(kCMYReportBytes - 1)) : 0;
            if (n) std::memcpy(report, text, n);
            report[n] = '\0';
          }
          m_pSource = nullptr;
          image->EndSequentialAccess(reader);
        }
      }
      // Opened without a line supplier: the filter's effect is applied through its lookup tables,
      // not by pulling lines.
      if (status == 0) status = cmyFilter->Open(&record, nullptr, nullptr, &cmyLocal);
    }
    _VekFPGE7Param pgeLocal{};
    if (status == 0 && pgeFilter) {
      if (pge7)
        pgeLocal = *pge7;
      else
        pgeFilter->MakeDefaultParam(&pgeLocal);
      record.bits = 32;
      status = pgeFilter->Open(&record, nullptr, nullptr, &pgeLocal);
    }
    if (status == 0) {
      RunnerCmyPge run;
      run.runner = this;
      run.cmy = cmyFilter && VekFCMY3::IsEffective(cmyLocal);
      run.pge7 = pgeFilter && VekFPGE7::IsEffective(pgeLocal) ? pgeFilter.get() : nullptr;
      // When neither step would change a pixel the blocks are not touched, but the callback still
      // gets one report covering the whole target.
      if (!run.cmy && !run.pge7) {
        if (progress) status = progress(user, target, target);
      } else {
        // The whole CMY effect is condensed into one 256-entry table per colour, so the walk costs
        // a lookup per channel. It needs the opened filter and both depth converters.
        if (run.cmy) cmyFilter->GetFilteringLUT(run.lut[0], run.lut[1], run.lut[2], m_p24to48, m_p48to24);
        const VekZRect walk(target);
        // The mode is passed as 0 because RunnerCmyPgePixels ignores it; run lives on this stack
        // frame for the length of the call.
        status = ExecDirectFilter(image, &run, RunnerCmyPgePixels, &walk, user, progress, 0, mask, blend);
      }
    }
  }
  // Reached on success and on failure alike once the CMY Init has succeeded, so errors in between
  // set status and do not return.
  if (cmyFilter) {
    cmyFilter->Close();
    cmyFilter->End();
  }
  if (pgeStarted) {
    pgeFilter->Close();
    pgeFilter->End();
  }
  return status;
}
