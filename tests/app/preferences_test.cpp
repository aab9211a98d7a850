// The preferences: the tree sheet and its pages, the settings they read from and write to
// "params", the scale adjustment of the scene, and pictures of the pages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <map>

#include "app/app_fixture.h"
#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "app/preference_pages.h"
#include "app/preference_sheet.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::AppFixture;

// Drives the preference dialogs as a user would and checks what they leave in the parameter store,
// in the "params" file, in the 3D view and in the scene. Since a dialog runs its own loop inside
// the command that opens it, each test queues a script first, then opens the dialog, and the
// script must close it with OK or Cancel. Scripts check the open sheet or copy its values out;
// stored entries, prompts and scene data are mostly compared after it has closed. A test that
// needs settings on disk writes them before Start().
class PreferencesTest : public AppFixture {
 protected:
  // "params" lives in the folder the program starts in, the fixture's start_folder_ (empty for
  // each test).
  PreferencesTest() { std::filesystem::current_path(dir_.path()); }
  // Runs before the members are destroyed, so the application stops while dir_ still exists.
  ~PreferencesTest() override { Stop(); }

  // A reference to the live entries, so a test sees what a sheet stored without fetching them
  // again. The map is sorted by key.
  const std::map<std::string, std::string>& Params() { return tirn::GlobalParameters()->Entries(); }

  // Runs the Preference command with the script on its sheet.
  void RunPreference(std::function<void(CTirnTreePropSheet&)> script) {
    // The script must be queued before Execute, which returns only once the sheet has closed. The
    // cast to a reference throws if another kind of dialog opens, so a script can't run on the
    // wrong one.
    dialogs_.Queue(
        [script](tirn::Dialog& dialog) { script(dynamic_cast<CTirnTreePropSheet&>(dialog)); });
    EXPECT_TRUE(frame()->Execute(tirn::kIdPreference));
  }

  // Pictures go to the folder the tests run in, which outlives the test.
  std::string Picture(const char* name) const { return (launch_ / name).string(); }

  // Initialised before the constructor body changes the current folder, so it holds the folder the
  // tests were launched from. It must stay a member initialiser for that reason.
  std::filesystem::path launch_ = std::filesystem::current_path();
  tirn::test::ScratchDir dir_{"tirn-preferences"};
  // Declared after dir_, so it is destroyed before it: members go in reverse order of declaration.
  tirn::test::CurrentDirectoryGuard restore_;
};

TEST_F(PreferencesTest, EmptyParamsShowsTheViewDefaultsAndOkWritesEveryKey) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(frame()->Query(tirn::kIdPreference).enabled());
  std::vector<std::string> pages;
  std::map<int, std::string> shown;
  RunPreference([&](CTirnTreePropSheet& sheet) {
    QTreeWidget* tree = sheet.page_tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      pages.push_back(tree->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(sheet.GetActivePage(), sheet.coordinate_page()) << "the scale page opens first";
    EXPECT_EQ(sheet.page_frame()->caption(), QStringLiteral("3D Scale Adjustment"));
    EXPECT_EQ(sheet.interface_page(), nullptr);
    // Choosing the tree item opens the page.
    tree->setCurrentItem(tree->topLevelItem(1));
    // Opening this page matters for the rest of the test: OK writes the view keys only because the
    // page has been shown. The next test covers OK without it.
    EXPECT_EQ(sheet.GetActivePage(), sheet.view_page());
    EXPECT_EQ(sheet.page_frame()->caption(), QStringLiteral("3D View"));
    for (int id : {1370, 1371, 1380, 1382, 1372, 1373, 1374})
      shown[id] = sheet.view_page()->box(id)->text().toStdString();
    EXPECT_EQ(sheet.ok_button()->text(), QStringLiteral("OK"));
    sheet.ok_button()->click();
  });
  EXPECT_EQ(dialogs_.titles(), std::vector<std::string>{"Preference"});
  EXPECT_EQ(pages, (std::vector<std::string>{"3D Scale Adjustment", "3D View"}));
  const std::map<int, std::string> defaults = {{1370, "0.1"}, {1371, "100000"}, {1380, "1.5"},
                                               {1382, "1.5"}, {1372, "0"},      {1373, "0"},
                                               {1374, "0"}};
  EXPECT_EQ(shown, defaults);
  const std::map<std::string, std::string> keys = {
      {"Bg Blue Channel", "0"}, {"Bg Green Channel", "0"}, {"Bg Red Channel", "0"},
      {"Far Plane", "100000"},  {"Line Size", "1.5"},      {"Near Plane", "0.1"},
      {"Point Size", "1.5"}};
  // Whole maps are compared, so an extra key fails the test as well as a missing or wrong one.
  EXPECT_EQ(Params(), keys);
  // OK saved the file at once, in key order.
  EXPECT_EQ(
      tirn::test::ReadFileBytes(start_folder_.File("params")),
      "Bg Blue Channel\t=\t0\nBg Green Channel\t=\t0\nBg Red Channel\t=\t0\nFar Plane\t=\t100000\n"
      "Line Size\t=\t1.5\nNear Plane\t=\t0.1\nPoint Size\t=\t1.5\n");
}

