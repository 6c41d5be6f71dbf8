// CStatusBarView: the status bar at the bottom of the main window. It shows the camera
// model and the lens ("Z63R:VELMOR VL 50mm F1.4"), or the name of the file being saved.
//
// The polling thread sends the lens with every status read and the transfer sends the file
// name, both from that thread: the setters only store (under a lock) and the bar shows the
// new text when the window next displays. Drawing and the rest: main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "UiView.h"

class CStatusBarView : public ui::View {
 public:
  explicit CStatusBarView(ui::Rect frame);
  ~CStatusBarView() override;

  // Any thread: the lens for the lens-name lookup; switches the bar to camera and lens.
  void setLensKind(int32_t kind, int32_t number);
  // Any thread: the file being saved; switches the bar to it.
  void setSaveFileName(const std::string& name);
  // Any thread: the file is saved; switches the bar back to camera and lens.
  void clearSaveFileName();
  // Any thread: the camera model name shown before the lens.
  void setCameraName(const std::string& name);

  // The text the bar shows now.
  std::string Text() const;
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  mutable std::mutex m_lock;  // guards every field below
  int32_t lensKind = 0;
  int32_t lensNumber = 0;
  std::string cameraName;
  std::string saveFileName;
  bool isDrawSaveFileName = false;
};
