// VekEImageServerFilterColorProfile: applies the linear stage of a camera colour profile to
// 48-bit lines: the profile's 3 x 3 matrix in 1/1024 fixed point, every output clamped to 0 ..
// the profile's maximum (65535 during a read). The rest of the profile's chain is not applied
// here; the stage sits between a front end and a back end.
//
// Statuses: 0, -1 (a source of another format than 48, a cache that cannot be built), or the
// filter base's and the source's statuses.
//
// Threads: the filter base's read lock from open to close. The profile is the server's own;
// its conversion cache is built at the first line of a read and dropped at the close.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"
#include "VekZColorProfile.h"

class VekEImageServerFilterColorProfile : public VekEImageServerFilter {
 public:
  VekEImageServerFilterColorProfile() = default;
  ~VekEImageServerFilterColorProfile() override;

  int32_t GetObjectType() const override;
  // -1 (the previous source stays) for a source whose format is not 48; else the filter
  // base's SetSrc (a null source included).
  int16_t SetSrc(VekEImageServer* src) override;
  // Sets the profile's environment to unit gamma and maximum 65535 (dropping its cache), then
  // the filter base's open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The source's line through the linear stage (a unit stage leaves it as pulled; null: the
  // line is consumed).
  int16_t GetLine(void* dst) override;
  // The filter base's close, then the cache is dropped; the base's status.
  int16_t CloseSequentialRead() override;

  // Copies every setting of profile (not its cache) and drops this profile's cache. 0.
  virtual int16_t SetParameter(const VekZColorProfile& profile);
  virtual VekZColorProfile GetParameter() const;

  // Test chains over a tiled buffer: a tiled-buffer server, a front end and a back end with
  // the profile environment (2.2, 65535), and between them a colour-profile server (linear
  // saturation 2 in TestCode; the given one in TestCode2). The whole image is read as a block
  // and copied back into the buffer at the result's top-left. 0, -1 when no block came back
  // (or an argument is null), or a failing step's status.
  static int16_t TestCode(VekZTccb* tccb);
  static int16_t TestCode2(VekZTccb* tccb, VekEImageServerFilterColorProfile* server);

  // The linear stage over n pixels of a 48-bit line in place, for a matrix k (1/1024 fixed
  // point) whose every row, times 65535, sums to at most 2^31 - 1 in absolute values: each
  // output (sum / 1024, towards zero) held to 0..top (top <= 65535). With vector, groups of
  // sixteen pixels go through the processor's vector unit where it has one (the same values).
  static void MatrixLine32(uint16_t* p, int64_t n, const int32_t k[9], int32_t top, bool vector);

  VekZColorProfile m_Profile;
};
