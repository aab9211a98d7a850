// Own-drawn buttons and group boxes: kinds from template styles, radio groups settling through
// posted messages, the painted states and the group title tab.
#include "app/controls/button_controls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include "controls_kit.h"
#include "platform/data_exchange.h"

namespace {

using tirn::test::GuiApplication;
using tirn::test::PixelOf;

// Each row gets a fresh button, so no state carries from one style to the next. The kind also
// decides isCheckable: check boxes and radios are checkable, push buttons are not.
TEST(ButtonEx, KindComesFromTheTemplateStyle) {
  GuiApplication();
  struct Row {
    unsigned style;
    CButtonEx::Kind kind;
  };
  // In the last row 0x1009 leaves 0x09 in its low byte, and the bit above it must not change the
  // kind.
  const Row rows[] = {
      {CButtonEx::kStyleAutoRadioButton, CButtonEx::kRadioButton},
      {CButtonEx::kStyleRadioButton, CButtonEx::kRadioButton},
      {CButtonEx::kStyleAutoCheckBox, CButtonEx::kCheckBox},
      {CButtonEx::kStyleCheckBox, CButtonEx::kCheckBox},
      {CButtonEx::kStyleDefPushButton, CButtonEx::kPushButton},
      {CButtonEx::kStylePushButton, CButtonEx::kPushButton},
      {0x1009, CButtonEx::kRadioButton},  // only the low byte counts
  };
  for (const Row& row : rows) {
    // The trace prints the style in decimal, so a failure in the last row shows 4105.
    SCOPED_TRACE(row.style);
    CButtonEx button;
    button.Subclass(row.style);
    EXPECT_EQ(button.kind(), row.kind);
    EXPECT_EQ(button.isCheckable(), row.kind != CButtonEx::kPushButton);
  }
}

// Two radio groups share one dialog; the second argument of Subclass is the group number. The test
// looks at the states before and after the posted messages are delivered, because the clicked
// radio changes at once and its neighbours change later.
TEST(ButtonEx, RadioClickClearsOnlyItsOwnGroupOnceTheQueueRuns) {
  GuiApplication();
  QWidget dialog;
  dialog.resize(300, 200);
  // Group 1: three radios and a label; group 2: two radios.
  CButtonEx first(&dialog), second(&dialog), third(&dialog), other(&dialog), other_set(&dialog);
  QLabel label(QStringLiteral("not a button"), &dialog);
  // The label joins group 1 so that the group also holds a widget that is not a button when it
  // settles.
  tirn::controls::SetDialogGroup(&label, 1);
  first.Subclass(CButtonEx::kStyleAutoRadioButton, 1);
  second.Subclass(CButtonEx::kStyleAutoRadioButton, 1);
  third.Subclass(CButtonEx::kStyleRadioButton, 1);
  other.Subclass(CButtonEx::kStyleAutoRadioButton, 2);
  other_set.Subclass(CButtonEx::kStyleAutoRadioButton, 2);
  // The clicked radio needs a real size, so that (5, 8) lies inside its 100 by 16 area. The others
  // are driven by calls and need none.
  first.setGeometry(10, 10, 100, 16);
  // Two radios of group 1 are set at once, which gives the click two neighbours to clear, one of
  // each radio style.
  second.SetChecked(1);
  third.SetChecked(1);
  other_set.SetChecked(1);

  QTest::mouseClick(&first, Qt::LeftButton, Qt::NoModifier, QPoint(5, 8));
  EXPECT_EQ(first.GetCheck(), 1);
  EXPECT_EQ(second.GetCheck(), 1) << "the group clears itself through posted messages";
  // No event loop runs here, so the queue is emptied by hand. Until then first and second both
  // read 1.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(first.GetCheck(), 1);
  EXPECT_EQ(second.GetCheck(), 0);
  EXPECT_EQ(third.GetCheck(), 0);
  EXPECT_EQ(other_set.GetCheck(), 1) << "the next group keeps its state";

  // Data exchange sees the control's state, and writing a radio tells its group as well.
  int state = -1;
  // With true the exchange copies from the control to the variable, with false the other way.
  // Starting from -1 proves that the 0 was really read.
  tirn::DataExchange read(&dialog, true);
  read.Check(&second, state);
  EXPECT_EQ(state, 0);
  state = 1;
  tirn::DataExchange write(&dialog, false);
  // Writing 1 to a radio settles group 2 as a click would: after the queue runs, other_set drops
  // from 1 to 0 and first, in group 1, stays at 1.
  write.Check(&other, state);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(other.GetCheck(), 1);
  EXPECT_EQ(other_set.GetCheck(), 0);
  EXPECT_EQ(first.GetCheck(), 1);
}

// If the press and the click both toggled, one mouse click would end at 0 again. Reading 1 after
// the first and 0 after the second shows one toggle for each.
TEST(ButtonEx, CheckBoxTogglesOnThePressAndTheClickChangesNothingMore) {
  GuiApplication();
  CButtonEx box;
  box.Subclass(CButtonEx::kStyleAutoCheckBox);
  box.resize(120, 16);
  int clicks = 0;
  QObject::connect(&box, &QAbstractButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(4, 8));
  EXPECT_EQ(box.GetCheck(), 1);
  EXPECT_TRUE(box.isChecked());
  EXPECT_EQ(clicks, 1) << "the parent still hears the click";
  QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(4, 8));
  EXPECT_EQ(box.GetCheck(), 0);
}

