// FinderImageView: the latest shot of one camera body with its eleven AF points drawn over
// it (all frames on request, the points in focus, the point just clicked) and, on request,
// a brightness histogram of the shot. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "UiImage.h"
#include "UiView.h"

class WindowsController;
namespace ui {
class Timer;
}

class FinderImageView : public ui::View {
 public:
  static constexpr int kAFPoints = 11;

  FinderImageView(ui::Rect frame, WindowsController* controller);
  ~FinderImageView() override;

  // Computes the AF-point rectangles from the bounds, loads the pictures.
  void awakeFromNib();
  // Shows the image (or none) and recomputes the histogram.
  void setImage(const ui::Image& image);
  const ui::Image& image() const { return image_; }
  // The histogram toggle is enabled exactly when the view shows an image.
  bool isHistogramButtonEnabled() const { return !image_.IsNull(); }
  // The histogram and the AF frames exclude each other.
  void histgramON_OFF(bool on);
  void AFAreaDrawON_OFF(bool on);
  bool isDrawHistgram() const { return isDawHistgram_; }
  bool isAFAreaDraw() const { return isAFAreaDraw_; }
  int32_t selectAFArea() const { return selectAFArea_; }
  const ui::Rect& AFARect(int point) const { return AFARect_.at(static_cast<size_t>(point)); }
  // Pixel counts per brightness 0..255 (a whole image never overflows the count).
  const std::array<uint32_t, 256>& histogram() const { return histogram_; }
  // The number of the lowest set bit among bits 0 to 10, -1 when none.
  static int32_t getAFAreaIndex(int32_t mask);

  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseUP();  // ends the click highlight

 private:
  void drawImage(ui::DrawContext& context);
  void drawAFArea(ui::DrawContext& context);
  void drawHistgram(ui::DrawContext& context);
  void drawPoint(ui::DrawContext& context, int point, bool highlight);

  struct Strip {
    ui::Rect frame;
    ui::Image image;
  };
  static std::vector<Strip> DisplayImageOf(const ui::Image& image, ui::Size size);

  WindowsController* windowsController_;  // not owned; outlives the view
  ui::Image image_;
  std::vector<Strip> display_;  // image_ as drawn, at the size of the bounds
  std::array<uint32_t, 256> histogram_{};
  bool isDawHistgram_ = false;
  bool isAFAreaDraw_ = false;
  std::array<ui::Rect, kAFPoints> AFARect_{};
  std::array<ui::Image, 6> pictures_;  // AFA001..AFA003, AFA101..AFA103
  int32_t m_fourcusArea = 0;
  bool m_FourcusMarkON = false;
  int32_t selectAFArea_ = -1;
  std::shared_ptr<ui::Timer> mouseUpTimer_;
};
