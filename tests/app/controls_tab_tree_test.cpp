// Tab strips, trees and image lists: colours sampled from grabs, tab text length and icon
// placement, the gradient through white pixels, right-click selection and strip cutting.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include "app/controls/bitmap_resources.h"
#include "app/controls/tab_controls.h"
#include "app/controls/tree_controls.h"
#include "controls_kit.h"

namespace {

using tirn::test::GuiApplication;

// Ids of the bitmaps these tests register.
constexpr int kStripBitmap = 9101;
// Bitmaps are registered under their id, so each test has its own and cannot replace the other's
// picture.
constexpr int kFramedIconBitmap = 9102;

// RGB32 has no alpha channel, so transparency seen later in a list's images comes from the mask
// colour and not from the source.
QImage SolidImage(int width, int height, const QColor& color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

TEST(TabCtrlEx, DrawModesAboveTwoAreRefused) {
  GuiApplication();
  CTabCtrlEx tabs;
  EXPECT_EQ(tabs.draw_mode(), 2u);
  // 3 is the first value refused, and a refusal has to leave the old mode in place.
  EXPECT_FALSE(tabs.SetDrawMode(3));
  EXPECT_EQ(tabs.draw_mode(), 2u);
  EXPECT_TRUE(tabs.SetDrawMode(0));
  EXPECT_EQ(tabs.draw_mode(), 0u);
}

TEST(TabCtrlEx, SelectedTabIsBlueAndOthersAreWhiteWithDarkenedBorders) {
  GuiApplication();
  CTabCtrlEx tabs;
  tabs.addTab(QStringLiteral("Camera"));
  tabs.addTab(QStringLiteral("Sequence"));
  tabs.addTab(QStringLiteral("Scene"));
  // The middle tab is selected, so it has an unselected neighbour on either side.
  tabs.setCurrentIndex(1);
  tabs.resize(tabs.sizeHint() + QSize(40, 0));
  const QImage shot = tabs.grab().toImage();
  const QRect other = tabs.ItemRect(0);
  const QRect selected = tabs.ItemRect(1);
  EXPECT_EQ(shot.pixelColor(selected.left() + 1, selected.bottom()), QColor(0, 96, 160));
  // The selected tab's border lies one pixel outside its ItemRect, while the other tabs have
  // theirs on the rectangle's own edge.
  EXPECT_EQ(shot.pixelColor(selected.left() - 1, selected.top()), QColor(23, 122, 200))
      << "selected tab's left border";
  EXPECT_EQ(shot.pixelColor(other.left() + 3, other.top() + 2), QColor(Qt::white));
  // 255 * 0.55 = 140.25, cut to 140.
  EXPECT_EQ(shot.pixelColor(other.left(), other.top() + 4), QColor(140, 140, 140))
      << "white darkened to 0.55, truncated";
  EXPECT_EQ(shot.pixelColor(other.left() + 3, other.top()), QColor(140, 140, 140));
}

TEST(TabCtrlEx, TabTextsStopAfterNinetyNineCharacters) {
  GuiApplication();
  // The strip is sized to its own hint, so a text counted at full length would change the image's
  // size as well as its pixels.
  auto shot_of = [](const QString& text) {
    CTabCtrlEx tabs;
    tabs.addTab(text);
    tabs.resize(tabs.sizeHint());
    return tabs.grab().toImage();
  };
  const QString ninety_nine(99, 'x');
  const QImage shown = shot_of(ninety_nine);
  // 120 characters against 99: equal images mean that both the size hint and the drawing stop at
  // the same place.
  EXPECT_EQ(shot_of(ninety_nine + QString(21, 'y')), shown);
  EXPECT_NE(shot_of(QString(98, 'x')), shown) << "a shorter text does look different";
}

TEST(TabCtrlEx, SelectedIconMovesDownOnlyWithFlagFour) {
  GuiApplication();
  struct Row {
    int flags;
    int drop;
  };
  for (const Row& row : {Row{0, 0}, Row{CTabCtrlEx::kIconOneLower, 1}}) {
    SCOPED_TRACE(row.flags);
    CTabCtrlEx tabs;
    tabs.SetTabFlags(row.flags);
    // QTabBar makes the first tab added the current one, so this tab is drawn as selected without
    // a further call.
    tabs.addTab(QIcon(QPixmap::fromImage(SolidImage(16, 16, Qt::red))), QStringLiteral("Track"));
    tabs.resize(tabs.sizeHint());
    const QImage shot = tabs.grab().toImage();
    const QRect item = tabs.ItemRect(0);
    int top_red = -1, left_red = -1;
    // Scans row by row from the top, so the first red pixel is the icon's upper left corner. The
    // break leaves just the inner loop; the top_red test ends the outer one.
    for (int y = 0; y < shot.height() && top_red < 0; ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        if (shot.pixelColor(x, y) == QColor(Qt::red)) {
          top_red = y;
          left_red = x;
          break;
        }
      }
    }
    EXPECT_EQ(top_red, item.top() + row.drop);
    // The flag moves the icon down only; its distance from the left edge stays 4 in both rows.
    EXPECT_EQ(left_red, item.left() + 4);
  }
}

// A window with the gradient tree and a button that can hold the focus instead.
class TreeCtrlExTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  TreeCtrlExTest() : tree_(&window_), button_(QStringLiteral("Other"), &window_) {
    window_.resize(400, 200);
    tree_.setGeometry(0, 0, 200, 120);
    button_.setGeometry(0, 150, 80, 24);
    tree_.EnableGradientBackground(true);
    window_.show();
    // A constructor cannot use ASSERT, so a window that is not exposed is recorded as a failure
    // and the test still runs.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  // Grabs the viewport, not the tree, so the tree's frame is left out and coordinates match those
  // of visualItemRect.
  QImage Shot() { return tree_.viewport()->grab().toImage(); }

