/*
 * Loads the camera's finder JPEG, shows it and draws the AF points and a brightness histogram over
 * it. LoadFinderShot checks the file's markers, decodes it and computes the histogram without
 * touching a view; setImageFile shows the result at once, while postImageFile hands it to the main
 * thread. awakeFromNib has to run before drawing and clicks, since it loads the point pictures and
 * sets the rectangles that drawAFArea and AFAreaAt share. A click in MouseDown sends the chosen
 * point to the owner and highlights it until a timer calls MouseUP. DrawRect reads the owner's
 * status afresh for every drawing.
 */
#include "FinderImageView.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "UiDraw.h"
#include "UiThread.h"
#include "UiTimer.h"

// ---- Pixels and histogram ----

std::optional<FinderBitmap> BitmapImageRepFromNSImage(const ui::Image& image) {
  if (image.IsNull()) return std::nullopt;
  const ui::Size size = image.GetSize();
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  if (width <= 0 || height <= 0) return std::nullopt;
  FinderBitmap bitmap{width, height, image.RgbRows()};
  // The counting code steps through tightly packed rows of width * 3 bytes, so a buffer of another
  // length is refused: 160 x 120 must give exactly 57600 bytes.
  if (bitmap.rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return std::nullopt;
  return bitmap;
}

std::array<uint32_t, 256> FinderBrightnessCounts(const FinderBitmap& bitmap) {
  std::array<uint32_t, 256> counts{};
  // This also keeps rowBytes from being zero in the division below. Rows before kHistogramFirstRow
  // are left out of the counts.
  if (bitmap.width <= 0 || bitmap.height <= kHistogramFirstRow) return counts;
  const size_t rowBytes = static_cast<size_t>(bitmap.width) * 3;
  // A bitmap whose buffer is shorter than its size says counts only the rows it holds.
  const size_t rows = std::min(static_cast<size_t>(bitmap.height), bitmap.rgb.size() / rowBytes);
  for (size_t y = kHistogramFirstRow; y < rows; ++y) {
    const uint8_t* p = bitmap.rgb.data() + y * rowBytes;
    // Brightness is the plain mean of the three channels, rounded down; the largest sum, 765,
    // gives 255 and so stays inside the array.
    for (size_t x = 0; x < rowBytes; x += 3) ++counts[(p[x] + p[x + 1] + p[x + 2]) / 3];
  }
  return counts;
}

// Scales the counts so that the largest becomes 255, rounding down: 50 against a largest of 200
// gives 63. The product is formed in 64 bits because counts above 16843009 times 255 overflow 32.
std::array<uint8_t, 256> FinderHistogramBins(const std::array<uint32_t, 256>& counts) {
  std::array<uint8_t, 256> bins{};
  uint32_t largest = 0;
  for (uint32_t c : counts) largest = std::max(largest, c);
  // An image without counted pixels gives all-zero bins instead of a division by zero.
  if (largest == 0) return bins;
  for (size_t i = 0; i < bins.size(); ++i) bins[i] = static_cast<uint8_t>(uint64_t{counts[i]} * 255 / largest);
  return bins;
}

// ---- The cache file ----

namespace {

// The largest finder image taken. The bodies send small previews for the finder (160 x 120,
// at most VGA size); a header claiming more is refused before anything is decoded, since a
// small damaged file could otherwise claim hundreds of megabytes and seconds of decoding.
constexpr int kMaxFinderWidth = 1024;
constexpr int kMaxFinderHeight = 1024;
// Bounds the buffer ReadWholeFile allocates, since the file is read before its header can be
// checked.
constexpr long long kMaxJpegFileBytes = 64LL * 1024 * 1024;

// C4, C8 and CC lie in the same range but do not start a frame: C4 and CC define coding tables and
// C8 is reserved.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool IsRestartMarker(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// The walk of FinderJpegLooksWhole; on success the frame's size.
bool WalkJpeg(const uint8_t* d, size_t n, int* width, int* height) {
  if (d == nullptr || n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t pos = 2;
  bool frame = false, scan = false;
  for (;;) {
    // A marker: fill bytes 0xFF, then its code.
    if (pos >= n || d[pos] != 0xFF) return false;
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) return false;
    const uint8_t m = d[pos++];
    // The walk ends at the first end marker, and only a file with both a frame header and a scan
    // passes. Bytes after the marker are not looked at.
    if (m == 0xD9) return frame && scan;
    if (m == 0x01 || IsRestartMarker(m)) continue;  // no length
    if (m == 0x00 || m == 0xD8) return false;
    if (n - pos < 2) return false;
    const size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
    // The length counts its own two bytes, so less than 2 is invalid. Comparing with n - pos,
    // which cannot wrap because pos never passes n, keeps the whole segment inside the buffer.
    if (len < 2 || len > n - pos) return false;
    if (IsFrameMarker(m)) {
      // Two length bytes plus six header bytes are what the reads up to s[5] need. A second frame
      // header is refused.
      if (frame || len < 2 + 6) return false;
      const uint8_t* s = d + pos + 2;  // precision, height, width, components
      *height = (s[1] << 8) | s[2];
      *width = (s[3] << 8) | s[4];
      // The outputs are already written here, so callers may use them only after a true result.
      if (*width == 0 || *height == 0 || s[5] == 0) return false;
      if (*width > kMaxFinderWidth || *height > kMaxFinderHeight) return false;
      frame = true;
    }
    pos += len;
    // Other segments end with their length, but a scan header is followed by coded data of
    // unstated length, which has to be searched.
    if (m != 0xDA) continue;
    if (!frame) return false;
    scan = true;
    // Entropy-coded data run to the next marker that is neither a stuffed zero nor a restart.
    for (;;) {
      const void* ff = pos < n ? std::memchr(d + pos, 0xFF, n - pos) : nullptr;
      // Data that stop without another marker mean a file cut short, for example one still being
      // written.
      if (ff == nullptr) return false;
      pos = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
      size_t q = pos + 1;
      while (q < n && d[q] == 0xFF) ++q;
      if (q >= n) return false;
      // FF 00 stands for a data byte FF, and restart markers sit inside the data, so the search
      // goes on after either.
      if (d[q] == 0x00 || IsRestartMarker(d[q])) {
        pos = q + 1;
        continue;
      }
      // The outer loop expects to stand on an FF, so the position goes back one byte. Files with
      // several scans come through here once for each.
      pos = q - 1;  // the marker's last 0xFF
      break;
    }
  }
}

// The whole file, or nullopt when it cannot be read or is larger than the limit.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes;
  struct stat st {};
  // The size comes from the open file, not from the path, so it describes the file that is read.
  // Directories, pipes and empty files are refused.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxJpegFileBytes) {
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    // A short read leaves the result empty, so a partly filled buffer never reaches the marker
    // walk.
    if (std::fread(data.data(), 1, data.size(), f) == data.size()) bytes = std::move(data);
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

// Checks the marker structure only; damaged coded data inside a scan can still pass.
bool FinderJpegLooksWhole(const uint8_t* data, size_t size) {
  int width = 0, height = 0;
  return WalkJpeg(data, size, &width, &height);
}

std::optional<FinderShot> LoadFinderShot(const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  int width = 0, height = 0;
  if (!WalkJpeg(bytes->data(), bytes->size(), &width, &height)) return std::nullopt;
  FinderShot shot;
  // The decoder opens the path a second time, so it may see other contents than the bytes just
  // walked.
  shot.image = ui::Image::FromFile(path);
  // The decoded picture must be the one the header announced (the file may have changed).
  const ui::Size size = shot.image.GetSize();
  if (shot.image.IsNull() || static_cast<int>(size.width) != width || static_cast<int>(size.height) != height)
    return std::nullopt;
  // If the pixels cannot be had, the shot is still returned, without a computed histogram.
  if (std::optional<FinderBitmap> bitmap = BitmapImageRepFromNSImage(shot.image))
    shot.histogram = FinderHistogramBins(FinderBrightnessCounts(*bitmap));
  return shot;
}

// ---- The view ----

FinderImageView::FinderImageView(ui::Rect frame, FinderImageViewOwner* owner)
    : ui::ImageView(frame), windowsController_(owner) {}

FinderImageView::~FinderImageView() {
  // The timer's action refers to this view.
  if (mouseUpTimer_) mouseUpTimer_->Invalidate();
}

void FinderImageView::awakeFromNib() {
  if (windowsController_ != nullptr) isZB617_ = windowsController_->isZB617();
  selectAFArea_ = -1;
  AFA001 = ui::Image::Named("AFA001.png");
  AFA101 = ui::Image::Named("AFA101.png");
  AFA002 = ui::Image::Named("AFA002.png");
  AFA102 = ui::Image::Named("AFA102.png");
  AFA003 = ui::Image::Named("AFA003.png");
  AFA103 = ui::Image::Named("AFA103.png");

  // Computed in double precision, kept in single precision.
  auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  const ui::Rect b = Bounds();
  const double cx = f(b.width / 2 + b.x - 6), cy = f(b.height / 2 + b.y - 6);
  const double d1 = 0.16 * b.width, d2 = 0.33 * b.width, dv = 0.15 * b.height;
  // The position in this list is the point's bit number in the masks of SetAFArea and afFocusArea,
  // so the order must not change. With bounds of 240 x 160 at the origin, cx is 114, cy is 74 and
  // point 0 lies at (75.6, 98); y grows upwards.
  const ui::Point origins[kAFPointCount] = {
      {cx - d1, cy + dv}, {cx, cy + dv}, {cx + d1, cy + dv},                                  // upper row
      {cx - d2, cy - 2},  {cx - d1, cy}, {cx, cy},           {cx + d1, cy}, {cx + d2, cy - 2},  // middle row
      {cx - d1, cy - dv}, {cx, cy - dv}, {cx + d1, cy - dv}};                                 // lower row
  for (int n = 0; n < kAFPointCount; ++n) {
    // Points 3 and 7 are 3 taller, and their origins lie 2 lower to keep them level with the row.
    const double height = (n == 3 || n == 7) ? 16 : 13;
    AFARect_[static_cast<size_t>(n)] = {f(origins[n].x), f(origins[n].y), 13, height};
  }
}

const ui::Image& FinderImageView::HighlightPicture(int n) const {
  return n == 5 ? AFA001 : (n == 3 || n == 7) ? AFA003 : AFA002;
}
const ui::Image& FinderImageView::FramePicture(int n) const {
  return n == 5 ? AFA101 : (n == 3 || n == 7) ? AFA103 : AFA102;
}

// ---- Images ----

void FinderImageView::ShowImage(const ui::Image& image, const std::array<uint8_t, 256>& histogram) {
  SetImage(image);
  // Clearing the bins with a null image keeps the old picture's histogram from staying behind.
  histGramData_ = image.IsNull() ? std::array<uint8_t, 256>{} : histogram;
  SetNeedsDisplay();
}

void FinderImageView::setImage(const ui::Image& image) {
  std::array<uint8_t, 256> bins{};
  if (std::optional<FinderBitmap> bitmap = BitmapImageRepFromNSImage(image))
    bins = FinderHistogramBins(FinderBrightnessCounts(*bitmap));
  ShowImage(image, bins);
}

void FinderImageView::setShot(const FinderShot& shot) { ShowImage(shot.image, shot.histogram); }

bool FinderImageView::setImageFile(const std::string& path) {
  std::optional<FinderShot> shot = LoadFinderShot(path);
  // On failure the picture already shown stays.
  if (!shot) return false;
  setShot(*shot);
  return true;
}

// Reading and decoding run on the calling thread; only the showing is posted. A true result means
// the shot was loaded, not that it is on screen yet.
bool FinderImageView::postImageFile(const std::string& path) {
  std::optional<FinderShot> shot = LoadFinderShot(path);
  if (!shot) return false;
  // The view may be gone when the action runs; the weak pointer then fails to lock and the
  // captured this is not used. This relies on the view being destroyed on the main thread.
  ui::PostToMain([this, alive = std::weak_ptr<int>(alive_), shot = std::move(*shot)] {
    if (alive.lock()) setShot(shot);
  });
  return true;
}

void FinderImageView::checkHistgramButton() {
  if (histgramON_OFF_Btn != nullptr) histgramON_OFF_Btn->SetEnabled(!GetImage().IsNull());
}

void FinderImageView::postCheckHistgramButton() {
  ui::PostToMain([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) checkHistgramButton();
  });
}

// ---- Toggles, clicks, timers ----

void FinderImageView::ToggleDisplay(bool on, bool& shown, bool& other, ui::Button* otherToggle) {
  // The callers pass the two flags in opposite order, so switching one display either way turns
  // the other off. With the histogram shown, a click on the AF toggle clears isDawHistgram_ and
  // resets the histogram button to match.
  shown = on;
  if (other) {
    other = false;
    if (otherToggle != nullptr) otherToggle->SetIntValue(0);
  }
  SetNeedsDisplay();
}

void FinderImageView::histgramON_OFF(ui::Control& sender) {
  ToggleDisplay(sender.IntValue() != 0, isDawHistgram_, isAFAreaDraw_, afAreaON_OFF_Btn);
}

void FinderImageView::AFAreaDrawON_OFF(ui::Control& sender) {
  ToggleDisplay(sender.IntValue() != 0, isAFAreaDraw_, isDawHistgram_, histgramON_OFF_Btn);
}

void FinderImageView::MouseUP(ui::Timer& timer) {
  // Only the highlight ends here; the point sent to the owner is left as it is.
  selectAFArea_ = -1;
  timer.Invalidate();
  SetNeedsDisplay();
}

void FinderImageView::GS_MarkOFF(ui::Timer& timer) {
  m_FourcusMarkON = false;
  timer.Invalidate();
  SetNeedsDisplay();
}

// After MouseUP the pointer still holds the invalidated timer, so testing the pointer alone would
// not do.
bool FinderImageView::isHighlightTimerRunning() const { return mouseUpTimer_ && mouseUpTimer_->IsValid(); }

// Gives the lowest set bit: mask 36 has bits 2 and 5 and yields 2. A mask without a bit among the
// points yields -1.
int32_t FinderImageView::getAFAreaIndex(int32_t mask) {
  for (int32_t n = 0; n < kAFPointCount; ++n)
    if ((mask >> n) & 1) return n;
  return -1;
}

int32_t FinderImageView::AFAreaAt(ui::Point p) const {
  for (int32_t n = 0; n < kAFPointCount; ++n) {
    const ui::Rect& r = AFARect_[static_cast<size_t>(n)];
    // The right and upper edges are excluded, so a click on a border shared by two rectangles
    // would match just one.
    if (p.x >= r.x && p.x < r.MaxX() && p.y >= r.y && p.y < r.MaxY()) return n;
  }
  return -1;
}

std::optional<FinderImageView::StatusWords> FinderImageView::ReadStatus() const {
  // This result also guards drawAFArea and MouseDown, which use the owner without a null check
  // once they have a status.
  if (windowsController_ == nullptr) return std::nullopt;
  if (isZB617_) {
    const SInternalInfo617 info = windowsController_->mInternalInfo617();
    return StatusWords{info.modeSettingInfo.afAreaMode, info.afFocusArea};
  }
  const SInternalInfo638 info = windowsController_->mInternalInfo638();
  return StatusWords{info.modeSettingInfo.afAreaMode, info.afFocusArea};
}

void FinderImageView::MouseDown(const ui::MouseEvent& event) {
  const std::optional<StatusWords> status = ReadStatus();
  if (!status || status->afAreaMode != 1) return;
  const int32_t n = AFAreaAt(event.location);
  if (n < 0) return;
  selectAFArea_ = n;
  // The point goes out as a one-bit mask, so point 5 is sent as 32. selectAFArea_ is set before
  // Display so that the immediate drawing already has the highlight.
  windowsController_->SetAFArea(int32_t{1} << n);
  Display();
  // A second click within the second starts the second afresh.
  if (mouseUpTimer_) mouseUpTimer_->Invalidate();
  mouseUpTimer_ = ui::Timer::Schedule(kHighlightSeconds, false, [this](ui::Timer& t) { MouseUP(t); });
}

// ---- Drawing ----

void FinderImageView::setImageFrameStyle(int style) {
  imageFrameStyle_ = style;
  SetNeedsDisplay();
}

ui::Rect FinderImageView::setUpClipping() const {
  const ui::Rect b = Bounds();
  if (imageFrameStyle_ != 2) return b;
  // A view under 8 points wide or high gets an empty rectangle, which drawImage then skips.
  return {b.x + 4, b.y + 4, std::max(0.0, b.width - 8), std::max(0.0, b.height - 8)};
}

void FinderImageView::drawImage(ui::DrawContext& context) {
  const ui::Image image = GetImage();
  if (image.IsNull()) return;
  const ui::Rect b = Bounds();
  const ui::Size size = image.GetSize();
  // 20 points of the picture are cut off at the top and at the bottom; a picture too low
  // for that is drawn whole.
  ui::Rect src{0, 20, size.width, size.height - 40};
  if (src.height <= 0) src = {0, 0, size.width, size.height};
  // Clipping the picture drawn into the bounds to the rectangle `clip` is drawing the part
  // of the source that maps onto it.
  const ui::Rect clip = setUpClipping();
  if (clip.width <= 0 || clip.height <= 0 || b.width <= 0 || b.height <= 0) return;
  const double sx = src.width / b.width, sy = src.height / b.height;
  // For a 160 x 120 picture in 240 x 160 bounds with style 2, src is 160 x 80 from y 20, sx is
  // 0.667 and sy 0.5, so the part starts at (2.67, 22) and measures 154.67 x 76.
  const ui::Rect part{src.x + (clip.x - b.x) * sx, src.y + (clip.y - b.y) * sy, clip.width * sx, clip.height * sy};
  context.DrawImage(image, clip, part, 1.0);
}

void FinderImageView::drawAFArea(ui::DrawContext& context, const StatusWords& status) {
  const bool selectable = windowsController_->isAFSelectEnabled();
  for (int n = 0; n < kAFPointCount; ++n) {
    const ui::Rect& r = AFARect_[static_cast<size_t>(n)];
    // The clicked point's highlight replaces its frame; when selection is disabled it falls back
    // to the frame, if frames are on.
    if (n == selectAFArea_ && selectable) {
      context.DrawImage(HighlightPicture(n), r, {}, 0.8);
    } else if (isAFAreaDraw_) {
      context.DrawImage(FramePicture(n), r, {}, 0.8);
    }
  }
  // The in-focus points flash in the drawing that first sees a new mask.
  if (status.afFocusArea != m_fourcusArea) {
    // Storing the mask first means the next drawing with the same mask leaves the marks out. A
    // change to 0 is stored too, so the same point can flash again later.
    m_fourcusArea = status.afFocusArea;
    m_FourcusMarkON = true;
    if (m_fourcusArea != 0) {
      for (int n = 0; n < kAFPointCount; ++n)
        if ((m_fourcusArea >> n) & 1) context.DrawImage(HighlightPicture(n), AFARect_[static_cast<size_t>(n)], {}, 0.8);
    }
  }
}

void FinderImageView::drawHistgram(ui::DrawContext& context) {
  const ui::Rect b = Bounds();
  const double width = 0.75 * b.width, height = 0.4 * b.height;
  const double x = (b.width - width) / 2;
  context.SetFillColor({0.01f, 0.01f, 0.01f, 0.6f});
  context.FillRect({x, 0, width, height});
  context.SetFillColor({0.9f, 0.9f, 0.9f, 0.8f});
  for (size_t i = 0; i < histGramData_.size(); ++i) {
    if (histGramData_[i] == 0) continue;
    // In a 240 x 160 view the panel is 180 x 64 from x 30, so bin 128 stands at x 120 and a full
    // bin is 63.75 high. Bars are 1 wide but 0.7 apart, so they overlap without gaps.
    context.FillRect({x + static_cast<double>(i) * (width / 256), 0, 1.0, height * histGramData_[i] / 256});
  }
}

void FinderImageView::DrawRect(ui::DrawContext& context, const ui::Rect&) {
  const bool hasImage = !GetImage().IsNull();
  if (!hasImage) {
    const ui::Rect b = Bounds();
    context.SetFillColor(ui::Color::White());
    context.FillRect({b.x, b.y + 5, b.width, b.height + 5});
  }
  // The picture goes first because the overlays are painted on top of it. AF points are drawn even
  // without a picture, the histogram only with one.
  drawImage(context);
  if (const std::optional<StatusWords> status = ReadStatus()) drawAFArea(context, *status);
  if (isDawHistgram_ && hasImage) drawHistgram(context);
}