TEST_F(PreferencesTest, APageNeverShownAndCancelWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Only the scale page, which opens first, has been shown here. That the entries stay empty also
  // shows that this page stores no setting of its own.
  RunPreference([](CTirnTreePropSheet& sheet) { sheet.ok_button()->click(); });
  EXPECT_TRUE(Params().empty());
  RunPreference([](CTirnTreePropSheet& sheet) {
    ASSERT_TRUE(sheet.SetActivePage(1));
    // The edit makes the Cancel case meaningful: the page has been shown and holds a changed
    // value, yet nothing may be stored.
    sheet.view_page()->box(C3DViewProp::kIdFarPlane)->setText(QStringLiteral("5"));
    sheet.cancel_button()->click();
  });
  EXPECT_TRUE(Params().empty());
}

TEST_F(PreferencesTest, ValuesAreStoredWithSixDigitsUnclampedAndReachTheView) {
  // Written before Start() so that the program finds it. The line ends in a carriage return and a
  // newline, and the box must still show plain "0.5".
  tirn::test::WriteFileBytes(start_folder_.File("params"), "Near Plane\t=\t0.5\r\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  RunPreference([](CTirnTreePropSheet& sheet) {
    ASSERT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.view_page()->box(C3DViewProp::kIdNearPlane)->text(), QStringLiteral("0.5"));
    // Nine digits are more than the store keeps: 123456789 is rounded to six significant digits,
    // "1.23457e+08", which reads back as 123457000. The 300 below is above the usual 255 of a
    // colour channel and must be stored as typed.
    sheet.view_page()->box(C3DViewProp::kIdFarPlane)->setText(QStringLiteral("123456789"));
    sheet.view_page()->box(C3DViewProp::kIdRed)->setText(QStringLiteral("300"));
    sheet.ClickOk();
  });
  EXPECT_EQ(Params().at("Far Plane"), "1.23457e+08");
  EXPECT_EQ(Params().at("Bg Red Channel"), "300");
  EXPECT_EQ(Params().at("Near Plane"), "0.5");
  // The view rereads its settings when the sheet closes.
  EXPECT_FLOAT_EQ(frame()->view()->settings().far_plane, 123457000.0f);
  EXPECT_EQ(frame()->view()->settings().bg_red, 300);
  // A second sheet starts from the stored text, so its page holds the rounded 123457000 and not
  // the number typed before.
  RunPreference([](CTirnTreePropSheet& sheet) {
    ASSERT_TRUE(sheet.SetActivePage(1));
    EXPECT_FLOAT_EQ(sheet.view_page()->far_plane, 123457000.0f);
    sheet.ClickCancel();
  });
}

