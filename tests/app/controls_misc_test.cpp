// Combo face, list box, image preview and scroll support.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "app/controls/combo_ex.h"
#include "app/controls/image_controls.h"
#include "app/controls/list_box_ex.h"
#include "app/controls/scroll_helper.h"
#include "controls_kit.h"
#include "image/picture.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::SendMouse;

TEST(ComboEx, FlatFaceWithAPlusGlyphAndQuietSelection) {
  tirn::test::GuiApplication();
  CComboEx combo;
  combo.addItems({QStringLiteral("SIFT"), QStringLiteral("KLT"), QStringLiteral("Hybrid")});
  combo.resize(120, 22);
  // The spy is attached after addItems, because adding the first item to an empty QComboBox moves
  // its index from -1 to 0 and emits this signal; attached earlier, it would count that change.
  QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
  combo.SelectAndRedraw(2);
  EXPECT_EQ(combo.currentIndex(), 2);
  EXPECT_EQ(changed.count(), 0) << "selecting from code tells no one";

  const QImage shot = combo.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), tirn::controls::ButtonFaceColor());
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(125, 125, 125)) << "frame";
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(222, 223, 228)) << "fill";
  // Glyph at (right - 16, top + 4): the plus crosses at its column 6, row 5.
  const QPoint glyph(120 - 16, 4);
  // The glyph starts at (104, 4), so the crossing is at (110, 9). The next two points lie on the
  // left arm and the lower arm, the last two off the plus.
  EXPECT_EQ(shot.pixelColor(glyph + QPoint(6, 5)), QColor(125, 125, 125));
  EXPECT_EQ(shot.pixelColor(glyph + QPoint(2, 5)), QColor(125, 125, 125));
  EXPECT_EQ(shot.pixelColor(glyph + QPoint(6, 9)), QColor(125, 125, 125));
  EXPECT_EQ(shot.pixelColor(glyph + QPoint(1, 1)), QColor(222, 223, 228));
  EXPECT_EQ(shot.pixelColor(glyph + QPoint(10, 5)), QColor(222, 223, 228));
}

