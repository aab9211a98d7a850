// CViewToolBar: the "PlayToolBar" docking bar with the play buttons and the frame slider.
#pragma once

#include <QObject>
#include <memory>

#include "platform/command_target.h"
#include "platform/command_widgets.h"
#include "platform/docking_bar.h"
#include "platform/private_messages.h"

class CControlTip;
class CPlayControl;
class CSliderCtrlEx;
class CToolBarEx;

class CViewToolBar : public tirn::DockingBar,
                     public tirn::CommandTarget,
                     public tirn::MessageReceiver {
  Q_OBJECT

 public:
  static constexpr int kBarId = 107;
  static constexpr int kButtonsResource = 165;
  static constexpr int kSliderId = 23423;

  // The buttons come from tool-bar resource 165 and drive the play control.
  CViewToolBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent = nullptr);
  ~CViewToolBar() override;

  // The slider runs over 0..count-1 (0..50 until the first count arrives).
  void SetFrameCount(int count);
  // Moves the slider thumb when the frame is inside 0..count-1.
  void SetCurrentFrame(int frame);
  // Private message 0x8BD from the slider: sets the current frame, then repaints the bar.
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  void OnSliderMoved(int position);
  // Buttons at the bottom left at their own size, the slider filling the rest of the bottom edge.
  void AdjustLayout();

  int frame_count() const { return frame_count_; }
  // Set by every size change, cleared by the first paint that finds the main window: that paint
  // leaves out the bar's own drawing under the face colour.
  bool paint_flag() const { return paint_flag_; }
  CSliderCtrlEx* slider() const { return slider_; }
  CToolBarEx* buttons() const { return buttons_; }
  CControlTip* tip() const { return tip_.get(); }
  // Runs the command as the bar's button does.
  bool ExecuteButton(int id);

 signals:
  void currentFrameShown(int frame);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CPlayControl* play_;
  std::unique_ptr<tirn::CommandWidgets> commands_;
  QWidget* client_;
  CToolBarEx* buttons_;
  CSliderCtrlEx* slider_;
  std::unique_ptr<CControlTip> tip_;
  int frame_count_ = 100;
  bool paint_flag_ = true;
};
