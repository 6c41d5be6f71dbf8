// CFinderStatusLCDView: the strip of the main camera window that mirrors the camera's
// viewfinder and LCD status: flash, shutter speed, aperture, focus and manual-focus marks,
// camera shake, the exposure bar with its scale and end labels, the compensation and AE-lock
// marks, the sub-display (ISO, compensation or meter) and, on a Z63R, the RAW marks.
//
// The view owns one icon frame per segment, mark or digit, laid out once for the model whose
// status block it is handed first. It keeps its own copy of the status block (the window
// controller hands it a fresh copy after each status read), so a redraw never reads words
// the polling thread is writing. Marks that blink follow the phase s_DisplayWink, which a
// 0.5-second timer flips; a new focus value lights the focus mark until the next redraw or
// one second later. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CFinderIconFrame.h"
#include "CFinderNumberIconFrame.h"
#include "CameraRecords.h"
#include "UiView.h"

namespace ui {
class Timer;
}

class CFinderStatusLCDView : public ui::View {
 public:
  // The drawing scale of the layout and the upward shift, as a share of the height.
  static constexpr double kScale = 0.635;

  explicit CFinderStatusLCDView(ui::Rect frame);  // blink phase YES, no model
  ~CFinderStatusLCDView() override;

  // Focus value 0, enabled, and the blink timer started.
  void awakeFromNib();
  // Keeps a copy of the block; the first call builds the layout of its model. Later calls
  // (a fresh block after each status read) only replace the copy.
  void setInternalInfo617(const SInternalInfo617& info);
  void setInternalInfo638(const SInternalInfo638& info);
  void setSCustomFunctionData617(const SCustomFunctionData617* data) { mCustomFunctionData617 = data; }
  // Stores the enabling and redraws at once. The main window's enabling arrives through
  // SetEnabled, which does the same.
  void setEnabled(bool flag);
  void SetEnabled(bool flag) override;
  bool isEnabled() const { return m_enabled; }

  // The blink timer's action: flips the phase and redraws.
  void DisplayWink();
  // The focus timer's action: the focus mark goes off.
  void GS_MarkOFF(ui::Timer& timer);

  bool IsFlipped() const override { return false; }
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
  // Steps of the redraw before the drawing: every frame's state from the status block and
  // the blink phase. False when the view draws nothing (disabled or without a block).
  bool UpdateFrames();

  // 0 (off), 1 (on) or 3 (blinking) for the flash mark.
  static int32_t GetFlushStatus(int32_t status, int32_t other, int32_t internalMode,
                                int32_t externalMode, int32_t cpuState);
  static int32_t GetFourcus(int32_t area) { return area; }

  // The readouts, in the order the redraw sends them.
  void setShutterSpeed();
  void setAvValue();
  void setExpStep();
  void setStepON_OFF() { setExpStep(); }
  void setExpValue();
  void setISOExpValue();
  void transSet3ExpValue(int32_t* value) const;

  // The blink phase (tests set it to see both phases).
  bool s_DisplayWink = true;
  bool isZB617 = false;
  bool isZB638 = false;
  bool m_FourcusMarkON = false;
  int32_t m_fourcusArea = 0;

  // The frames (empty until the layout is built).
  std::unique_ptr<CFinderIconFrame> tebure, Flush1;
  std::array<std::unique_ptr<CFinderNumberIconFrame>, 4> SutterSpeed;
  std::unique_ptr<CFinderIconFrame> sutterSpeed_dot, sutterSpeed_UnderBar, F_Mark;
  std::array<std::unique_ptr<CFinderNumberIconFrame>, 2> sibori;
  std::unique_ptr<CFinderIconFrame> sibori_dot, sibori_UnderBar, GS_Mark, MF_Mark, rawMark,
      rawPlusMark;
  std::array<std::unique_ptr<CFinderIconFrame>, 13> expParam;
  std::array<std::unique_ptr<CFinderIconFrame>, 9> expStep;
  std::unique_ptr<CFinderIconFrame> expMinus, expPlus, expPlusMinus, Flush2, plusMinus, AELock_Mark,
      iso_Mark;
  std::array<std::unique_ptr<CFinderNumberIconFrame>, 4> exNumber;
  std::unique_ptr<CFinderIconFrame> exNumber_dot;

  // Every frame that exists, in drawing order.
  std::vector<CFinderIconFrame*> FramesInDrawingOrder() const;
  // Where a layout point lands in the view (the drawing transform).
  ui::Point LayoutToView(ui::Point p) const;
  // Scheduled focus timers not yet fired.
  size_t PendingFocusTimers() const { return m_focusTimers.size(); }

 private:
  void initView617();
  void initView638();
  // The words the readouts read, from the block of the view's model.
  struct Words;
  bool CurrentWords(Words* words) const;
  void BlinkFrame(CFinderIconFrame& frame, bool blinking);

  std::optional<SInternalInfo617> mInternalInfo617;
  std::optional<SInternalInfo638> mInternalInfo638;
  const SCustomFunctionData617* mCustomFunctionData617 = nullptr;  // kept, never read
  bool m_enabled = true;
  std::shared_ptr<ui::Timer> m_blinkTimer;
  std::vector<std::shared_ptr<ui::Timer>> m_focusTimers;
};
