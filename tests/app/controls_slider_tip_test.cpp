// Frame slider, balloon tip and image tool bar: what the slider reports to its parent, where the
// balloon stands and how it is framed, and the tool bar's three image strips.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QToolButton>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"
#include "app/controls/control_tip.h"
#include "app/controls/slider_ctrl.h"
#include "app/controls/tool_bar_ex.h"
#include "controls_kit.h"

namespace {

using tirn::test::SendMouse;

constexpr int kFrameSliderId = 23423;

// Base classes are built before members, so the application setup comes before the widgets below,
// which Qt requires.
class SliderCtrlExTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  SliderCtrlExTest() : slider_(&window_) {
    tirn::controls::SetControlId(&slider_, kFrameSliderId);
    slider_.setGeometry(0, 0, 200, 20);
  }
  // Positions the slider sent to its parent, in order.
  std::vector<intptr_t> Sent() const {
    // Collects everything logged since the log was last cleared, so later checks in one test
    // include the earlier positions. The id check is repeated on each call.
    std::vector<intptr_t> positions;
    for (const auto& m : window_.Messages(tirn::kMsgSliderMoved)) {
      EXPECT_EQ(m.wparam, static_cast<uintptr_t>(kFrameSliderId));
      positions.push_back(m.lparam);
    }
    return positions;
  }
  void Press(QPoint at) {
    SendMouse(&slider_, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  }
  void Release(QPoint at) {
    SendMouse(&slider_, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  // Declared before the slider because it is the slider's parent. Members are destroyed in
  // reverse, so the slider detaches itself before the window would delete its children.
  tirn::test::MessageWindow window_;
  CSliderCtrlEx slider_;
};

TEST_F(SliderCtrlExTest, ChannelClicksStepByTheLineSizeAndClampOnlyWhenReporting) {
  slider_.SetRange(0, 50);
  slider_.SetPos(60);
  EXPECT_EQ(slider_.GetPos(), 60) << "SetPos does not clamp";
  EXPECT_GT(slider_.ThumbRect().left(), slider_.ChannelRect().right())
      << "the thumb stands beyond the channel's end";
  // A press left of the thumb steps back by one, 60 - 1 = 59, and the reported value is then
  // limited to 50.
  Press(QPoint(5, 12));
  Release(QPoint(5, 12));
  EXPECT_EQ(Sent(), (std::vector<intptr_t>{50})) << "59 clamped to the maximum";

  slider_.SetPos(25);
  const QRect thumb = slider_.ThumbRect();
  ASSERT_EQ(thumb.top(), 4);
  // With the press level with the thumb's centre there is no direction to step in, so 25 is
  // reported unchanged. The next press has no release and still yields 26: channel clicks report
  // on the press.
  Press(QPoint(thumb.center().x(), thumb.bottom() + 1));  // in the channel band, below the thumb
  Release(QPoint(thumb.center().x(), thumb.bottom() + 1));
  Press(QPoint(thumb.right() + 5, 12));
  Press(QPoint(thumb.center().x(), 40));  // outside the band: nothing
  EXPECT_EQ(Sent(), (std::vector<intptr_t>{50, 25, 26}));
}

TEST_F(SliderCtrlExTest, DraggingPastEitherEndReportsTheBounds) {
  struct Row {
    int minimum, maximum, start, drop_x;
    intptr_t sent;
  };
  // The first two drops lie outside the 200 pixel slider and give the bounds. The third shows that
  // the left end means the minimum, 10, not 0. The last drops at mid-width, half of 0 to 50, which
  // is 25.
  const Row rows[] = {
      {0, 50, 25, -40, 0}, {0, 50, 25, 260, 50}, {10, 60, 25, 0, 10}, {0, 50, 25, 100, 25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.drop_x);
    // The window is shared by all rows, so old messages must go before the count of exactly one is
    // checked. Press, move and release together send one message, and the two setters add none.
    window_.log.clear();
    slider_.SetRange(row.minimum, row.maximum);
    slider_.SetPos(row.start);
    // Read after SetPos, since the thumb's place depends on the range and position just set.
    const QPoint grip = slider_.ThumbRect().center();
    Press(grip);
    EXPECT_TRUE(slider_.dragging());
    SendMouse(&slider_, QEvent::MouseMove, QPoint(row.drop_x, grip.y()), Qt::NoButton,
              Qt::LeftButton);
    Release(QPoint(row.drop_x, grip.y()));
    EXPECT_FALSE(slider_.dragging());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent().back(), row.sent);
  }
}

TEST_F(SliderCtrlExTest, EmptyRangeKeepsTheThumbAtTheLeft) {
  // Minimum and maximum are equal, so there is no span to divide the position by. Columns 0 and 29
  // are the two sides of a thumb 30 pixels wide.
  slider_.SetRange(5, 5);
  slider_.SetPos(5);
  const QImage shot = slider_.grab().toImage();
  const int y = slider_.ThumbRect().center().y();
  EXPECT_EQ(shot.pixelColor(0, y), QColor(Qt::white)) << "thumb outline at the left edge";
  EXPECT_EQ(shot.pixelColor(29, y), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(100, 4), tirn::controls::ButtonFaceColor());
}

TEST(ControlTip, BalloonStandsWithItsTailTipOnTheCursor) {
  tirn::test::GuiApplication();
  QWidget owner;
  struct Row {
    int mode;
    int bubble_top;
  };
  for (const Row& row : {Row{CControlTip::kAboveCursor, 0}, Row{CControlTip::kBelowCursor, 17}}) {
    SCOPED_TRACE(row.mode);
    CControlTip tip;
    ASSERT_TRUE(tip.Create(&owner, row.mode));
    const QPoint cursor(600, 500);
    tip.ShowTipAt(QStringLiteral("Frame 12"), cursor);
    const QRect bubble = tip.bubble_rect();
    EXPECT_EQ(bubble.top(), row.bubble_top);
    // The 25 extra rows hold the tail, whose tip stands 8 rows from the window's edge on the
    // cursor's side. Above the cursor that is bubble height + 25 - 8 = bubble height + 17; below
    // it, simply 8.
    EXPECT_EQ(tip.height(), bubble.height() + 25);
    EXPECT_EQ(tip.width(), bubble.width());
    const QPoint tail_tip = row.mode == CControlTip::kAboveCursor
                                ? QPoint(bubble.width() - 12, bubble.height() + 17)
                                : QPoint(bubble.width() - 12, 8);
    EXPECT_EQ(tip.geometry().topLeft() + tail_tip, cursor);

    const QImage shot = tip.grab().toImage();
    const int y = bubble.center().y();
    EXPECT_EQ(shot.pixelColor(0, y), QColor(187, 243, 17)) << "outermost pixel";
    EXPECT_EQ(shot.pixelColor(1, y), QColor(200, 200, 200));
    EXPECT_EQ(shot.pixelColor(2, y), QColor(200, 200, 200));
    EXPECT_NE(shot.pixelColor(3, y), QColor(200, 200, 200)) << "the fill starts";
    tip.HideTip();
    EXPECT_FALSE(tip.isVisible());
  }
}

TEST(ToolBarEx, ButtonsTakeTheirImagesFromTheThreeStrips) {
  tirn::test::GuiApplication();
  CToolBarEx bar;
  bar.addAction(QStringLiteral("Goto Start"));
  bar.addSeparator();
  // The separator takes no image, so this third entry of the bar uses image 1.
  QAction* stop = bar.addAction(QStringLiteral("Stop"));
  const QColor mask(tirn::controls::kPlayButtonsMaskColor);
  EXPECT_FALSE(bar.SetImageLists(16, mask, 169, 169, 9299)) << "a missing strip";
  ASSERT_TRUE(bar.SetImageLists(16, mask, tirn::controls::kBitmapPlayButtons,
                                tirn::controls::kBitmapPlayButtons,
                                tirn::controls::kBitmapPlayButtonsDisabled));
  EXPECT_EQ(bar.normal_images().GetImageCount(), 7);
  EXPECT_EQ(bar.iconSize(), QSize(16, 16));
  EXPECT_EQ(bar.widgetForAction(stop)->size(), QSize(23, 22));
  // QImage comparison also compares the format, so both sides are converted to the same one first.
  auto pixels = [](const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  };
  // The second button (after the separator) shows the second image of each strip.
  EXPECT_EQ(pixels(stop->icon().pixmap(16, QIcon::Normal)), pixels(bar.normal_images().GetImage(1)));
  EXPECT_EQ(pixels(stop->icon().pixmap(16, QIcon::Disabled)),
            pixels(bar.disabled_images().GetImage(1)));
  // Added after SetImageLists, this action must still get an icon: it is the third button, so
  // image 2.
  QAction* later = bar.addAction(QStringLiteral("Goto End"));
  EXPECT_EQ(pixels(later->icon().pixmap(16, QIcon::Normal)), pixels(bar.normal_images().GetImage(2)));
}

}  // namespace
