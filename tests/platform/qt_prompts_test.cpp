// The application's prompts: filters in Qt's form, and a worker's question asked on the GUI thread.
#include "platform/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "support/gui_test_app.h"
#include "support/scratch_dir.h"

namespace {

// Checks the prompts against live Qt dialogs, apart from the filter conversion, which is a plain
// string call. A modal dialog holds up its caller until it is answered, so the box and file dialog
// tests start a repeating timer beforehand. Its slot runs while the dialog is up, finds it as the
// active modal widget, records what it shows and answers it. The expectations then compare the
// record and the returned answer.
TEST(ConvertFileFilter, FrameworkPairsBecomeQtNameFilters) {
  struct Row {
    const char* filter;
    const char* qt;
  };
  // Labels and patterns alternate between bars. The label is kept whole, its own parentheses
  // included, and the pattern follows in a new pair with semicolons turned into spaces. Patterns
  // are copied as written, so "*.tir;*tirb" gives "(*.tir *tirb)", and a last pair without closing
  // bars still counts.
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
    // The timer also ticks before the worker's box is up, so a null here is normal and the next
    // tick, 10 ms later, tries again.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    box_on_gui_thread = box->thread() == QApplication::instance()->thread();
    seen_text = box->text();
    box->button(QMessageBox::No)->click();
  });
  presser.start(10);
  // answer is a plain variable: the worker writes it before setting done, and this thread reads it
  // only after join().
  std::atomic<bool> done{false};
  tirn::PromptAnswer answer = tirn::PromptAnswer::kOk;
  // ShowMessage returns only once the box is answered, and the box needs this thread's event loop.
  // Joining straight away, without the processEvents loop below, would leave both threads waiting.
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

// What the dialog showed, read while it is up, and how the test answered it.
struct SeenFileDialog {
  QString title;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QString suffix;
  QStringList filters;
  bool has_descriptor_box = false;
};

// Answers the next file dialog: with `path` (and the descriptor box cleared) or, when empty, by
// cancelling it.
std::optional<tirn::FileAnswer> AskFile(const tirn::FileRequest& request, const QString& path,
                                        SeenFileDialog& seen) {
  tirn::QtPrompts prompts;
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Stopped before answering, so that no later tick answers a second time.
    presser.stop();
    seen.title = dialog->windowTitle();
    seen.mode = dialog->acceptMode();
    seen.suffix = dialog->defaultSuffix();
    seen.filters = dialog->nameFilters();
    auto* box = dialog->findChild<QCheckBox*>();
    seen.has_descriptor_box = box != nullptr && box->text() == "Feature Descriptor";
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    if (box) box->setChecked(false);
    dialog->selectFile(path);
    // accept() is protected in QFileDialog, so it is called by name as a slot.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  presser.start(10);
  return prompts.ChooseFile(request);
}

TEST(QtPrompts, FileDialogShowsTheRequestedTitleModeExtensionAndOptions) {
  tirn::test::GuiApplication();
  tirn::test::ScratchDir dir;
  const QString existing = QString::fromStdString((dir.path() / "scene.tir").string());
  {
    // The file has to exist, because a dialog that asks for existing files does not accept a path
    // without one.
    std::FILE* file = std::fopen(existing.toStdString().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  tirn::FileRequest load;
  load.filter = "TIRN Project(*.tir;*.tirb)|*.tir;*tirb|All Files(*.*)|*.*||";
  load.default_extension = ".sbp";
  load.title = "Load Project";
  load.offer_feature_descriptor = true;
  SeenFileDialog seen;
  const std::optional<tirn::FileAnswer> chosen = AskFile(load, existing, seen);
  EXPECT_EQ(seen.title, "Load Project");
  EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
  // The request says ".sbp"; the dialog reports its suffix without the leading dot.
  EXPECT_EQ(seen.suffix, "sbp");
  EXPECT_EQ(seen.filters, (QStringList{"TIRN Project(*.tir;*.tirb) (*.tir *tirb)",
                                       "All Files(*.*) (*.*)"}));
  EXPECT_TRUE(seen.has_descriptor_box);
  // An assertion, since the lines below dereference the answer.
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, existing.toStdString());
  EXPECT_FALSE(chosen->feature_descriptor) << "the box is read back on OK";

  // Without a title the dialog keeps the platform's caption of its kind; cancel chooses nothing.
  tirn::FileRequest save;
  save.save = true;
  SeenFileDialog untitled;
  // The empty path makes AskFile reject the dialog, which comes back as no value.
  EXPECT_FALSE(AskFile(save, QString(), untitled).has_value());
  EXPECT_EQ(untitled.title, "Save As");
  EXPECT_EQ(untitled.mode, QFileDialog::AcceptSave);
  EXPECT_FALSE(untitled.has_descriptor_box);
}

}  // namespace
