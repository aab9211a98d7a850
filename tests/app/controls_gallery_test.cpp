// Writes controls-gallery.png: every own control enabled, disabled, hovered and selected, for a
// look by eye.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/controls/bitmap_resources.h"
#include "app/controls/button_controls.h"
#include "app/controls/combo_ex.h"
#include "app/controls/combo_list_ctrl.h"
#include "app/controls/control_tip.h"
#include "app/controls/edit_controls.h"
#include "app/controls/image_controls.h"
#include "app/controls/list_box_ex.h"
#include "app/controls/scroll_helper.h"
#include "app/controls/slider_ctrl.h"
#include "app/controls/tab_controls.h"
#include "app/controls/tool_bar_ex.h"
#include "app/controls/tree_controls.h"
#include "controls_kit.h"
#include "image/picture.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::SendMouse;

// Hands the control to the parent, which then owns and deletes it, and returns it with its own
// type so that calls can be chained. Use it before the window is shown: setParent leaves a widget
// hidden, and it appears when its parent is shown.
template <typename Control>
Control* Place(QWidget* parent, Control* control, int x, int y, int w, int h) {
  control->setParent(parent);
  control->setGeometry(x, y, w, h);
  return control;
}

// Push buttons are 24 pixels high, check boxes and radios 16. All of them are put in group 1.
CButtonEx* MakeButton(QWidget* parent, unsigned style, const char* text, int x, int y, int w) {
  auto* button = Place(parent, new CButtonEx, x, y, w, style == CButtonEx::kStylePushButton ? 24 : 16);
  button->Subclass(style, 1);
  button->setText(QString::fromLatin1(text));
  return button;
}

