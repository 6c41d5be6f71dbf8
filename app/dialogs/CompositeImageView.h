// The composite image of a bulb-timer series: the shots as they arrive (CompositImageInfo),
// the view that pages through them, aligns each to the first by two points and a turn, and
// writes the composite (CompositeImageView), and its window (CompositeImageWindow).
//
// addPath runs on the camera's status-polling thread; the list of shots is guarded by a
// mutex, so count() on the main thread sees every path added before it. Everything else runs
// on the main thread. The arithmetic is CompositeCanvas.h's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CWindow.h"
#include "CompositeCanvas.h"
#include "UiView.h"

class BubleTimerWindow;
class WindowsController;

// What the composite view asks of its camera's window controller: where a composite is
// saved and the name proposed for it.
class CompositeImageOwner {
 public:
  virtual ~CompositeImageOwner() = default;
  virtual std::string autoSaveTargetFolder() const = 0;
  virtual std::string defaultSaveFileName(const std::string& folder, int32_t fileType) const = 0;
};

namespace ui {
class Button;
class ComboBox;
class ScrollView;
class TextField;
}  // namespace ui

// One shot of the composite and its placement.
class CompositImageInfo {
 public:
  // Keeps the path, drops the previous picture and reads the new one; a file that cannot be
  // read leaves no picture.
  void setPath(const std::string& path);
  const std::string& path() const { return m_path; }
  // The picture (null when the file could not be read).
  std::shared_ptr<const composite::RgbImage> image() const { return m_image; }
  void reset() { rotate = x = y = 0; }  // the centre point stays
  void setCenterPoint(float px, float py) {
    centerX = px;
    centerY = py;
    isCenterPointSet = true;
  }
  composite::Placement placement() const;

  float rotate = 0;  // degrees, counter-clockwise
  float x = 0;       // image pixels, after the rotation
  float y = 0;
  float centerX = 0;
  float centerY = 0;
  bool isCenterPointSet = false;

 private:
  std::string m_path;
  std::shared_ptr<const composite::RgbImage> m_image;
};

class CompositeImageView : public ui::View {
 public:
  CompositeImageView();
  ~CompositeImageView() override;

  void setWindowsController(CompositeImageOwner* controller) { windowsController = controller; }
  void setBubleTimerWindow(BubleTimerWindow* window) { bubleTimerWindow = window; }
  // Outlets of the window.
  void setControls(ui::ComboBox* paths, ui::TextField* page, ui::ComboBox* ratios, ui::ScrollView* scroll);

  // At each start of a series: empties the list and reads the composite method.
  void initPreference();
  // Any thread: how many shots have arrived.
  int32_t count() const;
  // Any thread (the polling thread): one more shot of the series.
  void addPath(const std::string& path);
  // Before the window runs: the first shot as the base, page 1 shown.
  void start();
  // Offers the save panel and writes the composite; a cancelled panel changes nothing, a
  // failed write is told. True when the file was written.
  bool writeFile();
  // Renders the composite to `path` at 100 %: 0 or the failure.
  int32_t writeFileToPath(const std::string& path);

  // Actions of the window's controls.
  void changeImage2();
  void changeRatio();
  void resetPoint();
  void leftRotate();
  void rightRotate();
  void upShift();
  void downShift();
  void leftShift();
  void rightShift();
  void changePageText();

  // Mouse: points 1 and 2 on the base, then 3 and 4 on each later page (with dragging).
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseDragged(const ui::MouseEvent& event) override;
  void MouseUp(const ui::MouseEvent& event) override;
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

  // What a test reads.
  float ratio() const { return m_ratio; }
  int32_t compositeMethod() const { return m_compositeMethod; }
  int32_t clickMode() const { return m_clickMode; }
  CompositImageInfo* currentImageInfo() const { return m_current; }
  std::vector<composite::Shot> Shots() const;
  bool isCheckPoint(int n) const { return m_check[n]; }
  ui::Point point(int n) const { return m_point[n]; }
  std::string pageText() const;
  // The origin of a picture of size (w, h) in the view at the current scale (Algorithm of
  // the destination rectangle), updating the view's frame as drawing does.
  ui::Point DestinationOrigin(double w, double h);

 private:
  void Relayout();
  void PlacePoint3(ui::Point v);
  void PlacePoint4(ui::Point v);
  ui::Point ToImage(ui::Point v, const composite::RgbImage* image);
  void Redraw();

  mutable std::mutex m_pathsMutex;  // guards imagePath
  std::vector<std::unique_ptr<CompositImageInfo>> imagePath;
  std::shared_ptr<const composite::RgbImage> image1;
  std::shared_ptr<const composite::RgbImage> image2;
  CompositImageInfo* m_current = nullptr;  // an entry of imagePath, not owned
  float m_ratio = 0.125f;
  bool isWriteFile = false;
  int32_t m_compositeMethod = 0;
  int32_t m_clickMode = 0;
  bool m_check[5] = {};
  ui::Point m_point[5] = {};
  bool m_isDrag = false;
  bool m_dragMoved = false;
  ui::ComboBox* pathCombo = nullptr;
  ui::TextField* pageTextField = nullptr;
  ui::ComboBox* ratioCombo = nullptr;
  ui::ScrollView* m_scroll = nullptr;
  std::vector<double> ratioArray;
  CompositeImageOwner* windowsController = nullptr;  // not owned
  BubleTimerWindow* bubleTimerWindow = nullptr;    // outlet
  std::shared_ptr<bool> m_alive;                   // posted updates check it
};

class CompositeImageWindow : public CWindow {
 public:
  explicit CompositeImageWindow(WindowsController* controller);
  ~CompositeImageWindow() override;
  void awakeFromNib();
  bool WindowShouldClose() override;  // ends the modal run with 1
  CompositeImageView& view() { return *m_view; }

  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::Button* returnBtn = nullptr;
  ui::Button* okBtn = nullptr;
  ui::ComboBox* pathCombo = nullptr;
  ui::ComboBox* ratioCombo = nullptr;
  ui::TextField* pageText = nullptr;
  ui::Button* stepButton[6] = {};  // left and right turn, up, down, left, right shift

 private:
  CompositeImageView* m_view = nullptr;
};
