// The buffer window's thumbnails: the grid, checks by click as drawn, check all, save and
// delete against a simulated body, a camera removed during the save loop, and the buttons.
#include "CBufferThumbnailView.h"
#include "SimJpeg.h"
#include "ShotTestFixture.h"
#include "UiControls.h"
#include "UiDraw.h"
#include "UiWindow.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using Thumbnails = SaveShots;

// An owner that records what the view asked.
class RecordingOwner : public BufferThumbnailOwner {
 public:
  // The answers of the owner are plain fields, so a test can change what the view is told between
  // two calls.
  bool IsCameraConnected() const override { return connected; }
  int32_t IsImageBuffer() const override { return buffered; }
  void getImage_bufferMode(int32_t n) override { saved.push_back(n); }
  void ClearImageBuffer2(int32_t n) override { cleared.push_back(n); }
  // Both ways of clearing write to the same list, so a test sees which buffers were cleared and in
  // what order, but not through which of the two calls.
  int32_t ClearImageBuffer(int32_t n) override {
    cleared.push_back(n);
    return 0;
  }
  bool connected = true;
  int32_t buffered = 0;
  std::vector<int32_t> saved, cleared;
};

// A view with its three buttons in a window, without a controller or body. The owner is declared
// before the window because the view is given its address: members are destroyed in reverse order,
// so the owner outlives the window.
struct ThumbFixture {
  explicit ThumbFixture(const std::string& jpeg) {
    apptest::App();
    window = std::make_unique<ui::Window>(ui::Rect{50, 50, 540, 400});
    view = &window->ContentView().Add<CBufferThumbnailView>(ui::Rect{0, 40, 520, 360}, &owner);
    view->allCheckBt = &window->ContentView().Add<ui::Button>(ui::Rect{0, 0, 80, 30}, "all");
    view->saveBt = &window->ContentView().Add<ui::Button>(ui::Rect{90, 0, 80, 30}, "save");
    view->deleteBt = &window->ContentView().Add<ui::Button>(ui::Rect{180, 0, 80, 30}, "delete");
    // The buttons are assigned before this call, so the view already has all three when it sets
    // itself up.
    view->awakeFromNib();
    path = jpeg;
  }
  // The slot is a position in the grid, not a buffer number; the two differ as soon as a thumbnail
  // without a picture takes no slot.
  ui::Point Centre(int slot) const {
    const ui::Rect r = view->SlotRect(slot);
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  RecordingOwner owner;
  std::unique_ptr<ui::Window> window;
  CBufferThumbnailView* view = nullptr;
  std::string path;
};

std::string WriteJpeg(const std::string& name) {
  const std::vector<uint8_t> bytes = camerasim::EncodeTestJpeg(160, 120, 80, 1);
  const std::string path = apptest::TempFolder() + "/" + name;
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ThumbnailGrid, SlotsRunInRowsOfTheViewWidth) {
  ThumbFixture f(WriteJpeg("grid.jpg"));
  // Slots are 160 wide with gaps of 10, so three of them fill the view exactly: 10 + 3 x 170 =
  // 520. Slot 2 starts at 10 + 2 x 170 = 350, and slot 3 wraps to the second row at 10 + 130 =
  // 140.
  EXPECT_EQ(f.view->Columns(), 3);
  EXPECT_EQ(f.view->SlotRect(0), (ui::Rect{10, 10, 160, 120}));
  EXPECT_EQ(f.view->SlotRect(2), (ui::Rect{350, 10, 160, 120}));
  EXPECT_EQ(f.view->SlotRect(3), (ui::Rect{10, 140, 160, 120}));
  // Seven pictures in three columns need a third row for the last one, which makes the frame grow
  // past its first height of 360.
  for (int i = 0; i < 7; ++i) f.view->setImagePath(f.path, i);
  EXPECT_EQ(f.view->Frame().height, 400);  // three rows: 3 x 130 + 10
  EXPECT_TRUE(f.view->allCheckBt->IsEnabled());
  EXPECT_FALSE(f.view->saveBt->IsEnabled());
  // A narrow view keeps one column.
  f.view->SetFrameSize({100, 400});
  // A width of 100 is less than one slot, so dividing by the slot width alone would give 0
  // columns.
  EXPECT_EQ(f.view->Columns(), 1);
}

TEST(ThumbnailGrid, ClicksReachTheShotDrawnUnderThem) {
  ThumbFixture f(WriteJpeg("click.jpg"));
  f.view->setImagePath(f.path, 0);
  f.view->setImagePath(apptest::TempFolder() + "/missing.jpg", 1);  // no picture, no slot
  f.view->setImagePath(f.path, 2);
  const auto& items = f.view->thumbnailItem();
  // The thumbnail whose file is missing stays in the list, so list positions still match the order
  // of adding; only the drawn slots close up.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[1]->IsEffective());
  // The second slot shows buffer 2's picture: a click there checks buffer 2.
  f.view->MouseDown({f.Centre(1)});
  EXPECT_TRUE(items[2]->checkStatus());
  EXPECT_FALSE(items[1]->checkStatus());
  EXPECT_TRUE(f.view->saveBt->IsEnabled());
  // Outside every slot: checks unchanged, buttons follow the checks.
  f.view->MouseDown({{515, 300}});
  // The third column ends at x = 510 and the first row at y = 130, so the click at (515, 300)
  // misses the drawn slots both ways.
  EXPECT_TRUE(items[2]->checkStatus());
  EXPECT_TRUE(f.view->deleteBt->IsEnabled());
  f.view->saveImage();
  // The owner is asked for buffer 2, the number of the shot, and not for slot 1, where it was
  // clicked.
  EXPECT_EQ(f.owner.saved, std::vector<int32_t>{2});
}

TEST(ThumbnailGrid, CheckAllDeleteAndTheRememberedButtons) {
  ThumbFixture f(WriteJpeg("delete.jpg"));
  ui::ScriptedResponder responder;
  // The responder is registered by address and is local to this test, so it has to be taken back
  // before the test returns.
  ui::SetModalResponder(&responder);
  for (int i = 0; i < 3; ++i) f.view->setImagePath(f.path, i);
  f.view->allCheck();
  EXPECT_TRUE(f.view->saveBt->IsEnabled());
  // A cancelled delete keeps everything checked.
  responder.AddAlertAnswer(ui::kAlertSecondButton);
  f.view->clearImage();
  EXPECT_TRUE(f.owner.cleared.empty());
  EXPECT_TRUE(f.view->saveBt->IsEnabled());
  EXPECT_TRUE(f.view->deleteBt->IsEnabled());
  ASSERT_FALSE(responder.Alerts().empty());
  EXPECT_EQ(responder.Alerts().back().message, ui::LocalizedString("IDS_ASK_SELECTEDBUFFER_DELETE"));
  // disableButton then enableButton gives each button its state back.
  f.view->saveBt->SetEnabled(false);
  f.view->disableButton();
  EXPECT_FALSE(f.view->allCheckBt->IsEnabled());
  f.view->enableButton();
  EXPECT_TRUE(f.view->allCheckBt->IsEnabled());
  EXPECT_FALSE(f.view->saveBt->IsEnabled());
  EXPECT_TRUE(f.view->deleteBt->IsEnabled());
  // Deleting every thumbnail leaves every button disabled.
  responder.AddAlertAnswer(ui::kAlertFirstButton);
  f.view->clearImage();
  // Each checked buffer is cleared once, in ascending order.
  EXPECT_EQ(f.owner.cleared, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(f.view->thumbnailItem().empty());
  EXPECT_FALSE(f.view->allCheckBt->IsEnabled());
  EXPECT_FALSE(f.view->saveBt->IsEnabled());
  EXPECT_FALSE(f.view->deleteBt->IsEnabled());
  ui::SetModalResponder(nullptr);
}

// Buffer mode against a body: thumbnails of kept shots, save and delete.
TEST_F(Thumbnails, CheckSaveAndDeleteReachTheBody) {
  auto wc = Plug(Model::Z41R, 1, 1);
  CameraBody& body = *bodies_.back();
  for (int i = 0; i < 4; ++i) Shoot(*wc, body, 2);
  CBufferThumbnailView* view = wc->bufferThumbnailView();
  ASSERT_NE(view, nullptr);
  // Thumbnails arrive while the main loop runs, so the test waits for all four before it uses
  // slots and indexes that depend on them.
  ASSERT_TRUE(Until([&] { return view->thumbnailItem().size() == 4; }));
  EXPECT_TRUE(wc->bufferWindow()->IsVisible());
  // All four shots have pictures, so here slot and buffer number agree: these clicks, 5 pixels
  // inside the slots, check buffers 0 and 3.
  view->MouseDown({{view->SlotRect(0).x + 5, view->SlotRect(0).y + 5}});
  view->MouseDown({{view->SlotRect(3).x + 5, view->SlotRect(3).y + 5}});
  fs::create_directories(apptest::ScreenshotFolder());
  view->Display();
  EXPECT_TRUE(wc->bufferWindow()->SaveSnapshotPng(apptest::ScreenshotFolder() + "/buffer_window.png"));
  // The save opens one panel for each checked shot, in buffer order, so the first answer goes to
  // buffer 0 and the second to buffer 3.
  responder_.AddPanelAnswer({true, {(folder_ / "first.jpg").string()}});
  responder_.AddPanelAnswer({true, {(folder_ / "fourth.jpg").string()}});
  view->saveBt->PerformClick();
  EXPECT_EQ(ReadAll(folder_ / "first.jpg"), body.FileBytes(0, 2, 0));
  EXPECT_EQ(ReadAll(folder_ / "fourth.jpg"), body.FileBytes(3, 2, 0));
  EXPECT_EQ(body.ImageBufferFlags(), 0xFu) << "saved shots stay in the camera";
  // Saving leaves the checks in place, so the delete that follows acts on the same two shots
  // without new clicks.
  EXPECT_TRUE(view->thumbnailItem()[0]->checkStatus());
  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  view->deleteBt->PerformClick();
  // One bit stands for each buffer: 0xF without bit 0 (0x1) and bit 3 (0x8) leaves 0x6, buffers 1
  // and 2.
  EXPECT_EQ(body.ImageBufferFlags(), 0x6u);
  ASSERT_EQ(view->thumbnailItem().size(), 2u);
  // The remaining shots keep their buffer numbers: the first thumbnail is now buffer 1, not 0.
  EXPECT_EQ(view->thumbnailItem()[0]->getBufferNumber(), 1);
  EXPECT_EQ(wc->IsImageBuffer(), 0x6);
}

// A responder whose first save panel sees the camera leave, then is cancelled.
class RemovingResponder : public ui::ScriptedResponder {
 public:
  explicit RemovingResponder(CameraBody& body) : body_(body) {}
  ui::PanelResult AnswerSavePanel(const ui::SavePanelSpec& panel) override {
    ++panels;
    body_.Remove();
    // The condition is never true, so this pumps events for the full 0.3 s while the save loop is
    // still inside its panel.
    ui::WaitWhilePumping([] { return false; }, 0.3);  // the removal is handled meanwhile
    return ScriptedResponder::AnswerSavePanel(panel);
  }
  int panels = 0;

 private:
  CameraBody& body_;
};

TEST_F(Thumbnails, ACameraRemovedDuringTheSaveLoopStopsIt) {
  auto wc = Plug(Model::Z63R, 1, 1);
  CameraBody& body = *bodies_.back();
  for (int i = 0; i < 3; ++i) Shoot(*wc, body, 2);
  CBufferThumbnailView* view = wc->bufferThumbnailView();
  ASSERT_TRUE(Until([&] { return view->thumbnailItem().size() == 3; }));
  view->allCheck();
  RemovingResponder removing(body);
  ui::SetModalResponder(&removing);
  std::weak_ptr<WindowsController> weak = wc;
  wc.reset();  // the removal may let the controller go: the save holds it
  view->saveBt->PerformClick();
  ui::SetModalResponder(&responder_);
  // Three shots were checked, so a loop that went on after the removal would have opened three
  // panels.
  EXPECT_EQ(removing.panels, 1);
  EXPECT_EQ(body.ImageBufferFlags(), 0x7u) << "no shot lost";
  // Either ending is accepted: the controller is already gone, or something still holds it and it
  // knows that its camera has left.
  if (auto live = weak.lock()) {
    EXPECT_FALSE(live->IsCameraConnected());
  }
  ui::PumpEvents(0.1);
}

}  // namespace
