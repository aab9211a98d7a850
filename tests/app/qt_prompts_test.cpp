// The application's prompts: filters in Qt's form, a worker's question asked on the GUI thread,
// and the file dialog each kind of request opens.
#include "app/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "app/controls/control_painting.h"
#include "app/controls/file_dialogs.h"
#include "support/gui_test_app.h"
#include "support/scratch_dir.h"

namespace {

// Each row is a filter of name and pattern parts split by "|", checked against the Qt text.
// Patterns split by ";" come out split by spaces, and pairs are joined with ";;". So
// "A|*.x;*.y|B|*.z||" would become "A (*.x *.y);;B (*.z)".
TEST(ConvertFileFilter, FrameworkPairsBecomeQtNameFilters) {
  struct Row {
    const char* filter;
    const char* qt;
  };
  // The rows also fix the edge cases: "*tirb" without its dot is carried over unchanged, an empty
  // filter stays empty, and a last pair without the closing "||" still counts.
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
    EXPECT_EQ(tirn::controls::ConvertFileFilter(row.filter).toStdString(), row.qt);
  }
}

// The question is asked from a second thread while this one keeps its event loop turning, so the
// box can be shown here and the timer below can answer it.
TEST(QtPrompts, AWorkersQuestionIsAskedOnTheGuiThreadAndAnswered) {
  tirn::test::GuiApplication();
  tirn::QtPrompts prompts;
  bool box_on_gui_thread = false;
  QString seen_text;
  // Presses "No" on the box as soon as it shows.
  QTimer presser;
  // Runs on the GUI thread, from whichever event loop is turning. Until a message box is the
  // active modal widget the cast gives null and the tick does nothing, so the timer may start
  // before the question is asked.
  QObject::connect(&presser, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // A widget belongs to the thread that created it, and the application object lives on the GUI
    // thread, so equal threads show that the worker did not build the box itself.
    box_on_gui_thread = box->thread() == QApplication::instance()->thread();
    seen_text = box->text();
    box->button(QMessageBox::No)->click();
  });
  presser.start(10);
  // Only this flag is shared while both threads run. The answer is a plain variable: the worker
  // writes it before setting the flag, and it is read after the join.
  std::atomic<bool> done{false};
  // Starts as something other than the expected kNo, so the check below passes only if the pressed
  // button travelled back to the worker.
  tirn::PromptAnswer answer = tirn::PromptAnswer::kOk;
  std::thread worker([&] {
    answer = prompts.ShowMessage("Really stop the process?", "TIRN", tirn::PromptButtons::kYesNo);
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // Joining is left until the flag is set. Waiting here earlier would stop event handling while
  // the worker still needs the box answered, and neither thread could go on.
  worker.join();
  EXPECT_EQ(answer, tirn::PromptAnswer::kNo);
  EXPECT_TRUE(box_on_gui_thread);
  EXPECT_EQ(seen_text, "Really stop the process?");
}

// What the dialog showed, read while it is up, and how the test answered it.
struct SeenFileDialog {
  QString title;
  // Starts as the open mode, so a later AcceptSave can only have been read from a dialog.
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QString suffix;
  QStringList filters;
  bool has_descriptor_box = false;
  bool export_dialog = false;
};

// Answers the next file dialog: with `path` (after `change` has set the options; by default the
// descriptor box is cleared) or, when empty, by cancelling it.
std::optional<tirn::FileAnswer> AskFile(const tirn::FileRequest& request, const QString& path,
                                        SeenFileDialog& seen,
                                        std::function<void(QFileDialog*)> change = nullptr) {
  tirn::QtPrompts prompts;
  QTimer presser;
  // ChooseFile does not return while its dialog is up, so the answer has to come from this timer,
  // started beforehand and fired by the dialog's own event loop.
  QObject::connect(&presser, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Stopped at the first dialog found, so a later tick cannot answer it a second time.
    presser.stop();
    seen.title = dialog->windowTitle();
    seen.mode = dialog->acceptMode();
    seen.suffix = dialog->defaultSuffix();
    seen.filters = dialog->nameFilters();
    // Takes the first check box found in the dialog, or null when there is none; its text then
    // decides whether it is the descriptor box.
    auto* box = dialog->findChild<QCheckBox*>();
    seen.has_descriptor_box = box != nullptr && box->text() == "Feature Descriptor";
    // The dynamic type tells the export dialog from a plain file dialog.
    seen.export_dialog = dynamic_cast<CExportFileDialog*>(dialog) != nullptr;
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    // A given callback replaces the default clearing, so the caller then decides the state of all
    // options.
    if (change) {
      change(dialog);
    } else if (box) {
      box->setChecked(false);
    }
    dialog->selectFile(path);
    // QFileDialog::accept is protected, so it is called by name through the meta-object. The path
    // must be selected before this.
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
    // An open dialog can refuse a path that does not exist, so an empty file is put on disk first.
    std::FILE* file = std::fopen(existing.toStdString().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  tirn::FileRequest load;
  load.filter = "TIRN Project(*.tir;*.tirb)|*.tir;*tirb|All Files(*.*)|*.*||";
  // Given with a dot; the dialog's suffix is expected without it, "tirp".
  load.default_extension = ".tirp";
  load.title = "Load Project";
  load.offer_feature_descriptor = true;
  SeenFileDialog seen;
  const std::optional<tirn::FileAnswer> chosen = AskFile(load, existing, seen);
  EXPECT_EQ(seen.title, "Load Project");
  EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
  EXPECT_EQ(seen.suffix, "tirp");
  // Two pairs give exactly two filters: the closing "||" must not add an empty third one.
  EXPECT_EQ(seen.filters, (QStringList{"TIRN Project(*.tir;*.tirb) (*.tir *tirb)",
                                       "All Files(*.*) (*.*)"}));
  EXPECT_TRUE(seen.has_descriptor_box);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, existing.toStdString());
  EXPECT_FALSE(chosen->feature_descriptor) << "the box is read back on OK";

  // Without a title the dialog keeps the platform's caption of its kind; cancel chooses nothing.
  tirn::FileRequest save;
  save.save = true;
  SeenFileDialog untitled;
  // The empty path makes AskFile cancel, after it has recorded what the dialog showed.
  EXPECT_FALSE(AskFile(save, QString(), untitled).has_value());
  EXPECT_EQ(untitled.title, "Save As");
  EXPECT_EQ(untitled.mode, QFileDialog::AcceptSave);
  EXPECT_FALSE(untitled.has_descriptor_box);
}

TEST(QtPrompts, ExportRequestsOpenTheExportDialogAndReturnItsOptions) {
  tirn::test::GuiApplication();
  tirn::test::ScratchDir dir;
  tirn::FileRequest request;
  request.save = true;
  request.filter = "Camera Track File(*.txt)|*.txt|3D Studio Max (*.ms)|*.ms|Maya (*.ma)|*.ma||";
  request.title = "Export Data";
  request.offer_export_options = true;
  SeenFileDialog seen;
  // The test does not create this file, so saving to it should raise no question about
  // overwriting.
  const QString target = QString::fromStdString(dir.File("cameras.txt"));
  const std::optional<tirn::FileAnswer> chosen =
      AskFile(request, target, seen, [](QFileDialog* dialog) {
        // Controls are looked up by the dialog's own ids, so the test does not depend on their
        // order or labels.
        tirn::controls::FindControl<QCheckBox>(dialog, CExportFileDialog::kIdCameras)
            ->setChecked(false);
        tirn::controls::FindControl<QLineEdit>(dialog, CExportFileDialog::kIdScale)
            ->setText(QStringLiteral("2"));
      });
  EXPECT_TRUE(seen.export_dialog);
  EXPECT_EQ(seen.title, "Export Data");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, target.toStdString());
  EXPECT_FALSE(chosen->export_cameras);
  EXPECT_TRUE(chosen->export_points);
  // With cameras off and points on, the two flags combine to 2.
  EXPECT_EQ(chosen->ExportSelection(), 2);
  EXPECT_DOUBLE_EQ(chosen->export_scale, 2.0);
}

TEST(RecordingPrompts, ScriptedAnswersCarryBothKindsOfOptions) {
  tirn::RecordingPrompts prompts;
  tirn::FileAnswer exported{"/tmp/scene.ma"};
  exported.export_cameras = false;
  exported.export_scale = 0.5;
  prompts.QueueFile(exported);
  // Answers are handed out in the order queued: the export answer first, then this one with the
  // descriptor off.
  prompts.QueueFile(tirn::FileAnswer{"/tmp/scene.tirb", false});
  tirn::FileRequest export_request;
  export_request.save = true;
  export_request.offer_export_options = true;
  const auto first = prompts.ChooseFile(export_request);
  tirn::FileRequest load_request;
  load_request.offer_feature_descriptor = true;
  const auto second = prompts.ChooseFile(load_request);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Only the cameras were switched off, so the points are on by default and the selection is 2, as
  // from the real dialog.
  EXPECT_EQ(first->ExportSelection(), 2);
  EXPECT_DOUBLE_EQ(first->export_scale, 0.5);
  EXPECT_FALSE(second->feature_descriptor);
  // Counted before the last call below, which finds the script used up.
  ASSERT_EQ(prompts.FileRequests().size(), 2u);
  EXPECT_TRUE(prompts.FileRequests()[0].offer_export_options);
  EXPECT_TRUE(prompts.FileRequests()[1].offer_feature_descriptor);
  EXPECT_FALSE(prompts.ChooseFile(load_request).has_value()) << "an empty script cancels";
}

}  // namespace