// Builds the whole window first, then shows it, applies the states that need mouse events, and
// grabs the result. The assertions cover little more than the saved files and two hover flags; the
// looks are left to the eye.
TEST(ControlsGallery, WritesAPictureOfEveryControlInItsStates) {
  tirn::test::GuiApplication();
  tirn::test::ScratchDir dir;
  tirn::test::MessageWindow window;
  window.resize(860, 600);
  QPalette colors = window.palette();
  colors.setColor(QPalette::Window, tirn::controls::ButtonFaceColor());
  window.setPalette(colors);

  // Children of a group box are placed relative to it: the edit at (8, 28) in a box at (10, 10)
  // stands at (18, 38) in the window.
  auto* edits = Place(&window, new CStaticGroup(QStringLiteral("Edits")), 10, 10, 400, 100);
  auto* edit = Place(edits, new CEditEx, 8, 28, 120, 22);
  edit->SetFloatValue(12.5f);
  auto* disabled_edit = Place(edits, new CEditEx, 136, 28, 120, 22);
  disabled_edit->SetIntValue(-3);
  disabled_edit->EnableEdit(false);
  Place(edits, new CNumericEdit, 264, 28, 120, 22)->setText(QStringLiteral("0.5"));
  Place(edits, new QLabel(QStringLiteral("enabled / disabled / numeric")), 8, 60, 380, 20);

  auto* buttons = Place(&window, new CStaticGroup(QStringLiteral("Buttons")), 420, 10, 430, 100);
  MakeButton(buttons, CButtonEx::kStylePushButton, "Normal", 8, 28, 90);
  CButtonEx* hovered = MakeButton(buttons, CButtonEx::kStylePushButton, "Hovered", 104, 28, 90);
  CButtonEx* pressed = MakeButton(buttons, CButtonEx::kStylePushButton, "Pressed", 200, 28, 90);
  MakeButton(buttons, CButtonEx::kStylePushButton, "Disabled", 296, 28, 90)->EnableButton(false);
  MakeButton(buttons, CButtonEx::kStyleAutoCheckBox, "Ticked", 8, 64, 80)->SetChecked(1);
  MakeButton(buttons, CButtonEx::kStyleAutoCheckBox, "Clear", 88, 64, 70);
  MakeButton(buttons, CButtonEx::kStyleAutoCheckBox, "Off", 158, 64, 60)->EnableButton(false);
  MakeButton(buttons, CButtonEx::kStyleAutoRadioButton, "Selected", 222, 64, 90)->SetChecked(1);
  MakeButton(buttons, CButtonEx::kStyleAutoRadioButton, "Other", 316, 64, 60);
  MakeButton(buttons, CButtonEx::kStyleAutoRadioButton, "Off", 376, 64, 50)->EnableButton(false);

  CTCImageList icons;
  // One image list cut from the play-button bitmap serves both the tabs and the tree, so their
  // icons are player symbols.
  icons.CreateFromBitmap(tirn::controls::kBitmapPlayButtons,
                         QColor(tirn::controls::kPlayButtonsMaskColor));
  auto* tabs = Place(&window, new CTabCtrlEx, 10, 120, 400, 28);
  tabs->addTab(icons.GetIcon(4), QStringLiteral("Project"));
  tabs->addTab(icons.GetIcon(3), QStringLiteral("Camera"));
  tabs->addTab(QStringLiteral("No icon"));
  // Selecting the middle tab shows a selected one with an unselected neighbour on each side.
  tabs->setCurrentIndex(1);
  auto* system_tabs = Place(&window, new CBaseTabCtrl(0), 420, 120, 300, 28);
  system_tabs->addTab(QStringLiteral("Mode 0"));
  system_tabs->addTab(QStringLiteral("System"));

  auto* tree = Place(&window, new CTreeCtrlEx, 10, 160, 200, 150);
  tree->EnableGradientBackground(true);
  tree->SetImageList(icons);
  QTreeWidgetItem* project = tree->InsertItemEx(QStringLiteral("Project"), 1, 0, 4, nullptr, true);
  tree->InsertCheckItem(QStringLiteral("Auto tracks"), 2, project, true);
  QTreeWidgetItem* cameras = tree->InsertItemEx(QStringLiteral("Cameras"), 3, 3, 3, project, true);
  tree->InsertItemEx(QStringLiteral("Sequence"), 4, 6, 6, project, true);
  // Expanding makes the child rows visible, and the current item set next shows a selected row
  // among them.
  tree->expandAll();
  tree->setCurrentItem(cameras);

  auto* list = Place(&window, new CComboListCtrl, 220, 160, 300, 150);
  list->setColumnCount(3);
  list->setHorizontalHeaderLabels({QStringLiteral("Frame"), QStringLiteral("Focal"),
                                   QStringLiteral("Kind")});
  list->verticalHeader()->setDefaultSectionSize(18);
  // Row 2, for example, reads "20", "32.0" and "Key". The table takes ownership of the items.
  for (int row = 0; row < 4; ++row) {
    list->insertRow(row);
    list->setItem(row, 0, new QTableWidgetItem(QString::number(row * 10)));
    list->setItem(row, 1, new QTableWidgetItem(QStringLiteral("%1.0").arg(30 + row)));
    list->setItem(row, 2, new QTableWidgetItem(QStringLiteral("Key")));
  }
  // With column 0 read-only and column 2 a drop-down, column 1 is left as the plain edit column
  // that the later click opens.
  list->SetReadOnlyColumn(0, true);
  list->SetComboColumn(2, true);
  list->selectRow(1);

  auto* box = Place(&window, new CListBoxEx, 530, 160, 150, 80);
  for (const char* name : {"Frame 0", "Frame 1", "Frame 2", "Frame 3"}) {
    box->AddString(QString::fromLatin1(name));
  }
  box->SetCurSel(2);
  auto* combo = Place(&window, new CComboEx, 530, 250, 150, 22);
  combo->addItems({QStringLiteral("SIFT"), QStringLiteral("KLT"), QStringLiteral("Hybrid")});
  combo->SelectAndRedraw(1);
  auto* disabled_combo = Place(&window, new CComboEx, 530, 280, 150, 22);
  disabled_combo->addItem(QStringLiteral("Disabled"));
  disabled_combo->setEnabled(false);

  tirn::Picture picture(160, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 160; ++x) {
      // The values stay within a byte for the whole 160 by 90 picture: x + 60 ends at 219, y * 2
      // at 178, and 200 - x falls no lower than 41.
      picture.SetPixelColor(x, y, {static_cast<uint8_t>(x + 60), static_cast<uint8_t>(y * 2),
                                   static_cast<uint8_t>(200 - x), 0});
    }
  }
  // The preview loads from a path, so the picture goes through a file. Without that file the rest
  // would show an empty preview, hence the assertion that ends the test.
  ASSERT_TRUE(picture.Save(dir.File("preview.png")));
  auto* preview = Place(&window, new CImagePreviewStatic, 690, 160, 160, 150);
  preview->SetImage(QString::fromStdString(dir.File("preview.png")));

  auto* bar = Place(&window, new CToolBarEx, 10, 330, 200, 30);
  for (const char* name : {"Start", "Back", "Reverse", "Stop", "Play", "Step", "End"}) {
    bar->addAction(QString::fromLatin1(name));
  }
  // The first two lists share one bitmap; the disabled buttons have their own.
  bar->SetImageLists(16, QColor(tirn::controls::kPlayButtonsMaskColor),
                     tirn::controls::kBitmapPlayButtons, tirn::controls::kBitmapPlayButtons,
                     tirn::controls::kBitmapPlayButtonsDisabled);
  // Index 3 is "Stop", so one disabled button stands between enabled ones.
  bar->actions().at(3)->setEnabled(false);
  auto* slider = Place(&window, new CSliderCtrlEx, 220, 336, 300, 20);
  slider->SetRange(0, 100);
  slider->SetPos(40);
  // This second slider gets the mouse later, so the picture holds one at rest and one hovered.
  auto* hot_slider = Place(&window, new CSliderCtrlEx, 530, 336, 320, 20);
  hot_slider->SetRange(0, 100);
  hot_slider->SetPos(70);

  // A scrolled panel: content larger than its client, both bars and the corner box.
  auto* scrolled = Place(&window, new QWidget, 10, 380, 250, 120);
  scrolled->setAutoFillBackground(true);
  // The helper is declared after the window and so is destroyed before it, while the panel and its
  // bars still exist.
  CScrollHelper helper(1, 1);
  helper.CreateScrollBar(CScrollHelper::kStyleVertical, QRect(), scrolled, 10232);
  helper.CreateScrollBar(0, QRect(), scrolled, 10231);
  // The content of 400 by 300 exceeds the 250 by 120 panel in both directions, so both bars are
  // needed.
  helper.Layout(QRect(0, 0, 400, 300), scrolled->rect());
  // lower() puts the label beneath its siblings, so that it does not cover the scroll bars.
  Place(scrolled, new QLabel(QStringLiteral("Scrolled content")), 10, 10, 150, 20)->lower();

  // The window must be visible and active before the events below, since the cell editor and the
  // tip depend on real positions and focus.
  window.ShowActive();
  SendMouse(hovered, QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton);
  // No release follows this press, so the button is still held down when the picture is taken.
  SendMouse(pressed, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  // The slider is asked for its thumb, whose place follows from the position 70 set above.
  const QPoint thumb = hot_slider->ThumbRect().center();
  SendMouse(hot_slider, QEvent::MouseMove, thumb, Qt::NoButton, Qt::NoButton);
  // An open cell edit.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->item(1, 1)).center());

  CControlTip tip;
  tip.Create(&window, CControlTip::kAboveCursor);
  const QPoint tip_at = window.mapToGlobal(QPoint(600, 470));
  tip.ShowTipAt(QStringLiteral("Frame 70\nballoon tip"), tip_at);
  // Lets pending layout and paint events run before anything is grabbed.
  QCoreApplication::processEvents();

  // Grabbing the window takes in its child widgets but not the tip, which is painted onto the
  // image afterwards.
  QImage gallery = window.grab().toImage();
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&gallery);
    // The tip's geometry is in screen coordinates, so the window's origin is subtracted: a tip at
    // (900, 500) over a window at (300, 100) lands at (600, 400). Clipping to its shape keeps the
    // area outside the balloon from covering the controls behind it.
    painter.setClipRegion(tip.shape().translated(tip.geometry().topLeft() - window.mapToGlobal(QPoint())));
    painter.drawPixmap(tip.geometry().topLeft() - window.mapToGlobal(QPoint()), tip.grab());
  }
  // The name is relative, so the picture lands in the directory the test runs in.
  EXPECT_TRUE(gallery.save(QStringLiteral("controls-gallery.png")));
  // Checked last, to show that the events sent to the other controls did not end either hover.
  EXPECT_TRUE(hovered->hovering());
  EXPECT_TRUE(hot_slider->hovering());
}

}  // namespace