TEST_F(PreferencesTest, AdjustScalesTheSceneAtOnceAndRefusesZero) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CameraMotion& model = *tirn::GlobalModel();
  tirn::test::BuildSampleProject(model, dir_.path().string(), false);
  std::vector<Eigen::Vector3d> translations;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i)
    translations.push_back(model.GetFrame(i)->GetTranslation());
  ASSERT_FALSE(model.linker->all_tracks.empty());
  // A reference, so the coordinates read after the sheet closes are the scaled ones; the point
  // below is a copy of the old ones.
  const MatchSet& track = *model.linker->all_tracks.front();
  const Eigen::Vector3d point(track.X, track.Y, track.Z);

  RunPreference([&](CTirnTreePropSheet& sheet) {
    C3DCoordinatePage& page = *sheet.coordinate_page();
    EXPECT_EQ(page.scale_box()->text(), QStringLiteral("1"));
    page.scale_box()->setText(QStringLiteral("2"));
    page.adjust_button()->click();
    // The box returns to 1 after a factor is applied, so a repeated press can't scale twice. Were
    // the 2 still there, the next press would bring the scene to 4 times its size and the checks
    // for 2.0 would fail.
    EXPECT_EQ(page.scale_box()->text(), QStringLiteral("1"));
    page.adjust_button()->click();  // 1 changes nothing
    page.scale_box()->setText(QStringLiteral("0"));
    page.adjust_button()->click();
    EXPECT_EQ(page.scale_box()->text(), QStringLiteral("0"))
        << "the refused factor stays to be mended";
    sheet.ClickCancel();  // does not undo the adjustment
  });
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    // Compared without a tolerance, because doubling a floating-point number is exact. A factor
    // such as 1.1 would need one.
    EXPECT_EQ(model.GetFrame(i)->GetTranslation(), 2.0 * translations[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(Eigen::Vector3d(track.X, track.Y, track.Z), 2.0 * point);
  const auto messages = prompts_.Messages();
  // One message for three presses: the factors 2 and 1 pass silently and only 0 is refused.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("The scale must be a number other than 0"), std::string::npos);
}

TEST_F(PreferencesTest, TrackDisplayPageBuildsNestedTreeItemsAndChecksItsRange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The track display and SIFT pages are not in the Preference sheet; they work in any tree sheet.
  tirn::TreePropertySheet sheet(QStringLiteral("Pages"), frame());
  auto* display = new CInterfacePage;
  sheet.AddPage(display);
  sheet.AddPage(new CSIFTPage);
  dialogs_.Queue([&](tirn::Dialog&) {
    QTreeWidget* tree = sheet.page_tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Interface"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Play View"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Track"));
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("SIFT"));
    EXPECT_EQ(sheet.page_frame()->caption(), QStringLiteral("Play View"));
    // Choosing a node opens the page below it.
    tree->setCurrentItem(tree->topLevelItem(1));
    // Pages are numbered in the order they were added, so the SIFT page below the "Track" node is
    // 1.
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    ASSERT_TRUE(sheet.SetActivePage(0));
    auto* length = tirn::controls::FindControl<CEditEx>(display, CInterfacePage::kIdShowLength);
    auto* hide_invalid =
        tirn::controls::FindControl<CButtonEx>(display, CInterfacePage::kIdHideInvalid);
    ASSERT_NE(length, nullptr);
    ASSERT_NE(hide_invalid, nullptr);
    length->setText(QStringLiteral("-1"));
    // The refused OK returns with the sheet still open, so the same script can correct the length
    // and press OK again. Only the second press ends DoModal.
    sheet.ClickOk();
    EXPECT_FALSE(sheet.ended()) << "a length below 0 keeps the sheet open";
    length->setText(QStringLiteral("25"));
    hide_invalid->SetCheck(1);
    sheet.ClickOk();
  });
  EXPECT_EQ(sheet.DoModal(), tirn::kIdOk);
  EXPECT_EQ(Params().at("Track Show Length"), "25");
  EXPECT_EQ(Params().at("Hide Bad Track"), "1");
  // The box the script never ticked is stored too, as "0".
  EXPECT_EQ(Params().at("Hide Good Track"), "0");
  const auto messages = prompts_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Please enter an integer between 0 and 100000000.");
}

TEST_F(PreferencesTest, PicturesOfThePages) {
  ASSERT_NO_FATAL_FAILURE(Start());
  RunPreference([this](CTirnTreePropSheet& sheet) {
    sheet.resize(560, 380);
    sheet.show();
    // The sheet must be on the screen before it is grabbed. The short wait after the page change
    // likewise gives the new page time to paint.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QImage scale = sheet.grab().toImage();
    EXPECT_TRUE(scale.save(QString::fromStdString(Picture("preferences-3d-scale.png"))));
    ASSERT_TRUE(sheet.SetActivePage(1));
    QTest::qWait(50);
    QImage view = sheet.grab().toImage();
    EXPECT_TRUE(view.save(QString::fromStdString(Picture("preferences-3d-view.png"))));
    // The caption bar starts in its blue and the page area is the window colour.
    const QPoint caption = sheet.page_frame()->mapTo(&sheet, QPoint(0, 2));
    EXPECT_EQ(view.pixelColor(caption), QColor(0, 96, 160));
    // Guards against two pictures of the same page, as would result if the page change had not
    // been drawn.
    EXPECT_NE(scale, view);
    sheet.ClickCancel();
  });
}

}  // namespace