TEST(ListBoxEx, DragSelectsRowByRowAndReadsPastTheEndAsEmpty) {
  tirn::test::GuiApplication();
  CListBoxEx list;
  list.resize(150, 80);
  list.show();
  for (const char* name : {"Frame 0", "Frame 1", "Frame 2"}) list.AddString(QString::fromLatin1(name));
  ASSERT_TRUE(list.ItemsFit());
  QWidget* rows = list.viewport();
  const int h = list.row_height();
  SendMouse(rows, QEvent::MouseButtonPress, QPoint(10, 2), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(list.GetCurSel(), -1) << "the press only captures";
  std::vector<int> seen;
  // Half-row steps touch each row. With a row height of 16, y runs 2, 10, 18, 26, 34, 42 over rows
  // 0, 0, 1, 1, 2, 2; repeats are dropped, so a skipped row or a jump back would show in the list.
  for (int y = 2; y < 3 * h; y += h / 2) {
    SendMouse(rows, QEvent::MouseMove, QPoint(10, y), Qt::NoButton, Qt::LeftButton);
    if (seen.empty() || seen.back() != list.GetCurSel()) seen.push_back(list.GetCurSel());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // The last move left row 2 selected, so the release over row 1 has to set the selection itself.
  SendMouse(rows, QEvent::MouseButtonRelease, QPoint(10, h + 2), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(list.GetSelectedText(), "Frame 1");

  // A click below the items selects the row number all the same; its text reads as empty.
  SendMouse(rows, QEvent::MouseButtonPress, QPoint(10, 5 * h + 2), Qt::LeftButton, Qt::LeftButton);
  SendMouse(rows, QEvent::MouseButtonRelease, QPoint(10, 5 * h + 2), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(list.GetCurSel(), 5);
  EXPECT_EQ(list.GetSelectedText(), "");
  // DeleteString answers the number of items left, or -1 for an index past the end. Removing row 0
  // of three leaves 2 and moves the others up.
  EXPECT_EQ(list.DeleteString(7), -1);
  EXPECT_EQ(list.DeleteString(0), 2);
  EXPECT_EQ(list.GetText(0), "Frame 1");
}

TEST(ListBoxEx, RowsStartAtTheScrollPositionOnlyWhenTheyOverflow) {
  tirn::test::GuiApplication();
  CListBoxEx list;
  // Room for five rows and 2 spare pixels: the page step below moves by those five rows, from 1 to
  // 6.
  list.resize(150, 5 * list.row_height() + 2);
  list.show();
  for (int i = 0; i < 20; ++i) list.AddString(QStringLiteral("Frame %1").arg(i));
  ASSERT_FALSE(list.ItemsFit());
  QScrollBar* bar = list.verticalScrollBar();
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(list.FirstShownRow(), 1);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(list.FirstShownRow(), 6);
  // Dragging now counts rows from the first one shown.
  SendMouse(list.viewport(), QEvent::MouseButtonPress, QPoint(5, 2), Qt::LeftButton, Qt::LeftButton);
  SendMouse(list.viewport(), QEvent::MouseButtonRelease, QPoint(5, 2), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(list.GetSelectedText(), "Frame 6");
}

TEST(ImagePreviewStatic, ImagesAreFittedAndCentred) {
  tirn::test::GuiApplication();
  tirn::test::ScratchDir dir;
  tirn::Picture picture(400, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 400; ++x) picture.SetPixelColor(x, y, {0, 0, 255, 0});  // red
  }
  const std::string wide = dir.File("wide.png");
  ASSERT_TRUE(picture.Save(wide));

  CImagePreviewStatic preview;
  preview.resize(200, 200);
  preview.SetImage(QString::fromStdString(wide));
  // The scale is the smaller of 200/400 and 200/100, so 0.5. The picture becomes 200 by 50, and
  // half of the 150 spare rows puts its top at 75.
  EXPECT_EQ(preview.ImageRect(), QRect(0, 75, 200, 50));
  QImage shot = preview.grab().toImage();
  const QColor face = tirn::controls::ButtonFaceColor();
  EXPECT_EQ(shot.pixelColor(100, 74), face);
  EXPECT_EQ(shot.pixelColor(100, 75), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(0, 124), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(199, 100), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(100, 125), face);

  preview.SetImage(QString());
  EXPECT_EQ(preview.grab().toImage(), shot) << "an empty name keeps the picture";

  preview.resize(300, 60);  // wider than the image in proportion: full height, centred
  // Height now limits the scale: 60/100 = 0.6 gives a width of 240, and (300 - 240) / 2 = 30. The
  // rectangle follows the resize without another SetImage.
  EXPECT_EQ(preview.ImageRect(), QRect(30, 0, 240, 60));

  preview.SetImage(QString::fromStdString(dir.File("missing.png")));
  EXPECT_TRUE(preview.ImageRect().isEmpty()) << "an unreadable file shows nothing";
}

// A window that scrolls its content by what the helper answers, as the inspector bar does.
class ScrollingOwner : public QWidget, public tirn::MessageReceiver {
 public:
  // The helper is held by reference and must outlive the calls made through it. With answers false
  // the owner records requests but scrolls nothing.
  explicit ScrollingOwner(CScrollHelper& helper, bool answers = true)
      : helper_(helper), answers_(answers) {}
  // The low 16 bits of wparam hold the scroll code and the bits above them a position. Both are
  // unpacked for the helper, whose result is the distance to move the content. The return value is
  // 0 on every path, so the effect shows in offset and requests.
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t) override {
    requests.push_back({message, static_cast<unsigned>(wparam & 0xFFFF)});
    if (!answers_) return 0;
    if (message == CScrollHelper::kMsgHScroll) {
      // The answer is negative when scrolling right, so offset is where the content stands: five
      // steps of one pixel give -5.
      offset.rx() += helper_.OnHScroll(wparam & 0xFFFF, static_cast<unsigned>(wparam >> 16), nullptr);
    } else if (message == CScrollHelper::kMsgVScroll) {
      offset.ry() += helper_.OnVScroll(wparam & 0xFFFF, static_cast<unsigned>(wparam >> 16), nullptr);
    }
    return 0;
  }
  std::vector<std::pair<uint32_t, unsigned>> requests;
  QPoint offset;

 private:
  CScrollHelper& helper_;
  bool answers_;
};

class ScrollHelperTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  // Has to return void for ASSERT_TRUE to compile, and a failure leaves this function but not the
  // calling test. The bars start with empty rectangles; the tests call Layout before they scroll.
  void Create(CScrollHelper& helper, QWidget& owner) {
    owner.resize(400, 300);
    ASSERT_TRUE(helper.CreateScrollBar(CScrollHelper::kStyleVertical, QRect(), &owner, 10232));
    ASSERT_TRUE(helper.CreateScrollBar(0, QRect(), &owner, 10231));
  }
};

TEST_F(ScrollHelperTest, StepsClampToTheRangeAndPageZeroMovesOneUnit) {
  CScrollHelper helper(10, 1);
  ScrollingOwner owner(helper);
  Create(helper, owner);
  helper.Layout(QRect(0, 0, 100, 300), QRect(0, 0, 100, 5));  // page 5 / 10 = 0
  EXPECT_EQ(helper.GetScrollPage(CScrollHelper::kBarVertical), 0);
  // The page is 0 units, yet a page down still moves one. The answer is in pixels, 10 to the unit,
  // while the position below counts units.
  EXPECT_EQ(helper.OnVScroll(CScrollHelper::kPageDown, 0, nullptr), -10);
  EXPECT_EQ(helper.GetScrollPos(CScrollHelper::kBarVertical), 1);
  EXPECT_EQ(helper.OnVScroll(CScrollHelper::kLineUp, 0, nullptr), 10);
  EXPECT_EQ(helper.OnVScroll(CScrollHelper::kLineUp, 0, nullptr), 0) << "already at the top";
  EXPECT_EQ(helper.OnVScroll(CScrollHelper::kEndScroll, 0, nullptr), 0);
}

TEST_F(ScrollHelperTest, WheelMovesTwentyUnitsOrWhatIsLeft) {
  CScrollHelper helper(1, 1);
  ScrollingOwner owner(helper);
  Create(helper, owner);
  helper.Layout(QRect(0, 0, 200, 110), QRect(0, 0, 200, 100));
  // A notch asks for 20 units, but the range is 110 - 100 = 10, so the first notch moves 10 and
  // the second nothing.
  EXPECT_EQ(helper.OnMouseWheel(0, -120, QPoint()), -10) << "only 10 pixels overflow";
  EXPECT_EQ(helper.OnMouseWheel(0, -120, QPoint()), 0);
  EXPECT_EQ(helper.OnMouseWheel(0, 120, QPoint()), 10);
  EXPECT_EQ(helper.OnMouseWheel(CScrollHelper::kWheelControl, -120, QPoint()), 0)
      << "Ctrl turns the horizontal axis, which does not scroll here";
  // The content is exactly as wide as the client; the width taken by the vertical bar does not
  // make the horizontal one appear.
  EXPECT_EQ(helper.GetBarExtent(CScrollHelper::kBarHorizontal), 0);
  EXPECT_GT(helper.GetBarExtent(CScrollHelper::kBarVertical), 0);
}

TEST_F(ScrollHelperTest, ContentThatFitsAgainHidesTheBarAndReturnsToTheStart) {
  CScrollHelper helper(1, 1);
  ScrollingOwner owner(helper);
  Create(helper, owner);
  QScrollBar* bar = helper.GetScrollBarCtrl(CScrollHelper::kBarHorizontal);
  helper.Layout(QRect(0, 0, 300, 400), QRect(0, 0, 200, 100));
  EXPECT_FALSE(bar->isHidden());
  const int extent = helper.GetBarExtent(CScrollHelper::kBarVertical);
  EXPECT_EQ(helper.corner_box()->geometry(),
            QRect(200 - extent, 100 - helper.GetBarExtent(CScrollHelper::kBarHorizontal), extent,
                  helper.GetBarExtent(CScrollHelper::kBarHorizontal)));
  // The user clicks the bar's arrow five times; the owner scrolls by the answers.
  for (int i = 0; i < 5; ++i) bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(owner.offset.x(), -5);
  EXPECT_EQ(bar->value(), 5);

  // A width of 320 holds the content's 300 while the height still overflows, so one bar goes and
  // the other stays. Here offset changes only in OnPrivateMessage, so Layout has to send a scroll
  // request itself to bring it from -5 to 0.
  helper.Layout(QRect(0, 0, 300, 400), QRect(0, 0, 320, 100));
  EXPECT_TRUE(bar->isHidden());
  EXPECT_EQ(owner.offset.x(), 0) << "the content is back at the left edge";
  EXPECT_EQ(helper.GetScrollPos(CScrollHelper::kBarHorizontal), 0);
  EXPECT_TRUE(helper.corner_box()->geometry().isEmpty());
}

TEST_F(ScrollHelperTest, AClientGrowingPastTheContentsEndPullsItBack) {
  CScrollHelper helper(1, 1);
  ScrollingOwner owner(helper);
  Create(helper, owner);
  helper.Layout(QRect(0, 0, 300, 100), QRect(0, 0, 200, 100));
  // This direct call moves the helper to the end, 300 - 200 = 100, without passing through the
  // owner, so offset is then set by hand to match.
  helper.OnHScroll(CScrollHelper::kRight, 0, nullptr);
  owner.offset = QPoint(-100, 0);
  // The end is now 300 - 250 = 50, so the owner is asked to move by the excess: -100 + 50 = -50.
  helper.Layout(QRect(0, 0, 300, 100), QRect(0, 0, 250, 100));
  EXPECT_EQ(helper.GetScrollPos(CScrollHelper::kBarHorizontal), 50);
  EXPECT_EQ(owner.offset.x(), -50);
}

TEST_F(ScrollHelperTest, BarsShowWhatTheOwnerAnswered) {
  CScrollHelper helper(1, 1);
  ScrollingOwner deaf(helper, false);
  Create(helper, deaf);
  helper.Layout(QRect(0, 0, 100, 400), QRect(0, 0, 100, 100));
  QScrollBar* bar = helper.GetScrollBarCtrl(CScrollHelper::kBarVertical);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_EQ(deaf.requests.size(), 1u);
  EXPECT_EQ(deaf.requests[0], (std::pair<uint32_t, unsigned>{CScrollHelper::kMsgVScroll,
                                                             CScrollHelper::kPageDown}));
  // The owner returned before calling OnVScroll, so the helper's position did not change and the
  // bar shows that instead of the page step.
  EXPECT_EQ(bar->value(), 0) << "an owner that scrolls nothing keeps the bar still";
}

}  // namespace
