// The finder image view.
#include "FinderImageView.h"

#include <algorithm>
#include <vector>

#include "UiDraw.h"
#include "UiTimer.h"
#include "WindowsController.h"

namespace {

// The order matters: drawPoint indexes this list by kind, 0 to 2 for the highlighted pictures and
// 3 to 5 for the plain ones.
constexpr const char* kPictureNames[6] = {"AFA001", "AFA002", "AFA003", "AFA101", "AFA102", "AFA103"};
constexpr double kPointOpacity = 0.8;
constexpr double kFillBandRows = 8;
constexpr int kHistogramSkipRows = 27;  // the rows under the camera's top banner

// Which of the three kinds of picture a point takes: 0 centre, 2 outer middle, 1 the others.
int KindOfPoint(int point) {
  if (point == 5) return 0;
  // The two ends of the five-point middle row, which awakeFromNib makes 16 high instead of 13.
  if (point == 3 || point == 7) return 2;
  return 1;
}

struct AFState {
  bool present = false;
  int32_t afAreaMode = 0;
  int32_t afFocusArea = 0;
};

// Copies the two autofocus fields from whichever info structure the connected body uses. Without a
// controller or a connection, present stays false and both fields stay 0, so present or a nonzero
// field proves that the controller is not null.
AFState AFStateOf(const WindowsController* wc) {
  AFState state;
  if (wc == nullptr || !wc->IsCameraConnected()) return state;
  state.present = true;
  if (wc->isZB617()) {
    const SInternalInfo617 info = wc->mInternalInfo617();
    state.afAreaMode = info.modeSettingInfo.afAreaMode;
    state.afFocusArea = info.afFocusArea;
  } else {
    const SInternalInfo638 info = wc->mInternalInfo638();
    state.afAreaMode = info.modeSettingInfo.afAreaMode;
    state.afFocusArea = info.afFocusArea;
  }
  return state;
}

// Fills a rectangle a few rows at a time: the painter hands taller fills to worker threads
// of its own, which the thread checker of our tests cannot follow.
void FillInBands(ui::DrawContext& context, const ui::Rect& r) {
  // The last band is cut to what is left: a height of 13 gives bands of 8 and 5. A height of zero
  // or less fills nothing.
  for (double y = r.y; y < r.MaxY(); y += kFillBandRows) {
    context.FillRect({r.x, y, r.width, std::min(kFillBandRows, r.MaxY() - y)});
  }
}

// The right and upper edges are excluded, so a rectangle of zero size contains no point.
bool Contains(const ui::Rect& r, ui::Point p) {
  return p.x >= r.x && p.x < r.MaxX() && p.y >= r.y && p.y < r.MaxY();
}

}  // namespace

FinderImageView::FinderImageView(ui::Rect frame, WindowsController* controller)
    : ui::View(frame), windowsController_(controller) {}

FinderImageView::~FinderImageView() {
  // The timer's callback holds a bare pointer to this view, so it must not fire once the view is
  // gone.
  if (mouseUpTimer_) mouseUpTimer_->Invalidate();
}

// Must run before points are drawn or clicked: until then the rectangles are empty and no click
// can hit one. The rectangles follow the bounds as they are at this call.
void FinderImageView::awakeFromNib() {
  selectAFArea_ = -1;
  for (int i = 0; i < 6; ++i) pictures_[i] = ui::Image::Named(kPictureNames[i]);
  const ui::Rect b = Bounds();
  // Taking off 6, about half of a 13-point frame, turns the centre of the view into the origin of
  // a centred frame. Bounds of 480 by 180 at the origin give cx 234, cy 84, d1 76.8, d2 158.4 and
  // dv 27, so point 0 starts at (157.2, 111).
  const double cx = b.width / 2 + b.x - 6;
  const double cy = b.height / 2 + b.y - 6;
  const double d1 = 0.16 * b.width;
  const double d2 = 0.33 * b.width;
  const double dv = 0.15 * b.height;
  // Rows of three, five and three points, upper row first. The index is also the bit number in the
  // focus mask and in the value sent by MouseDown, so the order cannot be changed here alone. The
  // outer middle points start 2 lower because their frames are taller.
  const ui::Point origins[kAFPoints] = {
      {cx - d1, cy + dv}, {cx, cy + dv},      {cx + d1, cy + dv}, {cx - d2, cy - 2},
      {cx - d1, cy},      {cx, cy},           {cx + d1, cy},      {cx + d2, cy - 2},
      {cx - d1, cy - dv}, {cx, cy - dv},      {cx + d1, cy - dv}};
  for (int i = 0; i < kAFPoints; ++i) {
    const double height = KindOfPoint(i) == 2 ? 16 : 13;
    AFARect_[static_cast<size_t>(i)] = {static_cast<float>(origins[i].x),
                                        static_cast<float>(origins[i].y), 13, height};
  }
}

