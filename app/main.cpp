// Entry point of the desktop application.
#include <QApplication>
#include <QMainWindow>
#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // written files and printf keep '.' as the decimal point
  QMainWindow window;
  window.setWindowTitle("Untitled - TIRN");
  window.show();
  return app.exec();
}
