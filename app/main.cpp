// Entry point of the desktop application.
#include <QApplication>
#include <QMainWindow>
#include <clocale>

#include "model/startup.h"
#include "tracking/tracking_services.h"

int main(int argc, char** argv) {
  // New models take their tracker and track linker from the tracking subsystem.
  tirn::InstallTrackingServices();
  // Project model, settings store ("params" in the launch directory) and lookup tables exist
  // before the application object and are released after it, "params" last.
  tirn::ProcessGlobals globals(tirn::CoreStartupSteps());
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // written files and printf keep '.' as the decimal point
  QMainWindow window;
  window.setWindowTitle("Untitled - TIRN");
  window.show();
  return app.exec();
}
