// FinderImageView: the latest shot of one camera body with its AF points and histogram.
//
// The view shows the JPEG image the window controller fetched into the body's cache file
// ("finderImage.jpg"), cut by 20 points at the top and bottom, and draws over it the eleven
// AF points of the camera: the frames of all points on request, the points the camera
// reports in focus (once, in the drawing that first sees a new in-focus mask) and the point
// the user has just clicked to choose it as the camera's AF point (for one second). On
// request it draws a brightness histogram of the shown image instead of the AF frames.
//
// AF point n is bit n of the camera's AF masks: points 0-2 are the upper row, 3-7 the
// middle row, 8-10 the lower row, each row from left to right.
//
// Threads: the view is a widget and lives on the main thread. The status-polling thread
// hands it new images with postImageFile (the file is read and its histogram computed on
// the calling thread, the result shown on the main thread) and asks for the histogram
// toggle's state with postCheckHistgramButton. Everything else is main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "UiControls.h"
#include "UiImage.h"

namespace ui {
class Timer;
}

// What the view asks of its camera's window controller. The status blocks are copies of
// the blocks the polling thread keeps current, read under the controller's lock.
class FinderImageViewOwner {
 public:
  virtual ~FinderImageViewOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
  virtual SInternalInfo617 mInternalInfo617() const = 0;
  virtual SInternalInfo638 mInternalInfo638() const = 0;
  virtual bool isAFSelectEnabled() const = 0;  // an AF point may be chosen now
  // Mask with one bit set: sends that AF point to the camera when it may be chosen.
  virtual void SetAFArea(int32_t mask) = 0;
};

// The pixels of a picture as 3-byte RGB pixels, top row first, rows without padding.
struct FinderBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The pixel data of a picture for the histogram; nullopt for an empty picture.
std::optional<FinderBitmap> BitmapImageRepFromNSImage(const ui::Image& image);

// Rows at the top of the picture the histogram leaves out.
inline constexpr int kHistogramFirstRow = 27;

// Pixel counts per brightness (the truncated mean of the three bytes) over the rows from
// kHistogramFirstRow to the last; all zero for a picture that has no such row.
std::array<uint32_t, 256> FinderBrightnessCounts(const FinderBitmap& bitmap);
// The counts brought into 0..255 for drawing: count x 255 / largest count, truncated (the
// fullest bin is 255, an empty one 0); all zero when nothing was counted.
std::array<uint8_t, 256> FinderHistogramBins(const std::array<uint32_t, 256>& counts);

// Cheap structural check of a JPEG file's bytes before it is decoded: a start-of-image
// marker, marker segments whose lengths stay inside the data, a frame header with a
// non-zero size of at most 100 megapixels, at least one scan, and the end-of-image marker
// after the last scan. A truncated or damaged file fails.
bool FinderJpegLooksWhole(const uint8_t* data, size_t size);

// A shot read from a cache file, with the histogram bins of its pixels.
struct FinderShot {
  ui::Image image;
  std::array<uint8_t, 256> histogram{};
};
// Reads a JPEG cache file (at most 64 MB); nullopt when it is missing, damaged, truncated
// or cannot be decoded. Any thread.
std::optional<FinderShot> LoadFinderShot(const std::string& path);

class FinderImageView : public ui::ImageView {
 public:
  static constexpr int kAFPointCount = 11;
  static constexpr double kHighlightSeconds = 1.0;

  // The owner (the camera's window controller, not owned) may be null: then no AF point is
  // drawn or chosen. Send awakeFromNib once the view has its frame.
  FinderImageView(ui::Rect frame, FinderImageViewOwner* owner);
  ~FinderImageView() override;

  // Takes the model from the owner, loads the AF pictures and computes the AF rectangles
  // from the bounds.
  void awakeFromNib();

