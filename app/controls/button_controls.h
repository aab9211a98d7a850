// CButtonEx, the flat push button, check box and radio button of the pages and dialogs, and
// CStaticGroup, the group box with a blue title tab over an etched line.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include "platform/private_messages.h"

namespace tirn::controls {

// Controls of one dialog group: the radio buttons of a group clear each other. Every control
// starts in group 0; dialogs number further groups when they attach their controls.
void SetDialogGroup(QWidget* control, int group);
int DialogGroup(const QWidget* control);
// The other controls of the control's group among its siblings, in the order the framework walks
// a group: from the control onwards, wrapping round to the first sibling.
QList<QWidget*> OtherDialogGroupMembers(QWidget* control);

}  // namespace tirn::controls

// A button that draws itself: a white-to-face gradient push button with a green frame under the
// mouse, or a square check box or radio button. The kind is fixed when the button is attached to
// its template control, from the template's style value.
//
// The check state lives in the control and is Qt's checked state as well, so the data exchange's
// check boxes read and write it. Setting a radio button (by a click, setChecked or SetCheck)
// posts 0x500 to the other controls of its dialog group; a radio button receiving 0x500 clears
// itself. A group therefore settles once the event queue has run.
class CButtonEx : public QAbstractButton, public tirn::MessageReceiver {
 public:
  enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
  // Button styles of the templates.
  static constexpr unsigned kStylePushButton = 0;
  static constexpr unsigned kStyleDefPushButton = 1;
  static constexpr unsigned kStyleCheckBox = 2;
  static constexpr unsigned kStyleAutoCheckBox = 3;
  static constexpr unsigned kStyleRadioButton = 4;
  static constexpr unsigned kStyleAutoRadioButton = 9;

  explicit CButtonEx(QWidget* parent = nullptr);

  // From the low byte of a style: radio button when it has the value 4 or both 1 and 8, else a
  // check box when it has 2, else a push button.
  static Kind KindFromStyle(unsigned style);
  // Attaches the button to its template control: takes the kind from the template's style and
  // puts the button into the dialog group the dialog names.
  void Subclass(unsigned template_style, int dialog_group = 0);
  Kind kind() const { return kind_; }

  // The state: push button 1 while pressed; check box and radio button 1 ticked, 0 clear.
  int GetCheck() const { return state_; }
  // Stores the state; a radio button set to 1 also posts 0x500 to the rest of its group.
  void SetCheck(int state);
  // Stores the state without touching other buttons or telling anyone.
  void SetChecked(int state);
  // Clears the hover and the state.
  void ResetState();
  // Stores the flag that selects the enabled or disabled colours, then enables the window.
  void EnableButton(bool enable);
  bool hovering() const { return hovering_; }
  void SetHoverTracking(bool on) { hover_tracking_ = on; }

  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  QSize sizeHint() const override;
  // The least size that shows the whole text beside the box (or inside the frame).
  QSize minimumSizeHint() const override;

  // The background and bottom colour of the push-button gradient; pages may assign it (the
  // preference pages use the window colour so check boxes blend with a white page).
  QColor m_crFace;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // The state changes on the press, so the click that follows on release changes nothing.
  void nextCheckState() override {}
  void checkStateSet() override;

 private:
  void SetQuietly(int state);
  void PaintPushButton(QPainter& painter);
  void PaintCheckBox(QPainter& painter);
  void PaintRadioButton(QPainter& painter);
  QColor CurrentTextColor() const { return enabled_ ? text_ : disabled_text_; }

  QColor disabled_text_;
  QColor border_;
  QColor highlight_;
  QColor tick_;
  QColor text_;
  Kind kind_ = kPushButton;
  int state_ = 0;
  bool hover_tracking_ = true;
  bool hovering_ = false;
  bool enabled_ = true;
  bool quiet_ = false;
};

// A group box drawn as a blue title tab, (title characters + 3) average character widths wide,
// over an etched line. Children placed inside start below the tab.
class CStaticGroup : public QWidget {
 public:
  explicit CStaticGroup(const QString& title = QString(), QWidget* parent = nullptr);
  void setTitle(const QString& title);
  const QString& title() const { return title_; }
  // Width of the title tab in pixels.
  int TabWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QColor text_;
  QColor title_color_;
};
