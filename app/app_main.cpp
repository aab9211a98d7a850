// Start-up order, run and shutdown of the desktop application.
#include "app/app_main.h"

#include "advanced/advanced_startup.h"
#include "model/startup.h"

namespace tirn {

std::vector<StartupStep> TirnStartupSteps(CTirnApp::Options options, CTirnApp*& app) {
  std::vector<StartupStep> steps = CoreStartupSteps();
  for (StartupStep& step : AdvancedStartupSteps()) steps.push_back(std::move(step));
  // After the core's own step of this row, so it is released first.
  steps.push_back({kRowApplication, "application object",
                   [&app, options] { app = new CTirnApp(options); },
                   [&app] {
                     delete app;
                     app = nullptr;
                   }});
  return steps;
}

int RunTirn(CTirnApp::Options options) {
  CTirnApp* app = nullptr;
  ProcessGlobals globals(TirnStartupSteps(std::move(options), app));
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

}  // namespace tirn
