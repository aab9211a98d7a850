// File dialogs with option panels: initial options, the selection word, what the scale box
// takes, a scale that cannot be read, and the project dialog's descriptor box.
#include "app/controls/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <memory>

#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "controls_kit.h"
#include "support/scratch_dir.h"

namespace {

// Checks the option controls that the export and project dialogs add to a file dialog, and how
// their state reaches the dialog's fields. The export fixture shows a new dialog for each test in
// a scratch folder; a test changes the boxes and then calls UpdateData(true) or Confirm, after
// which the fields, the selection word and the path can be read. Filters are given as text and
// pattern pairs separated by bars and closed by a double bar.
constexpr const char* kExportFilter =
    "Camera Track File(*.txt)|*.txt|3D Studio Max (*.ms)|*.ms|Maya (*.ma)|*.ma||";
constexpr unsigned kCommandFlags = COptionFileDialog::kExplorerStyle | COptionFileDialog::kEnableSizing;

// WithGuiApplication is a base class because bases are constructed before members: the application
// must exist before dialog_, a widget, is built.
class ExportFileDialogTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  // The first argument, false, asks for a saving dialog; the project dialog test below passes true
  // and gets one that opens files.
  ExportFileDialogTest()
      : dialog_(false, QString(), QString(), kCommandFlags, QString::fromLatin1(kExportFilter)) {
    dialog_.setWindowTitle(QStringLiteral("Export Data"));
    dialog_.setDirectory(QString::fromStdString(dir_.path().string()));
    dialog_.show();
    // An EXPECT, because GoogleTest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  }
  // Confirms a new file name in the scratch folder.
  void Confirm() {
    // The scratch folder holds no such file, so no question about overwriting can come between
    // accept() and the result.
    dialog_.selectFile(QString::fromStdString(dir_.File("scene.txt")));
    dialog_.accept();
  }
  CNumericEdit* ScaleBox() const { return dialog_.scale_box(); }

  // Declared before dialog_, since the constructor uses the folder, and destroyed after it.
  tirn::test::ScratchDir dir_;
  tirn::test::ScopedPrompts prompts_;
  CExportFileDialog dialog_;
};

TEST_F(ExportFileDialogTest, OpensWithBothBoxesTickedAndScaleOne) {
  EXPECT_TRUE(dialog_.cameras_box()->isChecked());
  EXPECT_TRUE(dialog_.points_box()->isChecked());
  EXPECT_EQ(ScaleBox()->text(), "1");
  EXPECT_EQ(dialog_.cameras_box()->text(), "Camera Paramters");
  // The control id and the accessor must lead to the same widget.
  EXPECT_EQ(tirn::controls::FindControl<QCheckBox>(&dialog_, 1275), dialog_.points_box());
  EXPECT_TRUE(dialog_.grab().save(QStringLiteral("export-dialog.png")));
}

TEST_F(ExportFileDialogTest, TheChosenFileTypeNamesItsExtension) {
  const QStringList filters = dialog_.nameFilters();
  // The three pairs in kExportFilter become three name filters, in the same order as expected[]
  // below.
  ASSERT_EQ(filters.size(), 3);
  const char* expected[] = {"txt", "ms", "ma"};
  for (int i = 0; i < filters.size(); ++i) {
    dialog_.selectNameFilter(filters[i]);
    EXPECT_EQ(dialog_.GetFilterExtension().toStdString(), expected[i]) << filters[i].toStdString();
  }
  // A wildcard names no extension, so the result is empty. With several patterns, as in the last
  // case, the first one decides.
  EXPECT_EQ(tirn::controls::NameFilterExtension(QStringLiteral("All Files(*.*) (*.*)")), "");
  EXPECT_EQ(tirn::controls::NameFilterExtension(QStringLiteral("Anything (*)")), "");
  EXPECT_EQ(tirn::controls::NameFilterExtension(QStringLiteral("TIRN Project(*.tir;*.tirb) (*.tir *tirb)")),
            "tir");
}

TEST_F(ExportFileDialogTest, SelectionWordFollowsTheTwoBoxes) {
  struct Row {
    bool cameras, points;
    int word;
  };
  // Cameras count 1 and points 2, so both together give 3.
  for (const Row& row : {Row{false, false, 0}, Row{false, true, 2}, Row{true, false, 1},
                         Row{true, true, 3}}) {
    SCOPED_TRACE(row.word);
    dialog_.cameras_box()->setChecked(row.cameras);
    dialog_.points_box()->setChecked(row.points);
    // Reads the boxes into the dialog's fields before the word is checked.
    dialog_.UpdateData(true);
    EXPECT_EQ(dialog_.SelectionWord(), row.word);
  }
  Confirm();
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_EQ(dialog_.GetPathName().toStdString(), dir_.File("scene.txt"));
}

TEST_F(ExportFileDialogTest, ScaleBoxTakesWholeNumbersTypedAndFractionsPasted) {
  tirn::test::BeepCounter beeps;
  ScaleBox()->clear();
  // Of the five keys, 2 and 5 are taken, which leaves "25"; the two beeps belong to the point and
  // the minus.
  QTest::keyClicks(ScaleBox(), "2.5-x");
  EXPECT_EQ(ScaleBox()->text(), "25") << "point and minus refused, the letter dropped";
  EXPECT_EQ(beeps.count, 2);

  QGuiApplication::clipboard()->setText(QStringLiteral("0.5"));
  ScaleBox()->selectAll();
  // Pasting through the menu brings the text in whole, past the check on single keys, so a
  // fraction can get in this way.
  std::unique_ptr<QMenu> menu(ScaleBox()->createStandardContextMenu());
  QAction* paste = nullptr;
  for (QAction* action : menu->actions()) {
    // The entry's text can hold a mnemonic mark and a shortcut, so the mark is removed and just
    // the beginning compared.
    if (action->text().remove('&').startsWith(QStringLiteral("Paste"))) paste = action;
  }
  ASSERT_NE(paste, nullptr);
  ASSERT_TRUE(paste->isEnabled());
  paste->trigger();
  EXPECT_EQ(ScaleBox()->text(), "0.5");
  Confirm();
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_FLOAT_EQ(dialog_.scale, 0.5f);
  EXPECT_TRUE(prompts_.prompts.Messages().empty());
}

TEST_F(ExportFileDialogTest, UnreadableScaleShowsTheMessageKeepsTheValueAndStillAccepts) {
  dialog_.points_box()->setChecked(false);
  // setText skips the key check, which is how letters can get into the box at all.
  ScaleBox()->setText(QStringLiteral("abc"));
  Confirm();
  const auto messages = prompts_.prompts.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Please enter a number.");
  EXPECT_FLOAT_EQ(dialog_.scale, 1.0f);
  EXPECT_EQ(dialog_.points, 0) << "the boxes before the scale were read";
  EXPECT_EQ(dialog_.result(), QDialog::Accepted);
  EXPECT_EQ(dialog_.GetPathName().toStdString(), dir_.File("scene.txt"));
}

TEST(SaveFileDialog, ProjectDialogOpensWithTheDescriptorBoxTicked) {
  // This test has no fixture, so it must create the application itself before it builds a widget.
  tirn::test::GuiApplication();
  CSaveFileDialog load(true, QStringLiteral(".tirp"), QString(), kCommandFlags,
                       QStringLiteral("TIRN Project(*.tir;*.tirb)|*.tir;*tirb|All Files(*.*)|*.*||"));
  // Sets up the option controls without showing the dialog.
  load.InitOnce();
  EXPECT_TRUE(load.descriptors_box()->isChecked());
  EXPECT_EQ(load.descriptors_box()->text(), "Feature Descriptor");
  EXPECT_EQ(load.acceptMode(), QFileDialog::AcceptOpen);
  // Qt drops the leading dot of ".tirp".
  EXPECT_EQ(load.defaultSuffix(), "tirp");
  load.descriptors_box()->setChecked(false);
  load.UpdateData(true);
  EXPECT_EQ(load.descriptors, 0);
}

}  // namespace
