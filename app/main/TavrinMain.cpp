// The program Tavrin: the application object, the application controller, and the
// simulated camera bodies that TAVRIN_SIM_BODIES names (one Z63R without it), with the
// Simulator menu that plugs and unplugs bodies while the program runs.
#include <csignal>
#include <memory>
#include <cstdio>
#include <string>

#include "IOKitStandIn.h"
#include "SimBodies.h"
#include "SimulatorMenu.h"
#include "SingleInstance.h"
#include "TavrinController.h"
#include "TavrinSettings.h"
#include "VekEISThread.h"
#include "VekEThread.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "UiTimer.h"

namespace {

volatile std::sig_atomic_t g_quitRequested = 0;

void RequestQuit(int) { g_quitRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  // On a machine that gives the program one processor the develop's thread stages pass their
  // lines through and its two-thread stages compute alone.
  VekEISThread::s_bPassThroughOnOneProcessor = true;
  VekEThread::s_bAloneOnOneProcessor = true;
  ui::Application app(argc, argv);
  ui::UserDefaults::SetStorageFile(tavrin::SettingsFile());
  ui::SetAlertTitle(tavrin::kProductName);
  // One copy for a user: a second one would open the same bodies.
  std::string lockError;
  auto instance = SingleInstanceLock::Acquire(SingleInstanceLock::RuntimeFolder(), &lockError);
  if (instance == nullptr) {
    if (lockError.empty()) {
      ui::AlertSpec alert;
      alert.message = ui::LocalizedString("IDS_ERR_ALREADY_RUNNING");
      alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
      ui::RunAlert(alert);
      return 1;
    }
    std::fprintf(stderr, "Tavrin: no single-copy lock: %s\n", lockError.c_str());
  }
  iokit::SetMainLoopPoster(ui::PostToMain);

  std::string error;
  auto bodies = camerasim::PublishBodiesFromEnvironment("Z63R:0", &error);
  if (!error.empty()) {
    std::fprintf(stderr, "Tavrin: %s: %s\n", camerasim::kSimBodiesVariable, error.c_str());
    return 2;
  }

  int code = 0;
  std::unique_ptr<SimulatorMenu> simulator;
  {
    TavrinController controller;
    controller.awakeFromNib();
    simulator = std::make_unique<SimulatorMenu>(std::move(bodies));
    // Ctrl-C and SIGTERM run the quit sequence, as the quit command does.
    std::signal(SIGINT, RequestQuit);
    std::signal(SIGTERM, RequestQuit);
    auto quitWatch = ui::Timer::Schedule(0.2, true, [&app](ui::Timer&) {
      if (g_quitRequested != 0) {
        g_quitRequested = 0;
        app.Terminate();
      }
    });
    code = app.Run();
    quitWatch->Invalidate();
  }
  simulator->UnplugAll();
  return code;
}