  QWidget window_;
  CTreeCtrlEx tree_;
  QPushButton button_;
};

TEST_F(TreeCtrlExTest, GradientRunsWhiteToBlueAndFollowsAResize) {
  QImage shot = Shot();
  const int y = shot.height() / 2;
  EXPECT_EQ(shot.pixelColor(0, y), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, y), QColor(160, 213, 250));
  const int old_right = shot.width() - 1;

  tree_.resize(320, 120);
  shot = Shot();
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, y), QColor(160, 213, 250));
  // The old last column is now inside the wider view. Had the gradient kept its first width, this
  // column would still show the end colour.
  EXPECT_NE(shot.pixelColor(old_right, y), QColor(160, 213, 250)) << "stretched to the new width";

  // The gradient is still enabled from the fixture, so this checks which of the two wins when both
  // are on.
  tree_.EnableSolidBackground(true);
  QPalette colors = tree_.palette();
  colors.setColor(QPalette::Base, QColor(10, 20, 30));
  tree_.setPalette(colors);
  EXPECT_EQ(Shot().pixelColor(5, y), QColor(10, 20, 30)) << "the solid switch wins";
}

TEST_F(TreeCtrlExTest, WhitePixelsOfItemIconsShowTheGradient) {
  // A white icon with a black frame, on a magenta mask colour.
  QImage icon = SolidImage(16, 16, Qt::white);
  // The temporary painter is destroyed at the end of this statement, so painting is finished
  // before the image is registered.
  QPainter(&icon).fillRect(QRect(0, 0, 16, 1), Qt::black);
  tirn::controls::RegisterBitmapResource(kFramedIconBitmap, icon);
  CTCImageList images;
  // No pixel of the icon has the mask colour, so the white ones stay opaque in the list; the
  // gradient can show there only through what the tree does when drawing.
  ASSERT_TRUE(images.CreateFromBitmap(kFramedIconBitmap, QColor(255, 0, 255)));
  // Taken before the item exists, to give the plain gradient at each point for comparison.
  const QImage blank = Shot();
  tree_.SetImageList(images);
  tree_.InsertItemEx(QStringLiteral("Project"), 7, 0, 0, nullptr, true);
  const QImage shot = Shot();
  // Below the icon's black top line lie its white pixels.
  bool found = false;
  for (int y = 0; y + 8 < shot.height() && !found; ++y) {
    for (int x = 0; x + 8 < shot.width() && !found; ++x) {
      // Black at both ends of a 16 pixel span identifies the icon's top line, so the test need not
      // know where the tree places icons.
      if (shot.pixelColor(x, y) == QColor(Qt::black) &&
          shot.pixelColor(x + 15, y) == QColor(Qt::black)) {
        found = true;
        EXPECT_EQ(shot.pixelColor(x + 8, y + 8), blank.pixelColor(x + 8, y + 8));
        EXPECT_NE(shot.pixelColor(x + 8, y + 8), QColor(Qt::white));
      }
    }
  }
  // Without this check, an icon that was not drawn would skip the comparisons above and the test
  // would pass.
  EXPECT_TRUE(found) << "icon not drawn";
}

