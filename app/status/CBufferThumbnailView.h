// The buffer window's thumbnails of the shots kept in the camera (buffer save mode).
//
// CThumbnailItem carries one shot's picture, its camera buffer number and a check mark;
// CBufferThumbnailView lays the items out in a grid of 160 by 120 cells with 10-point
// margins (flipped: slots run from the top left), toggles checks on clicks, and drives the
// check-all, save and delete buttons. Saving and deleting are done by the camera's window
// controller, through BufferThumbnailOwner. Items without a picture take no slot and cannot
// be checked, so a click always reaches the shot drawn under it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UiImage.h"
#include "UiView.h"

namespace ui {
class Button;
}

class CThumbnailItem {
 public:
  CThumbnailItem();  // no picture, unchecked, the check-mark pictures loaded
  void setImage(const ui::Image& image);  // clears the check
  bool IsEffective() const { return !image.IsNull(); }
  void setBufferNumber(int32_t number) { bufferNumber = number; }
  int32_t getBufferNumber() const { return bufferNumber; }
  void clickCheck();
  void setCheckStatus(bool checked);
  bool checkStatus() const { return m_checkStatus; }
  // Draws the picture into the slot, the check mark at its top right and a black frame.
  void drawRect(ui::DrawContext& context, const ui::Rect& slot) const;

 private:
  ui::Image image;
  ui::Image checkOffImage;
  ui::Image checkOnImage;
  int32_t bufferNumber = 0;
  bool m_checkStatus = false;
};

// What the thumbnail view asks of the camera's window controller.
class BufferThumbnailOwner {
 public:
  virtual ~BufferThumbnailOwner() = default;
  virtual bool IsCameraConnected() const = 0;
  virtual int32_t IsImageBuffer() const = 0;
  virtual void getImage_bufferMode(int32_t bufferNumber) = 0;
  virtual void ClearImageBuffer2(int32_t bufferNumber) = 0;
  virtual int32_t ClearImageBuffer(int32_t bufferNumber) = 0;
};

class CBufferThumbnailView : public ui::View {
 public:
  static constexpr double kMargin = 10;
  static constexpr double kCellWidth = 160;
  static constexpr double kCellHeight = 120;

  CBufferThumbnailView(ui::Rect frame, BufferThumbnailOwner* owner);
  ~CBufferThumbnailView() override;

  // The list, the buttons disabled, their tool tips.
  void awakeFromNib();
  bool IsFlipped() const override { return true; }

  // Adds the thumbnail of a JPEG cache file at the end of the grid; a file that cannot be
  // read gives an item without a picture.
  void setImagePath(const std::string& path, int32_t bufferNumber);
  // Removes every thumbnail; clears the camera's whole buffer when it still holds images.
  void clearAllImage();
  void disableButton();
  void enableButton();
  void deleteImageByIndex(int index) {}

  // The buttons' actions.
  void allCheck();
  void saveImage();
  void clearImage();

  // The rectangle of slot k in the view (flipped coordinates).
  ui::Rect SlotRect(int k) const;
  int Columns() const;
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
  void MouseDown(const ui::MouseEvent& event) override;

  const std::vector<std::unique_ptr<CThumbnailItem>>& thumbnailItem() const { return m_items; }
  // The owner goes away with its camera's window controller.
  void setOwner(BufferThumbnailOwner* owner) { m_owner = owner; }

  ui::Button* allCheckBt = nullptr;
  ui::Button* saveBt = nullptr;
  ui::Button* deleteBt = nullptr;

 private:
  bool AnyChecked() const;
  void SetSaveAndDeleteFromChecks();

  BufferThumbnailOwner* m_owner;
  std::vector<std::unique_ptr<CThumbnailItem>> m_items;
  bool _isAllcheckBtEnable = false;
  bool _isSaveBtEnable = false;
  bool _isdeleteBtEnable = false;
};