void FinderImageView::setImage(const ui::Image& image) {
  image_ = image;
  // Scaled once here rather than at each redraw, so the strips fit the bounds of this moment.
  display_ = DisplayImageOf(image, Bounds().GetSize());
  histogram_.fill(0);
  const int width = static_cast<int>(image.Width());
  const int height = static_cast<int>(image.Height());
  // An image with no more rows than the skipped ones leaves every count at 0, which drawHistgram
  // checks for.
  for (int y = std::min(kHistogramSkipRows, height); y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const ui::Color c = image.PixelAt(x, y);
      // The mean is cut, not rounded: a grey of 0.5 gives 127.5 and counts in bin 127. The clamp
      // below keeps components outside 0 to 1 from indexing past the array.
      const int mean = static_cast<int>((c.r + c.g + c.b) * 255.0f / 3.0f);
      ++histogram_[static_cast<size_t>(std::clamp(mean, 0, 255))];
    }
  }
  SetNeedsDisplay();
}

void FinderImageView::histgramON_OFF(bool on) {
  isDawHistgram_ = on;
  // Only switching on clears the other flag, so both can be off but these two methods never leave
  // both on.
  if (on) isAFAreaDraw_ = false;
  SetNeedsDisplay();
}

void FinderImageView::AFAreaDrawON_OFF(bool on) {
  isAFAreaDraw_ = on;
  if (on) isDawHistgram_ = false;
  SetNeedsDisplay();
}

int32_t FinderImageView::getAFAreaIndex(int32_t mask) {
  for (int32_t i = 0; i < kAFPoints; ++i) {
    if ((mask >> i) & 1) return i;
  }
  return -1;
}

void FinderImageView::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  const ui::Rect b = Bounds();
  if (image_.IsNull()) {
    context.SetFillColor(ui::Color::White());
    FillInBands(context, {b.x, b.y + 5, b.width, b.height + 5});
  }
  // Later calls paint over earlier ones: the shot, then the points, then the histogram. With no
  // image the strip list is empty and drawImage does nothing.
  drawImage(context);
  drawAFArea(context);
  drawHistgram(context);
}

void FinderImageView::drawImage(ui::DrawContext& context) {
  for (const Strip& strip : display_) context.DrawImage(strip.image, strip.frame, {}, 1.0);
}

