// The desktop application's run: the process-wide objects in start-up order, the application
// object at its row, its start-up and event loop, and the release in reverse order.
#pragma once

#include <vector>

#include "app/tirn_app.h"
#include "model/startup.h"

namespace tirn {

// Runs the application and returns its exit code. Needs a QApplication.
int RunTirn(CTirnApp::Options options);

// The start-up order with the application object at its row: `app` is set when it is created and
// cleared when it is deleted (which deletes the model, before "params" is written).
std::vector<StartupStep> TirnStartupSteps(CTirnApp::Options options, CTirnApp*& app);

}  // namespace tirn
