// The program Tavrin: the application object, the application controller, and the
// simulated camera bodies that TAVRIN_SIM_BODIES names (one Z63R without it).
#include <cstdio>
#include <string>

#include "IOKitStandIn.h"
#include "SimBodies.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiThread.h"

int main(int argc, char** argv) {
  ui::Application app(argc, argv);
  iokit::SetMainLoopPoster(ui::PostToMain);

  std::string error;
  auto bodies = camerasim::PublishBodiesFromEnvironment("Z63R:0", &error);
  if (!error.empty()) {
    std::fprintf(stderr, "Tavrin: %s: %s\n", camerasim::kSimBodiesVariable, error.c_str());
    return 2;
  }

  int code = 0;
  {
    TavrinController controller;
    controller.awakeFromNib();
    code = app.Run();
  }
  for (auto& body : bodies) body->Remove();
  return code;
}
