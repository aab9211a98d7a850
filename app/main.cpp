// Entry point of the desktop application.
#include <QApplication>
#include <QSurfaceFormat>
#include <clocale>

#include "app/app_main.h"
#include "solve/solve_services.h"
#include "tracking/tracking_services.h"
#include "views/tirn_view.h"

int main(int argc, char** argv) {
  // New models take their tracker and track linker from the tracking subsystem.
  tirn::InstallTrackingServices();
  // ... and their camera solver from the solve subsystem.
  tirn::InstallSolveServices();
  // Before the application object: every GL context shares the format of the view.
  CTirnView::LimitSoftwareRasterThreads();
  QSurfaceFormat::setDefaultFormat(CTirnView::SurfaceFormat());
  QApplication qt(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // written files and printf keep '.' as the decimal point
  CTirnApp::Options options;
  options.arguments = QApplication::arguments();
  return tirn::RunTirn(std::move(options));
}