TEST(ButtonEx, PushButtonPaintsHoverPressAndDisabledStates) {
  GuiApplication();
  CButtonEx button;
  button.Subclass(CButtonEx::kStyleDefPushButton);
  button.setText(QStringLiteral("Apply"));
  tirn::test::UseCrispFont(&button);
  // The gradient ends in this colour at the bottom. Its parts are even, so the disabled half is
  // exactly (100, 50, 25).
  button.m_crFace = QColor(200, 100, 50);
  button.resize(80, 24);

  EXPECT_EQ(PixelOf(&button, 0, 0), QColor(125, 125, 125)) << "resting frame";
  EXPECT_EQ(PixelOf(&button, 2, 1), QColor(Qt::white)) << "gradient top";
  EXPECT_EQ(PixelOf(&button, 2, 22), QColor(200, 100, 50)) << "gradient bottom";

  tirn::test::SendMouse(&button, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(button.hovering());
  EXPECT_EQ(PixelOf(&button, 0, 0), QColor(0, 200, 0)) << "hover frame";
  // Mouse events sent by SendMouse do not move the real pointer, so the leave has to be sent by
  // hand to end the hover.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(PixelOf(&button, 0, 0), QColor(125, 125, 125));

  tirn::test::SendMouse(&button, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton,
                        Qt::LeftButton);
  // For a push button GetCheck reports whether it is held down: 1 between press and release, 0
  // afterwards.
  EXPECT_EQ(button.GetCheck(), 1);
  EXPECT_EQ(PixelOf(&button, 79, 23), QColor(0, 200, 0)) << "pressed frame";
  tirn::test::SendMouse(&button, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton,
                        Qt::NoButton);
  EXPECT_EQ(button.GetCheck(), 0);

  button.EnableButton(false);
  const QImage disabled = button.grab().toImage();
  EXPECT_EQ(disabled.pixelColor(2, 22), QColor(100, 50, 25)) << "half the face at the bottom";
  // Exact colour counts work because the crisp font has no blended edge pixels.
  EXPECT_GT(tirn::test::CountPixels(disabled, disabled.rect(), QColor(150, 150, 150)), 0);
  EXPECT_EQ(tirn::test::CountPixels(disabled, disabled.rect(), QColor(31, 68, 117)), 0)
      << "no text in the enabled colour";
}

TEST(StaticGroup, TitleTabIsThreeCharactersWiderThanTheTitle) {
  GuiApplication();
  CStaticGroup group(QStringLiteral("0123456789"));
  group.resize(400, 60);
  // Ten title characters plus three give 13 average widths. With a width of 6 the tab is 78 pixels
  // wide: column 77 is its last, column 78 already outside.
  const int tab = 13 * QFontMetrics(group.font()).averageCharWidth();
  const QImage shot = group.grab().toImage();
  EXPECT_EQ(shot.pixelColor(tab - 1, 9), QColor(0, 96, 160)) << "right edge of the tab";
  EXPECT_NE(shot.pixelColor(tab, 9), QColor(0, 96, 160));
  // Column 300 lies to the right of the tab for average widths up to 23, so it samples the bare
  // line.
  EXPECT_EQ(shot.pixelColor(300, 18), QColor(100, 100, 100)) << "etched line, dark half";
  EXPECT_EQ(shot.pixelColor(300, 19), QColor(Qt::white)) << "etched line, light half";
}

}  // namespace
