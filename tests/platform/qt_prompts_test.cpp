// The application's prompts: filters in Qt's form, and a worker's question asked on the GUI thread.
#include "platform/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "support/gui_test_app.h"

namespace {

TEST(ConvertFileFilter, FrameworkPairsBecomeQtNameFilters) {
  struct Row {
    const char* filter;
    const char* qt;
  };
  const Row rows[] = {
      {"Text Files(*.txt)|*.txt||", "Text Files(*.txt) (*.txt)"},
      {"TIRN Project(*.tir;*.tirb)|*.tir;*tirb|TIRN Binary Project(*.tirb)|*.tirb|All Files(*.*)|*.*||",
       "TIRN Project(*.tir;*.tirb) (*.tir *tirb);;TIRN Binary Project(*.tirb) (*.tirb);;"
       "All Files(*.*) (*.*)"},
      {"", ""},
      {"Unclosed|*.x", "Unclosed (*.x)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter);
    EXPECT_EQ(tirn::ConvertFileFilter(row.filter).toStdString(), row.qt);
  }
}

TEST(QtPrompts, AWorkersQuestionIsAskedOnTheGuiThreadAndAnswered) {
  tirn::test::GuiApplication();
  tirn::QtPrompts prompts;
  bool box_on_gui_thread = false;
  QString seen_text;
  // Presses "No" on the box as soon as it shows.
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    box_on_gui_thread = box->thread() == QApplication::instance()->thread();
    seen_text = box->text();
    box->button(QMessageBox::No)->click();
  });
  presser.start(10);
  std::atomic<bool> done{false};
  tirn::PromptAnswer answer = tirn::PromptAnswer::kOk;
  std::thread worker([&] {
    answer = prompts.ShowMessage("Really stop the process?", "TIRN", tirn::PromptButtons::kYesNo);
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(answer, tirn::PromptAnswer::kNo);
  EXPECT_TRUE(box_on_gui_thread);
  EXPECT_EQ(seen_text, "Really stop the process?");
}

}  // namespace