// The shot as drawn: 20 rows cut off at its top and bottom, scaled to the bounds here, in
// strips small enough that the painter copies them on this thread alone.
std::vector<FinderImageView::Strip> FinderImageView::DisplayImageOf(const ui::Image& image,
                                                                    ui::Size size) {
  constexpr int kStripRows = 32;
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  const int sourceWidth = static_cast<int>(image.Width());
  // Takes off the 20 rows at each end. An image of 40 rows or fewer has nothing left and gives no
  // strips.
  const int sourceHeight = static_cast<int>(image.Height()) - 40;
  if (image.IsNull() || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return {};
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  std::vector<Strip> strips;
  for (int y = 0; y < height; ++y) {
    // Picks the nearest source row at or before the exact position, without blending. With 240
    // source rows and a height of 100, y 99 gives 20 + 99 * 200 / 100 = 218, still above the lower
    // cut. The 64-bit product cannot overflow for int factors.
    const int sy = 20 + static_cast<int>(static_cast<int64_t>(y) * sourceHeight / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * sourceWidth / width);
      const ui::Color c = image.PixelAt(sx, sy);
      uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128, and 1.0 becomes 255.5, which is
      // cut to 255.
      p[0] = static_cast<uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255.0f + 0.5f);
      p[1] = static_cast<uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255.0f + 0.5f);
      p[2] = static_cast<uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255.0f + 0.5f);
      p[3] = static_cast<uint8_t>(std::clamp(c.a, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  for (int top = 0; top < height; top += kStripRows) {
    const int rows = std::min(kStripRows, height - top);
    const size_t offset = static_cast<size_t>(top) * static_cast<size_t>(width) * 4;
    // Pixel rows count from the top while view coordinates rise from the bottom, so the frame is
    // flipped. At height 180 the first strip lies at y 148 with 32 rows and the last at y 0 with
    // 20 rows; together they cover the height without gaps.
    strips.push_back({ui::Rect{0, static_cast<double>(height - top - rows), static_cast<double>(width),
                               static_cast<double>(rows)},
                      ui::Image::FromRgba(width, rows, rgba.data() + offset, width * 4)});
  }
  return strips;
}

void FinderImageView::drawPoint(ui::DrawContext& context, int point, bool highlight) {
  const ui::Rect& r = AFARect_[static_cast<size_t>(point)];
  // Point 3 without highlight is kind 2, so it takes picture 2 + 3 = 5.
  const ui::Image& picture = pictures_[static_cast<size_t>(KindOfPoint(point) + (highlight ? 0 : 3))];
  if (!picture.IsNull()) {
    context.DrawImage(picture, r, {}, kPointOpacity);
    return;
  }
  // Without the pictures: a drawn frame, filled when highlighted.
  if (highlight) {
    context.SetFillColor({1.0f, 0.2f, 0.1f, static_cast<float>(kPointOpacity)});
    FillInBands(context, r);
  } else {
    context.SetStrokeColor({1.0f, 1.0f, 1.0f, static_cast<float>(kPointOpacity)});
    context.SetLineWidth(1.0);
    context.StrokeRect(r);
  }
}

void FinderImageView::drawAFArea(ui::DrawContext& context) {
  const AFState state = AFStateOf(windowsController_);
  if (!state.present) return;
  // The early return above has already ruled out a null controller.
  const bool selectable = windowsController_->isAFSelectEnabled();
  for (int i = 0; i < kAFPoints; ++i) {
    // The clicked point is highlighted even when the plain frames are switched off.
    if (i == selectAFArea_ && selectable) {
      drawPoint(context, i, true);
    } else if (isAFAreaDraw_) {
      drawPoint(context, i, false);
    }
  }
  if (state.afFocusArea != m_fourcusArea) {
    m_fourcusArea = state.afFocusArea;
    m_FourcusMarkON = true;
    for (int i = 0; i < kAFPoints; ++i) {
      // Bit i stands for point i: a mask of 0x21 highlights points 0 and 5.
      if ((m_fourcusArea >> i) & 1) drawPoint(context, i, true);
    }
  }
}

void FinderImageView::drawHistgram(ui::DrawContext& context) {
  if (!isDawHistgram_ || image_.IsNull()) return;
  const ui::Rect b = Bounds();
  const double width = 0.75 * b.width;
  const double height = 0.4 * b.height;
  const double x0 = (b.width - width) / 2;
  context.SetFillColor({0.01f, 0.01f, 0.01f, 0.6f});
  FillInBands(context, {x0, 0, width, height});
  const uint32_t largest = *std::max_element(histogram_.begin(), histogram_.end());
  // Avoids a division by zero below when no pixel was counted.
  if (largest == 0) return;
  context.SetFillColor({0.9f, 0.9f, 0.9f, 0.8f});
  for (size_t i = 0; i < histogram_.size(); ++i) {
    // Scaled so that the fullest bin reaches the top of the panel: with a panel height of 72 and a
    // largest count of 200, a count of 50 gives a bar of 18. The product is a double, so nothing
    // is lost to integer division.
    const double bar = height * histogram_[i] / largest;
    FillInBands(context, {x0 + static_cast<double>(i) * (width / 256), 0, 1.0, bar});
  }
}

void FinderImageView::MouseDown(const ui::MouseEvent& event) {
  // Without a connected camera the mode reads 0, so this test also guards the use of the
  // controller below.
  if (AFStateOf(windowsController_).afAreaMode != 1) return;
  for (int i = 0; i < kAFPoints; ++i) {
    if (!Contains(AFARect_[static_cast<size_t>(i)], event.location)) continue;
    selectAFArea_ = i;
    // The camera gets a one-bit mask, not the index: point 5 is sent as 32.
    windowsController_->SetAFArea(1 << i);
    Display();
    // Stops the timer of an earlier click, which would otherwise end this highlight before its
    // full second.
    if (mouseUpTimer_) mouseUpTimer_->Invalidate();
    mouseUpTimer_ = ui::Timer::Schedule(1.0, false, [this](ui::Timer&) { MouseUP(); });
    return;
  }
}

// Run by the timer one second after a click. When called sooner, it also stops the pending timer.
void FinderImageView::MouseUP() {
  selectAFArea_ = -1;
  if (mouseUpTimer_) mouseUpTimer_->Invalidate();
  SetNeedsDisplay();
}
