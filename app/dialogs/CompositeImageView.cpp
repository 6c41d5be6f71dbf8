/*
 * Shows the first shot of a composite with one later shot laid over it, lets the user align that
 * page by clicks or small steps, and writes the finished composite as a JPEG. Added shots go into
 * a list guarded by a mutex, since they may arrive off the main thread; the window's controls are
 * updated by tasks posted to the main thread. Mouse and button input changes only the placement of
 * the current shot, which both the preview and the writer read. A session runs initPreference,
 * then addPath for the shots, then start. The preview samples the decoded pictures itself, while
 * the saved file is composed afresh from the files on disk.
 */
#include "CompositeImageView.h"

#include <algorithm>
#include <cmath>

#include "BubleTimerWindow.h"
#include "ShotFileNames.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiDraw.h"
#include "UiImage.h"
#include "UiModal.h"
#include "UiScrollView.h"
#include "UiStrings.h"
#include "UiThread.h"

namespace {

// Percentages by combo box index; kRatioTitles must keep the same order and length, because
// changeRatio looks up the value by the selected title's index.
constexpr double kRatios[9] = {12.5, 25, 50, 75, 100, 125, 150, 175, 200};
constexpr const char* kRatioTitles[9] = {"12.5%", "25.0%", "50.0%", "75.0%", "100.0%",
                                         "125.0%", "150.0%", "175.0%", "200.0%"};
constexpr double kCompositePi = 3.141592653589793;

// Direction from p to q in degrees, counter-clockwise as y grows upwards: (0,0) to (1,1) gives 45.
// Two equal points give 0.
double AngleOf(ui::Point p, ui::Point q) { return std::atan2(q.y - p.y, q.x - p.x) * 180.0 / kCompositePi; }

std::string FileNameOfPath(const std::string& path) {
  // A path without a slash is returned whole; one that ends in a slash gives an empty name.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pixel of a picture under a point of its own (y-up) coordinates; null outside.
const uint8_t* PixelUnder(const composite::RgbImage& image, double px, double py) {
  // Tested before the casts, which cut towards zero: -0.4 would otherwise become column 0 and
  // smear the edge pixel outwards.
  if (px < 0 || py < 0 || px >= image.width || py >= image.height) return nullptr;
  const int32_t col = static_cast<int32_t>(px);
  // Rows are stored top first while py counts from the bottom: with a height of 100, py 0.5 is row
  // 99 and py 99.5 is row 0.
  const int32_t row = image.height - 1 - static_cast<int32_t>(py);
  return &image.rgb[(static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(col)) * 3];
}

}  // namespace

// ---- CompositImageInfo ------------------------------------------------------------------------

void CompositImageInfo::setPath(const std::string& path) {
  m_path = path;
  // Dropped before the read, so a file that fails to decode leaves no picture instead of the
  // previous one. Decoding goes into a new object and never overwrites pixels that a view still
  // shows.
  m_image.reset();
  auto image = std::make_shared<composite::RgbImage>();
  if (composite::ReadJpegFile(path, image.get()) == 0) m_image = std::move(image);
}

// Copies the alignment into the form the compositor takes. The centre is copied even when it was
// not set; readers must look at hasCenter first.
composite::Placement CompositImageInfo::placement() const {
  composite::Placement p;
  p.x = x;
  p.y = y;
  p.rotate = rotate;
  p.centerX = centerX;
  p.centerY = centerY;
  p.hasCenter = isCenterPointSet;
  return p;
}

// ---- CompositeImageView -----------------------------------------------------------------------

CompositeImageView::CompositeImageView() : ui::View(ui::Rect{0, 0, 600, 400}), m_alive(std::make_shared<bool>(true)) {
  ratioArray.assign(std::begin(kRatios), std::end(kRatios));
}

// Tasks posted by addPath may still be queued; they test this flag before they touch the view.
CompositeImageView::~CompositeImageView() { *m_alive = false; }

void CompositeImageView::setControls(ui::ComboBox* paths, ui::TextField* page, ui::ComboBox* ratios,
                                     ui::ScrollView* scroll) {
  // The pointers are stored before anything else because changeRatio, called below, needs both the
  // ratio combo and the scroll view.
  pathCombo = paths;
  pageTextField = page;
  ratioCombo = ratios;
  m_scroll = scroll;
  if (ratioCombo != nullptr) {
    ratioCombo->RemoveAllItems();
    for (const char* title : kRatioTitles) ratioCombo->AddItemWithObjectValue(title);
    ratioCombo->SelectItemAtIndex(0);
    // Called directly so that m_ratio and the layout match the selected first entry, 12.5%, which
    // makes m_ratio 0.125.
    changeRatio();
  }
}

void CompositeImageView::initPreference() {
  {
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    imagePath.clear();
  }
  if (pathCombo != nullptr) pathCombo->RemoveAllItems();
  image1.reset();
  image2.reset();
  // m_current is a bare pointer into the list just cleared, so it must not outlive that clear.
  m_current = nullptr;
  // Read once here: the preview and the written file use this method until the next call, even if
  // the preference changes meanwhile.
  m_compositeMethod = TavrinController::GetIntValuePreferenceValueOfKey("compositeMethod");
  for (bool& c : m_check) c = false;
  m_clickMode = 0;
  changePageText();
}

int32_t CompositeImageView::count() const {
  std::lock_guard<std::mutex> lock(m_pathsMutex);
  return static_cast<int32_t>(imagePath.size());
}

void CompositeImageView::addPath(const std::string& path) {
  auto info = std::make_unique<CompositImageInfo>();
  // Reading and decoding happen before the lock is taken, so a slow file does not hold up code
  // that needs the list.
  info->setPath(path);
  {
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    // The first shot becomes the base picture; its size fixes the size of the composite.
    if (imagePath.empty()) image1 = info->image();
    imagePath.push_back(std::move(info));
  }
  // The window's list and page text change on the main thread.
  std::weak_ptr<bool> alive = m_alive;
  const std::string name = FileNameOfPath(path);
  ui::PostToMain([this, alive, name] {
    auto live = alive.lock();
    if (!live || !*live) return;
    if (pathCombo != nullptr) pathCombo->AddItemWithObjectValue(name);
    changePageText();
  });
}

// Takes a snapshot of paths and placements under the lock, so composing can run for long without
// holding it.
std::vector<composite::Shot> CompositeImageView::Shots() const {
  std::lock_guard<std::mutex> lock(m_pathsMutex);
  std::vector<composite::Shot> shots;
  for (const auto& info : imagePath) shots.push_back({info->path(), info->placement()});
  return shots;
}

void CompositeImageView::start() {
  {
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    if (imagePath.empty()) return;
    // Reads the base file again, so the picture shown is what the file holds now.
    imagePath[0]->setPath(imagePath[0]->path());
    image1 = imagePath[0]->image();
    // Set here as well, so the step buttons have a shot to act on even without a path combo box.
    m_current = imagePath[0].get();
  }
  if (pathCombo != nullptr) {
    pathCombo->SelectItemAtIndex(0);
    changeImage2();
  }
  image2.reset();
  changePageText();
  Relayout();
  Redraw();
}

std::string CompositeImageView::pageText() const {
  const int selected = pathCombo != nullptr ? pathCombo->IndexOfSelectedItem() : -1;
  // Without a combo box the index is -1 and the total comes from the list, so five shots read 0/5.
  return ui::FormatText("%d/%d", {selected + 1, pathCombo != nullptr ? pathCombo->NumberOfItems() : count()});
}

void CompositeImageView::changePageText() {
  if (pageTextField != nullptr) {
    pageTextField->SetStringValue(pageText());
    pageTextField->SetNeedsDisplay();
  }
}

void CompositeImageView::changeImage2() {
  if (pathCombo == nullptr) return;
  const int page = pathCombo->IndexOfSelectedItem();
  if (page < 0) return;
  // Points 3 and 4 belong to the page being left. Points 1 and 2 lie on the base picture and stay
  // valid for every page.
  m_check[3] = m_check[4] = false;
  m_clickMode = 0;
  {
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    // The combo box is filled by posted tasks and can differ in length from the list: a name
    // posted before initPreference may be added after the list was cleared.
    if (static_cast<size_t>(page) >= imagePath.size()) return;
    m_current = imagePath[static_cast<size_t>(page)].get();
  }
  if (page > 0) {
    // A later page is decoded again each time it is selected. Page 0 is the base itself, so it
    // gets no overlay, and without image2 the mouse cannot place points 3 and 4.
    m_current->setPath(m_current->path());
    image2 = m_current->image();
  } else {
    image2.reset();
  }
  changePageText();
  Redraw();
}

void CompositeImageView::changeRatio() {
  if (ratioCombo == nullptr) return;
  const int selected = ratioCombo->IndexOfSelectedItem();
  if (selected < 0 || selected >= static_cast<int>(ratioArray.size())) return;
  m_ratio = static_cast<float>(ratioArray[static_cast<size_t>(selected)] / 100.0);
  Relayout();
  Redraw();
}

void CompositeImageView::resetPoint() {
  // The base points serve all pages, so they are given up only when the first page is selected;
  // elsewhere only the page's own points go.
  if (pathCombo != nullptr && pathCombo->IndexOfSelectedItem() == 0) m_check[1] = m_check[2] = false;
  m_clickMode = 0;
  m_check[3] = m_check[4] = false;
  if (m_current != nullptr) m_current->reset();
  Redraw();
}

void CompositeImageView::leftRotate() {
  if (m_current == nullptr) return;
  // Positive angles turn counter-clockwise, 0.1 degree a step. The pivot is the centre point if
  // one is set, else the middle of the picture.
  m_current->rotate += 0.1f;
  Redraw();
}
void CompositeImageView::rightRotate() {
  if (m_current == nullptr) return;
  m_current->rotate -= 0.1f;
  Redraw();
}
void CompositeImageView::upShift() {
  if (m_current == nullptr) return;
  // Shifts are in image pixels, not screen pixels: at 12.5% it takes 16 steps of 0.5 to move the
  // picture by one screen pixel. In the saved file a shift that is not whole is sampled
  // bilinearly.
  m_current->y += 0.5f;
  Redraw();
}
void CompositeImageView::downShift() {
  if (m_current == nullptr) return;
  m_current->y -= 0.5f;
  Redraw();
}
void CompositeImageView::leftShift() {
  if (m_current == nullptr) return;
  m_current->x -= 0.5f;
  Redraw();
}
void CompositeImageView::rightShift() {
  if (m_current == nullptr) return;
  m_current->x += 0.5f;
  Redraw();
}

void CompositeImageView::Redraw() { SetNeedsDisplay(); }

ui::Point CompositeImageView::DestinationOrigin(double w, double h) {
  // Measured against the visible area, not the document view, whose own size follows the picture.
  const ui::Size area = m_scroll != nullptr ? ui::Size{m_scroll->Frame().width, m_scroll->Frame().height} : ui::Size{Frame().width, Frame().height};
  double ox = 0;
  double oy = 0;
  const double sw = w * m_ratio;
  const double sh = h * m_ratio;
  // A 4000 x 3000 picture at 12.5% is 500 x 375; in an area of 600 x 400 its corner lands at (50,
  // 12.5). At 25% it is larger both ways and starts at (0, 0).
  composite::DestinationOrigin(sw, sh, area.width, area.height, &ox, &oy);
  return ui::Point{ox, oy};
}

void CompositeImageView::Relayout() {
  const ui::Size area = m_scroll != nullptr ? ui::Size{m_scroll->Frame().width, m_scroll->Frame().height} : ui::Size{Frame().width, Frame().height};
  double w = area.width;
  double h = area.height;
  if (image1) {
    // The view is never smaller than the visible area, so black fills the space around a small
    // picture. Only the base counts, as it bounds the composite.
    w = std::max(w, image1->width * static_cast<double>(m_ratio));
    h = std::max(h, image1->height * static_cast<double>(m_ratio));
  }
  // Rounded up so that a partly covered last pixel stays inside: 1000.25 becomes 1001.
  SetFrameSize(ui::Size{std::ceil(w), std::ceil(h)});
}

ui::Point CompositeImageView::ToImage(ui::Point v, const composite::RgbImage* image) {
  if (image == nullptr) return v;
  const ui::Point o = DestinationOrigin(image->width, image->height);
  // Undoes the origin and the zoom. With the corner at (50, 12.5) and ratio 0.125, view point
  // (175, 62.5) is image point (1000, 400).
  return ui::Point{(v.x - o.x) / m_ratio, (v.y - o.y) / m_ratio};
}

// Shifts the page so that its point 3 falls on point 1 of the base: (90, 85) onto (100, 80) gives
// x = 10, y = -5. Making point 3 the pivot keeps it there however the page is turned later.
// Callers must have checked m_current.
void CompositeImageView::PlacePoint3(ui::Point v) {
  m_point[3] = ToImage(v, image2.get());
  m_current->x = static_cast<float>(m_point[1].x - m_point[3].x);
  m_current->y = static_cast<float>(m_point[1].y - m_point[3].y);
  m_current->setCenterPoint(static_cast<float>(m_point[3].x), static_cast<float>(m_point[3].y));
  m_check[3] = true;
  m_check[4] = false;
}

void CompositeImageView::PlacePoint4(ui::Point v) {
  m_point[4] = ToImage(v, image2.get());
  m_current->rotate = static_cast<float>(AngleOf(m_point[1], m_point[2]) - AngleOf(m_point[3], m_point[4]));
  m_check[4] = true;
}

void CompositeImageView::MouseDown(const ui::MouseEvent& event) {
  const ui::Point v = event.location;
  // The first two presses mark points 1 and 2 on the base and return before m_isDrag is set, so
  // dragging them does nothing.
  if (!m_check[1]) {
    m_point[1] = ToImage(v, image1.get());
    m_check[1] = true;
    Redraw();
    return;
  }
  if (!m_check[2]) {
    m_point[2] = ToImage(v, image1.get());
    m_check[2] = true;
    m_clickMode = 0;
    Redraw();
    return;
  }
  if (!image2 || m_current == nullptr) return;  // page 1: nothing to align
  if (m_clickMode == 0) {
    PlacePoint3(v);
  } else {
    PlacePoint4(v);
  }
  m_dragMoved = m_clickMode == 0;  // which step the press began: point 3 or point 4
  m_isDrag = true;
  Redraw();
}

void CompositeImageView::MouseDragged(const ui::MouseEvent& event) {
  if (!m_isDrag || !m_check[1] || !m_check[2] || !image2 || m_current == nullptr) return;
  if (m_clickMode == 0) {
    PlacePoint3(event.location);
    // From the second move on the same drag sets point 4, so one gesture can both place and turn
    // the page.
    m_clickMode = 1;
  } else {
    PlacePoint4(event.location);
  }
  Redraw();
}

void CompositeImageView::MouseUp(const ui::MouseEvent&) {
  if (!m_isDrag) return;
  m_isDrag = false;
  // A press that began with point 3 leaves point 4 for the next press; one that began with point 4
  // returns to point 3. The start is remembered in m_dragMoved because dragging changes
  // m_clickMode.
  m_clickMode = m_dragMoved ? 1 : 0;
  Redraw();
}

void CompositeImageView::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  context.SetFillColor(ui::Color::Black());
  context.FillRect(dirty);
  if (!image1) return;
  const ui::Rect bounds = Bounds();
  // The dirty area is widened to whole pixels and cut to the view, so only what must be repainted
  // is computed.
  const double x0 = std::max(0.0, std::floor(dirty.x));
  const double y0 = std::max(0.0, std::floor(dirty.y));
  const double x1 = std::min(bounds.width, std::ceil(dirty.x + dirty.width));
  const double y1 = std::min(bounds.height, std::ceil(dirty.y + dirty.height));
  const int w = static_cast<int>(x1 - x0);
  const int h = static_cast<int>(y1 - y0);
  if (w <= 0 || h <= 0) return;
  // At least 1, as it divides below.
  const int32_t n = std::max(1, count());
  const bool pageShown = image2 && m_current != nullptr;
  float baseFraction = 0;
  float pageFraction = 0;
  if (m_compositeMethod == 1) {
    baseFraction = 1.0f;
    pageFraction = 1.0f;
  } else if (m_compositeMethod == 2) {
    // For the average, the base is dimmed to half under a page and the page weighs 1/N, 0.25 with
    // four shots. An unknown method leaves both at 0 and the preview black.
    baseFraction = pageShown ? 0.5f : 1.0f;
    pageFraction = 1.0f / static_cast<float>(n);
  }
  const ui::Point o1 = DestinationOrigin(image1->width, image1->height);
  ui::Point o2{};
  composite::Placement place;
  double cosT = 1, sinT = 0, cx = 0, cy = 0;
  if (pageShown) {
    o2 = DestinationOrigin(image2->width, image2->height);
    place = m_current->placement();
    // While the button is held the page is drawn shifted but not turned; its rotation shows again
    // on release.
    const double theta = m_isDrag ? 0.0 : static_cast<double>(place.rotate) * kCompositePi / 180.0;
    cosT = std::cos(theta);
    sinT = std::sin(theta);
    cx = place.hasCenter ? place.centerX : image2->width / 2.0;
    cy = place.hasCenter ? place.centerY : image2->height / 2.0;
  }
  // Filled with 255 so that alpha is already opaque; the loop writes only the three colours.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 255);
  for (int r = 0; r < h; ++r) {
    const double vy = y1 - r - 0.5;  // rows top first
    for (int c = 0; c < w; ++c) {
      // Sampling at pixel centres, hence the half.
      const double vx = x0 + c + 0.5;
      float d[3] = {0, 0, 0};
      if (baseFraction > 0) {
        if (const uint8_t* s = PixelUnder(*image1, (vx - o1.x) / m_ratio, (vy - o1.y) / m_ratio)) {
          for (int k = 0; k < 3; ++k) d[k] = baseFraction * s[k] / 255.0f;
        }
      }
      if (pageShown && pageFraction > 0) {
        // Works backwards from the screen pixel to the page: take off shift and pivot, turn by the
        // opposite angle, add the pivot back. Every screen pixel thus gets exactly one nearest
        // sample and no holes appear.
        const double qx = (vx - o2.x) / m_ratio - cx - place.x;
        const double qy = (vy - o2.y) / m_ratio - cy - place.y;
        const double px = cosT * qx + sinT * qy + cx;
        const double py = -sinT * qx + cosT * qy + cy;
        if (const uint8_t* s = PixelUnder(*image2, px, py)) {
          for (int k = 0; k < 3; ++k) d[k] = std::min(1.0f, d[k] + pageFraction * s[k] / 255.0f);
        }
      }
      uint8_t* out = &rgba[(static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)) * 4];
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::lround(d[k] * 255.0f));
    }
  }
  context.DrawImage(ui::Image::FromRgba(w, h, rgba.data(), w * 4), ui::Rect{x0, y0, static_cast<double>(w),
                                                                            static_cast<double>(h)});
  auto marker = [&](ui::Point centre, ui::Color fill) {
    // A fixed 9 x 9 in view units, so markers keep their size at any zoom.
    const ui::Rect r{centre.x - 4, centre.y - 4, 9, 9};
    context.SetFillColor(fill);
    context.FillEllipse(r);
    context.SetStrokeColor(ui::Color::Black());
    context.StrokeEllipse(r);
  };
  const ui::Color yellow{1, 1, 0, 0.9f};
  const ui::Color red{1, 0, 0, 0.9f};
  for (int i : {1, 2}) {
    if (m_check[i]) marker(ui::Point{o1.x + m_point[i].x * m_ratio, o1.y + m_point[i].y * m_ratio}, yellow);
  }
  if (pageShown) {
    for (int i : {3, 4}) {
      if (!m_check[i]) continue;
      // Under the page's placement: turned about the pivot, then moved.
      const double qx = m_point[i].x - cx;
      const double qy = m_point[i].y - cy;
      // The forward turn, so the sine signs are opposite to those in the sampling loop.
      const double px = cosT * qx - sinT * qy + cx + place.x;
      const double py = sinT * qx + cosT * qy + cy + place.y;
      marker(ui::Point{o2.x + px * m_ratio, o2.y + py * m_ratio}, red);
    }
  }
}