TEST_F(TreeCtrlExTest, RightClickSelectsAnItemOrNothingAndTakesTheFocus) {
  // 0 stands for no selection, which is why the items below carry data other than 0.
  EXPECT_EQ(tree_.GetSelectedItemData(), 0u) << "empty tree";
  QTreeWidgetItem* first = tree_.InsertItemEx(QStringLiteral("Sequence"), 11, -1, -1, nullptr, true);
  tree_.InsertItemEx(QStringLiteral("Cameras"), 12, -1, -1, nullptr, true);
  window_.activateWindow();
  // A widget has the focus only while its window is active, so the focus checks need this wait.
  // The button then takes the focus, to prove that the click moves it to the tree.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  button_.setFocus();
  ASSERT_FALSE(tree_.hasFocus());

  const QPoint below_items(20, tree_.viewport()->height() - 5);
  QTest::mouseClick(tree_.viewport(), Qt::RightButton, Qt::NoModifier, below_items);
  EXPECT_EQ(tree_.GetSelectedItemData(), 0u);
  EXPECT_TRUE(tree_.hasFocus());

  const QRect label = tree_.visualItemRect(first);
  QTest::mouseClick(tree_.viewport(), Qt::RightButton, Qt::NoModifier,
                    QPoint(label.left() + 5, label.center().y()));
  EXPECT_EQ(tree_.GetSelectedItemData(), 11u);
}

TEST(TreeCtrlEx, InsertPositionsFollowTheLastFlag) {
  GuiApplication();
  CTreeCtrlEx tree;
  QTreeWidgetItem* root = tree.InsertCheckItem(QStringLiteral("Project"), 1, nullptr, true);
  tree.InsertCheckItem(QStringLiteral("Sequences"), 2, root, true);
  tree.InsertCheckItem(QStringLiteral("Cameras"), 3, root, true);
  // A last argument of false inserts at the front and true at the end. Track 0 goes before
  // Sequences, then Track 1 before Track 0, which gives the reversed order checked below.
  tree.InsertItemEx(QStringLiteral("Track 0"), 4, 0, 0, root, false);
  tree.InsertItemEx(QStringLiteral("Track 1"), 5, 0, 0, root, false);
  ASSERT_EQ(root->childCount(), 4);
  EXPECT_EQ(root->child(0)->text(0), "Track 1");
  EXPECT_EQ(root->child(1)->text(0), "Track 0");
  EXPECT_EQ(root->child(2)->text(0), "Sequences");
  EXPECT_EQ(root->child(3)->text(0), "Cameras");
  EXPECT_EQ(root->checkState(0), Qt::Unchecked) << "check items show an unticked box";
  EXPECT_EQ(CTreeCtrlEx::ItemData(root->child(3)), 3u);
}

TEST(TCImageList, StripsAreCutIntoMaskedImages) {
  GuiApplication();
  // 160 x 32: five squares, each with a magenta corner pixel.
  QImage strip = SolidImage(160, 32, QColor(0, 128, 0));
  for (int i = 0; i < 5; ++i) strip.setPixelColor(i * 32, 0, QColor(255, 0, 255));
  tirn::controls::RegisterBitmapResource(kStripBitmap, strip);
  struct Row {
    const char* form;
    std::function<bool(CTCImageList&)> create;
    int count;
    QSize size;
  };
  // The count is the strip width divided by the image width, rounded down. Without a size the
  // images are squares of the strip's height: 160 / 32 = 5. A width of 50 gives 3 and leaves 10
  // columns unused, and a size of 40 gives images taller than the strip.
  const Row rows[] = {
      {"id, mask", [](CTCImageList& l) { return l.CreateFromBitmap(kStripBitmap, QColor(255, 0, 255)); }, 5, {32, 32}},
      {"id", [](CTCImageList& l) { return l.CreateFromBitmap(kStripBitmap); }, 5, {32, 32}},
      {"id, size", [](CTCImageList& l) { return l.CreateFromBitmap(kStripBitmap, 16); }, 10, {16, 16}},
      {"id, size, mask", [](CTCImageList& l) { return l.CreateFromBitmap(kStripBitmap, 40, QColor(255, 0, 255)); }, 4, {40, 40}},
      {"id, width, height", [](CTCImageList& l) { return l.CreateFromBitmap(kStripBitmap, 50, 32); }, 3, {50, 32}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form);
    CTCImageList list;
    ASSERT_TRUE(row.create(list));
    EXPECT_EQ(list.GetImageCount(), row.count);
    EXPECT_EQ(list.GetImageSize(), row.size);
    EXPECT_EQ(list.GetImage(0).size(), row.size);
  }
  CTCImageList masked;
  ASSERT_TRUE(masked.CreateFromBitmap(kStripBitmap, QColor(255, 0, 255)));
  // Image 3 starts at column 96 of the strip, where one of the magenta pixels was set; its right
  // neighbour keeps the strip's green.
  const QImage fourth = masked.GetImage(3).toImage();
  EXPECT_EQ(qAlpha(fourth.pixel(0, 0)), 0) << "mask colour is transparent";
  EXPECT_EQ(fourth.pixelColor(1, 0), QColor(0, 128, 0));

  CTCImageList missing;
  EXPECT_FALSE(missing.CreateFromBitmap(9199));
  // 160 / 200 rounds down to 0 images, which counts as failure just like an unknown id.
  EXPECT_FALSE(missing.CreateFromBitmap(kStripBitmap, 200, 32)) << "no image fits";
}

}  // namespace
