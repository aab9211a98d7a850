// Modal dialogs and property sheets: OK reads the boxes back, a bad box keeps the dialog open
// or the page in front, and scripted runs stand in for the user.
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabBar>
#include <QTimer>

#include "base/prompts.h"
#include "platform/property_sheet.h"
#include "support/gui_test_app.h"

namespace {

// Runs modal dialogs and property sheets without a user and checks when typed values reach the
// variables. A test queues a script, and DoModal() hands the dialog to it in place of waiting for
// input; the script types into boxes and presses buttons. OK reads the boxes and ends the dialog
// only if every one can be read, while Cancel leaves the variables as they were. A sheet applies
// the same rule page by page: leaving a page reads it first.
class ScaleDialog : public tirn::Dialog {
 public:
  ScaleDialog() {
    setWindowTitle("Adjust the Scale of 3D Scene");
    box = new QLineEdit(this);
  }
  void DoDataExchange(tirn::DataExchange& dx) override { dx.Text(box, scale); }
  QLineEdit* box;
  double scale = 1.0;
};

// Counts the calls to OnOK(), so a test can tell pages that were applied from pages that were only
// added to the sheet.
class IntPage : public tirn::PropertyPage {
 public:
  IntPage(const QString& caption, int initial) : tirn::PropertyPage(caption), value(initial) {
    box = new QLineEdit(this);
  }
  void DoDataExchange(tirn::DataExchange& dx) override { dx.Text(box, value); }
  void OnOK() override { ++applied; }
  QLineEdit* box;
  int value;
  int applied = 0;
};

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    tirn::test::GuiApplication();
    tirn::SetPromptService(&prompts_);
    tirn::SetModalRunner(&runner_);
  }
  // Both services are global and point at members of this fixture, so they are removed before
  // those members are destroyed.
  ~DialogTest() override {
    tirn::SetModalRunner(nullptr);
    tirn::SetPromptService(nullptr);
  }

  tirn::RecordingPrompts prompts_;
  tirn::ScriptedModalRunner runner_;
};

TEST_F(DialogTest, OkWithAnUnreadableBoxKeepsTheDialogOpenUntilTheBoxIsFixed) {
  ScaleDialog dialog;
  runner_.Queue([](tirn::Dialog& d) {
    auto& scale = static_cast<ScaleDialog&>(d);
    EXPECT_EQ(scale.box->text(), "1") << "initialisation writes the value";
    scale.box->setText("two");
    // "two" cannot be read, so this press produces the one recorded prompt and the dialog stays
    // open. The second press reads "2.5" and ends it.
    scale.ClickOk();
    EXPECT_FALSE(scale.ended());
    scale.box->setText("2.5");
    scale.ClickOk();
  });
  EXPECT_EQ(dialog.DoModal(), tirn::kIdOk);
  EXPECT_EQ(dialog.scale, 2.5);
  EXPECT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_EQ(runner_.titles(), std::vector<std::string>{"Adjust the Scale of 3D Scene"});
}

TEST_F(DialogTest, CancelAndUnscriptedRunsLeaveTheValues) {
  ScaleDialog dialog;
  runner_.Queue([](tirn::Dialog& d) {
    static_cast<ScaleDialog&>(d).box->setText("3");
    d.ClickCancel();
  });
  EXPECT_EQ(dialog.DoModal(), tirn::kIdCancel);
  // An empty script queue answers as if the user had cancelled, so a forgotten script cannot hang
  // the test.
  EXPECT_EQ(dialog.DoModal(), tirn::kIdCancel);  // no script left: the user closed it
  EXPECT_EQ(dialog.scale, 1.0);
}

TEST_F(DialogTest, InteractiveRunnerEndsWithTheButtonPressed) {
  // Without a scripted runner DoModal() runs a real event loop.
  tirn::SetModalRunner(nullptr);
  ScaleDialog dialog;
  // The timer must be set before DoModal(), which does not return until the dialog ends. It fires
  // once the event loop is running and then acts as the user.
  QTimer::singleShot(0, &dialog, [&] {
    dialog.box->setText("4");
    static_cast<QDialog&>(dialog).accept();  // Enter in the dialog
  });
  EXPECT_EQ(dialog.DoModal(), tirn::kIdOk);
  EXPECT_EQ(dialog.scale, 4.0);
}

TEST_F(DialogTest, SheetKeepsAPageThatCannotBeReadAndAppliesOnlyOpenedPages) {
  tirn::PropertySheet sheet("Preference");
  IntPage first("General", 5), second("3D View", 7), third("Unopened", 9);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  runner_.Queue([&](tirn::Dialog&) {
    EXPECT_EQ(first.box->text(), "5");
    first.box->setText("oops");
    // Moving to another page reads the current one first. "oops" is no number, so the move fails
    // and page 0 stays in front.
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    sheet.tab_bar()->setCurrentIndex(1);  // clicking the tab is refused the same way
    EXPECT_EQ(sheet.tab_bar()->currentIndex(), 0);
    first.box->setText("6");
    EXPECT_TRUE(sheet.SetActivePage(1));
    second.box->setText("8");
    sheet.ClickOk();
  });
  EXPECT_EQ(sheet.DoModal(), tirn::kIdOk);
  EXPECT_EQ(first.value, 6);
  EXPECT_EQ(second.value, 8);
  EXPECT_EQ(first.applied, 1);
  EXPECT_EQ(second.applied, 1);
  EXPECT_EQ(third.applied, 0);
  // The third page was never in front, so its box was never filled and OK passes it over without
  // reading or applying it.
  EXPECT_FALSE(third.initialised());
  // One prompt for each refused move: the call to SetActivePage() and the change through the tab
  // bar.
  EXPECT_EQ(prompts_.Messages().size(), 2u);
}

TEST_F(DialogTest, ReturningToAPageWritesItsValuesAgain) {
  tirn::PropertySheet sheet("Sheet");
  IntPage first("A", 1), second("B", 2);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  runner_.Queue([&](tirn::Dialog&) {
    ASSERT_TRUE(sheet.SetActivePage(1));
    // The box still shows 1 at this point. Coming back to the page writes the variable to the box
    // again, so 42 appears and the old text cannot overwrite it.
    first.value = 42;  // changed behind the page's back, e.g. by another page
    ASSERT_TRUE(sheet.SetActivePage(0));
    EXPECT_EQ(first.box->text(), "42");
    sheet.ClickCancel();
  });
  EXPECT_EQ(sheet.DoModal(), tirn::kIdCancel);
  EXPECT_EQ(first.applied, 0);
}

}  // namespace
