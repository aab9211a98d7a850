// The Qt application of a GUI test executable: created on first use, kept for the whole run.
#pragma once

#include <QApplication>
#include <QSurfaceFormat>
#include <clocale>

namespace tirn::test {

// GUI tests call this before making any widget. The application object lives until the process
// ends; destroying it between tests would take the display connection with it.
inline QApplication& GuiApplication() {
  static QApplication* app = [] {
    static int argc = 1;
    static char name[] = "tirn-gui-test";
    static char* argv[] = {name, nullptr};
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    auto* created = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return created;
  }();
  return *app;
}

// A fixture base that makes the application before the fixture's own widget members.
struct WithGuiApplication {
  WithGuiApplication() { GuiApplication(); }
};

}  // namespace tirn::test