int32_t CompositeImageView::writeFileToPath(const std::string& path) {
  const std::vector<composite::Shot> shots = Shots();
  if (shots.empty()) return composite::kNoBaseImage;
  isWriteFile = true;
  // Runs to the end before returning; isWriteFile is set for just that time.
  const int32_t result = composite::WriteCompositeFile(m_compositeMethod, shots, path);
  isWriteFile = false;
  return result;
}

bool CompositeImageView::writeFile() {
  if (count() == 0 || windowsController == nullptr) return false;
  const std::string folder = windowsController->autoSaveTargetFolder();
  ui::SavePanelSpec panel;
  panel.title = ui::LocalizedString("IDS_TITLE_COMPSITE");
  panel.directory = folder;
  panel.fileName = FileNameOfPath(windowsController->defaultSaveFileName(folder, 0));
  panel.allowedExtensions = {"jpg"};
  panel.requiredExtension = "jpg";
  // A cancelled panel changes nothing: an open composite window stays in its modal run.
  ui::PanelResult chosen = ui::RunSavePanel(panel);
  if (!chosen.ok || chosen.paths.empty()) return false;
  // The name is settled before writing, so the alert below names the file actually tried.
  chosen.paths[0] = shotnames::WithRequiredExtension(chosen.paths[0], panel.requiredExtension);
  const int32_t result = writeFileToPath(chosen.paths[0]);
  if (result != 0) {
    ui::AlertSpec alert;
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_SAVE_COMPOSITE"),
                                   {FileNameOfPath(chosen.paths[0]), result});
    alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
    ui::RunAlert(alert);
    return false;
  }
  // Reached only after a successful write; a failure leaves the timer and the window as they were,
  // so the user can try again.
  if (bubleTimerWindow != nullptr) bubleTimerWindow->stopTimer();
  ui::Window* window = GetWindow();
  if (window != nullptr && window->IsVisible()) {
    // Code 0 reports a saved composite; WindowShouldClose ends the modal run with 1 instead.
    if (ui::Application* app = ui::Application::Shared()) app->StopModalWithCode(0);
    window->Close();
  }
  return true;
}

