// The object inspector's sheets: CPropertySheetXP, the embedded tabbed sheet that the inspector
// and the pages' nested sheets share; InspectorPage, what every inspector page keeps of the
// explorer; and CPropertySheetXPWnd, the inspector sheet that brings forward the page of the
// object chosen in the project explorer and follows the current frame.
#pragma once

#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

#include "app/controls/tree_controls.h"
#include "platform/private_messages.h"
#include "platform/property_sheet.h"
#include "platform/resizable_page.h"

class CTabCtrlEx;
struct ProjectTreeItem;

// A tabbed sheet that lives inside another window (no caption, no OK or Cancel, no Apply):
// the tab row on top, the active page below it, both keeping a free margin to the right and
// below.
class CPropertySheetXP : public tirn::PropertySheet {
 public:
  static constexpr int kRightMargin = 10;
  static constexpr int kBottomMargin = 7;
  // The sheet is never laid out smaller; the bar around it scrolls instead.
  static constexpr QSize kMinTrackSize{180, 460};

  explicit CPropertySheetXP(QWidget* parent = nullptr);

  // Creates the pages and adds those the sheet starts with; called once before the sheet is
  // shown.
  virtual void CreatePages() {}
  CTabCtrlEx* tab_control() const { return tab_control_; }

 protected:
  bool OnInitDialog() override;
  // A sheet inside a window is never ended by Return or Escape.
  void OnOK() override {}
  void OnCancel() override {}
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CTabCtrlEx* tab_control_;
};

namespace tirn {

// A page of the inspector: the label, object index and current frame the inspector hands it
// from the explorer's messages, and Refresh, which reloads it from the model.
class InspectorPage : public ResizablePage {
 public:
  InspectorPage(const QString& caption, QSize design_size, QWidget* parent = nullptr)
      : ResizablePage(caption, design_size, parent) {}

  // Reloads the page from the model (its activation handler).
  virtual void Refresh() { OnSetActive(); }
  // The refresh on a new current frame while the page is the active one.
  virtual void RefreshForFrame() { Refresh(); }

  std::string label;
  int object_index = 0;
  int current_frame = 0;
};

}  // namespace tirn

class CProjectPage;
class CImageseqPage;
class CTrackPage;
class CManualTrackPage;
class CCameraPage;
class C3DScenePage;

// The inspector sheet. It starts with the project page; every other page joins the tab row with
// the first item message of its kind that announces an item (wParam 2) and stays.
class CPropertySheetXPWnd : public CPropertySheetXP, public tirn::MessageReceiver {
  Q_OBJECT

 public:
  // Tab images (the explorer's node pictures).
  static constexpr int kImageProject = 0;
  static constexpr int kImageSequence = 1;
  static constexpr int kImageTrack = 2;
  static constexpr int kImageCamera = 3;
  static constexpr int kImageScene = 7;

  explicit CPropertySheetXPWnd(QWidget* parent = nullptr);
  ~CPropertySheetXPWnd() override;

  void CreatePages() override;
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  CProjectPage* project_page() const { return project_page_; }
  CImageseqPage* sequence_page() const { return sequence_page_; }
  CTrackPage* track_page() const { return track_page_; }
  CManualTrackPage* manual_track_page() const { return manual_track_page_; }
  CCameraPage* camera_page() const { return camera_page_; }
  C3DScenePage* scene_page() const { return scene_page_; }
  // The page of an item message; null for other messages.
  tirn::InspectorPage* PageOf(uint32_t message) const;
  bool Contains(const tirn::PropertyPage* page) const;
  // The last frame the play control announced.
  int current_frame() const { return current_frame_; }
  // The sheet's minimum size once every page it may show is in it, so that a bar of that size
  // shows each page whole whichever joins later.
  QSize MinimumSizeForEveryPage() const;

 signals:
  void currentFrameShown(int frame);
  // An item message of the explorer as it arrived, with the record's index and label ("Scene"
  // and -1 for a primitive message without a record).
  void explorerItem(unsigned message, unsigned wparam, int index, const QString& label);

 protected:
  bool OnInitDialog() override;

 private:
  void OnItemMessage(uint32_t message, uintptr_t wparam, const ProjectTreeItem* record);
  void OnCurrentFrame(int frame);
  // Makes the page the active one, which reloads it (a page in front is reloaded); nothing for
  // a page that is not in the sheet.
  void Activate(tirn::InspectorPage* page);
  void RefreshIfActive(tirn::InspectorPage* page);
  void AddIfAbsent(tirn::InspectorPage* page, int image);

  CTCImageList tab_images_;
  CProjectPage* project_page_ = nullptr;
  CImageseqPage* sequence_page_ = nullptr;
  CTrackPage* track_page_ = nullptr;
  CManualTrackPage* manual_track_page_ = nullptr;
  CCameraPage* camera_page_ = nullptr;
  C3DScenePage* scene_page_ = nullptr;
  int current_frame_ = 0;
};