  // Shows the picture (an empty one: none) and recomputes the histogram from its pixels.
  void setImage(const ui::Image& image);
  // Shows a shot whose histogram is already known.
  void setShot(const FinderShot& shot);
  // Reads and shows the JPEG file. A missing, damaged or truncated file leaves the shown
  // image as it was and answers false.
  bool setImageFile(const std::string& path);
  // Any thread: reads the file on the calling thread, then shows it on the main thread if
  // the view still exists then. False, and nothing is posted, when the file cannot be read.
  // The view must exist during the call itself (the controller ends its polling thread
  // before it closes its windows).
  bool postImageFile(const std::string& path);

  // Enables the histogram toggle exactly when an image is shown.
  void checkHistgramButton();
  // Any thread: checkHistgramButton on the main thread (dropped if the view is gone then).
  void postCheckHistgramButton();

  // Actions of the two toggles (their senders): the histogram and the AF frames exclude
  // each other.
  void histgramON_OFF(ui::Control& sender);
  void AFAreaDrawON_OFF(ui::Control& sender);
  // Ends the click highlight / the in-focus mark (the timers' actions).
  void MouseUP(ui::Timer& timer);
  void GS_MarkOFF(ui::Timer& timer);

  // The number of the lowest set bit among bits 0 to 10; -1 when none is set.
  static int32_t getAFAreaIndex(int32_t mask);
  // The AF point under a point in the view's coordinates; -1 outside every point.
  int32_t AFAreaAt(ui::Point point) const;

  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
  void MouseDown(const ui::MouseEvent& event) override;

  // 2: the grey bezel; drawing to the screen then keeps 4 points free on every side.
  void setImageFrameStyle(int style);

  // Read-outs for the window controller and the tests.
  const std::array<uint8_t, 256>& histGramData() const { return histGramData_; }
  bool isDawHistgram() const { return isDawHistgram_; }
  bool isAFAreaDraw() const { return isAFAreaDraw_; }
  const ui::Rect& AFARect(int n) const { return AFARect_[static_cast<size_t>(n)]; }
  int32_t selectAFArea() const { return selectAFArea_; }
  int32_t fourcusArea() const { return m_fourcusArea; }
  bool fourcusMarkON() const { return m_FourcusMarkON; }
  bool isHighlightTimerRunning() const;

  // Outlets: the two toggles (not owned; may be null).
  ui::Button* histgramON_OFF_Btn = nullptr;
  ui::Button* afAreaON_OFF_Btn = nullptr;

 private:
  struct StatusWords {
    int32_t afAreaMode = 0;
    int32_t afFocusArea = 0;
  };
  std::optional<StatusWords> ReadStatus() const;
  // One of the two displays turned on or off; the other one goes off with its toggle.
  void ToggleDisplay(bool on, bool& shown, bool& other, ui::Button* otherToggle);
  void ShowImage(const ui::Image& image, const std::array<uint8_t, 256>& histogram);
  void drawImage(ui::DrawContext& context);
  void drawAFArea(ui::DrawContext& context, const StatusWords& status);
  void drawHistgram(ui::DrawContext& context);
  ui::Rect setUpClipping() const;
  const ui::Image& HighlightPicture(int n) const;
  const ui::Image& FramePicture(int n) const;

  FinderImageViewOwner* windowsController_;
  std::array<uint8_t, 256> histGramData_{};
  bool isDawHistgram_ = false;
  bool isAFAreaDraw_ = false;
  ui::Image AFA001, AFA101, AFA002, AFA102, AFA003, AFA103;
  std::array<ui::Rect, kAFPointCount> AFARect_{};
  int32_t m_fourcusArea = 0;
  bool m_FourcusMarkON = false;
  int32_t selectAFArea_ = -1;
  bool isZB617_ = true;  // which status block the owner's model has
  int imageFrameStyle_ = 0;
  std::shared_ptr<ui::Timer> mouseUpTimer_;
  // Work posted from other threads holds a weak reference and runs only while it lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