// ---- CompositeImageWindow ---------------------------------------------------------------------

CompositeImageWindow::CompositeImageWindow(WindowsController* controller)
    : CWindow(ui::Rect{200, 160, 640, 520}, ui::kTitled | ui::kClosable, controller) {
  ui::View& content = ContentView();
  auto label = [&](double x, double y, double w) {
    return static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{x, y, w, 20}, "")));
  };
  auto& scroll = content.Add<ui::ScrollView>(ui::Rect{10, 110, 620, 400});
  auto view = std::make_unique<CompositeImageView>();
  // The plain pointer is taken before ownership moves to the scroll view; the button actions use
  // it.
  m_view = view.get();
  scroll.SetDocumentView(std::move(view));
  text01 = label(10, 80, 120);
  const char* faces[6] = {"\u21ba", "\u21bb", "\u2191", "\u2193", "\u2190", "\u2192"};
  using Step = void (CompositeImageView::*)();
  // Same order as the faces above: button i shows faces[i] and calls steps[i].
  const Step steps[6] = {&CompositeImageView::leftRotate, &CompositeImageView::rightRotate,
                         &CompositeImageView::upShift,    &CompositeImageView::downShift,
                         &CompositeImageView::leftShift,  &CompositeImageView::rightShift};
  for (int i = 0; i < 6; ++i) {
    stepButton[i] = &content.Add<ContinusButton>(ui::Rect{130.0 + i * 36, 76, 32, 28}, faces[i]);
    const Step step = steps[i];
    stepButton[i]->SetAction([this, step](ui::Control&) { (m_view->*step)(); });
  }
  pathCombo = &content.Add<ui::ComboBox>(ui::Rect{10, 44, 220, 26});
  pathCombo->SetEditable(false);
  pageText = label(236, 48, 60);
  text02 = label(310, 48, 100);
  ratioCombo = &content.Add<ui::ComboBox>(ui::Rect{410, 44, 100, 26});
  ratioCombo->SetEditable(false);
  returnBtn = &content.Add<ui::Button>(ui::Rect{440, 8, 90, 30}, "");
  okBtn = &content.Add<ui::Button>(ui::Rect{540, 8, 90, 30}, "");
  pathCombo->SetAction([this](ui::Control&) { m_view->changeImage2(); });
  ratioCombo->SetAction([this](ui::Control&) { m_view->changeRatio(); });
  returnBtn->SetAction([this](ui::Control&) { m_view->resetPoint(); });
  okBtn->SetAction([this](ui::Control&) { m_view->writeFile(); });
  // Comes once all controls exist, since it fills the ratio list and lays out the view at once.
  m_view->setControls(pathCombo, pageText, ratioCombo, &scroll);
  awakeFromNib();
}

CompositeImageWindow::~CompositeImageWindow() = default;

void CompositeImageWindow::awakeFromNib() {
  text01->SetStringValue(ui::LocalizedString("IDS_STC_CMP_TUNE"));
  text02->SetStringValue(ui::LocalizedString("IDS_STC_CMP_DISPRATE"));
  returnBtn->SetTitle(ui::LocalizedString("IDS_BTN_CMP_RETURN"));
  okBtn->SetTitle(ui::LocalizedString("IDS_BTN_OK"));
  SetTitle(ui::LocalizedString("IDS_TITLE_COMPSITE"));
}

bool CompositeImageWindow::WindowShouldClose() {
  if (ui::Application* app = ui::Application::Shared()) app->StopModalWithCode(1);
  return true;
}
