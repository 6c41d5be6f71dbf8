// The status readout of the finder area.
#include "FinderStatusReadout.h"

#include <cstdio>

#include "CameraRecords.h"
#include "UiDraw.h"
#include "WindowsController.h"

namespace {

// The values the readout shows, from either model's block.
struct Readout {
  int32_t ssN, ssD, avN, avD, ecN, ecD, iso, mode, wb, flags, buffers;
};

// One template serves both models because their blocks name these fields alike; a field renamed in
// only one block stops the build here.
template <class Info>
Readout ReadoutOf(const Info& info) {
  const auto& m = info.modeSettingInfo;
  // The values are matched to the members of Readout by position. All are int32_t, so a changed
  // order on one side would compile and show values under the wrong labels.
  return {m.settingShutterSpeedNume, m.settingShutterSpeedDeno, m.settingApertureValueNume,
          m.settingApertureValueDeno, m.exposureCompNume, m.exposureCompDeno, m.isoValue,
          m.curExposureMode, m.whiteBalanceMode, info.imageBufferFlags, info.effectiveImageFuffer};
}

}  // namespace

FinderStatusReadout::FinderStatusReadout(ui::Rect frame, WindowsController* controller)
    : ui::View(frame), controller_(controller) {}

void FinderStatusReadout::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  const ui::Rect b = Bounds();
  context.SetFillColor({0.12f, 0.16f, 0.12f, 1});
  context.FillRect(b);
  // The background is painted before this test, so without a camera the old text is covered and a
  // plain panel remains.
  if (controller_ == nullptr || !controller_->IsCameraConnected()) return;  // blank status

  // Only the block that belongs to the connected model is asked for.
  const Readout r = controller_->isZB617() ? ReadoutOf(controller_->mInternalInfo617())
                                           : ReadoutOf(controller_->mInternalInfo638());
  const ui::Color lcd{0.55f, 0.95f, 0.55f, 1};
  char line[160];
  std::snprintf(line, sizeof line, "%s  #%d", controller_->cameraModelName().c_str(),
                static_cast<int>(controller_->usb_ID()));
  // The view's y axis points up, so the lines are placed by their distance from the top edge, and
  // each following line subtracts more.
  context.DrawText(line, {12, b.height - 28}, 16, lcd, true);
  std::snprintf(line, sizeof line, "Shutter %d/%d   Aperture %d/%d   Comp %d/%d", r.ssN, r.ssD,
                r.avN, r.avD, r.ecN, r.ecD);
  context.DrawText(line, {12, b.height - 56}, 13, lcd);
  std::snprintf(line, sizeof line, "ISO %d   Mode %d   WB %d", r.iso, r.mode, r.wb);
  context.DrawText(line, {12, b.height - 80}, 13, lcd);
  std::snprintf(line, sizeof line, "Buffer %08X   Free %d   Reads %llu", static_cast<unsigned>(r.flags),
                r.buffers, static_cast<unsigned long long>(controller_->PollCount()));
  context.DrawText(line, {12, b.height - 104}, 13, lcd);
}
