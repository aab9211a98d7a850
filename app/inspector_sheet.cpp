// The embedded sheet and the inspector sheet's handling of the explorer's item messages and of
// the current frame.
#include "app/inspector_sheet.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLayout>
#include <QStackedWidget>
#include <new>

#include "app/camera_page.h"
#include "app/controls/bitmap_resources.h"
#include "app/controls/tab_controls.h"
#include "app/imageseq_page.h"
#include "app/manual_track_page.h"
#include "app/project_pages.h"
#include "app/scene_page.h"
#include "base/prompts.h"
#include "platform/win_app.h"
#include "views/explorer_protocol.h"

// --- CPropertySheetXP ---

CPropertySheetXP::CPropertySheetXP(QWidget* parent)
    : tirn::PropertySheet(QString(), parent, false, new CTabCtrlEx),
      tab_control_(static_cast<CTabCtrlEx*>(tab_bar())) {
  // Qt::Widget clears the dialog's window flag, so the sheet sits inside its parent instead of
  // opening as a window of its own.
  setWindowFlags(Qt::Widget);
  buttons()->hide();
  if (QLayout* sheet_layout = layout()) {
    sheet_layout->setContentsMargins(0, 0, kRightMargin, kBottomMargin);
    // The page starts twice the bottom margin below the tab row's top band.
    sheet_layout->setSpacing(kBottomMargin);
  }
}

bool CPropertySheetXP::OnInitDialog() { return tirn::PropertySheet::OnInitDialog(); }

// QWidget's handler leaves the key unaccepted, so it travels on to the parent widget.
void CPropertySheetXP::keyPressEvent(QKeyEvent* event) {
  // The dialog's own handling would close the sheet on Escape.
  QWidget::keyPressEvent(event);
}

// --- CPropertySheetXPWnd ---

CPropertySheetXPWnd::CPropertySheetXPWnd(QWidget* parent) : CPropertySheetXP(parent) {
  tirn::RegisterNamedWindow("PropertySheet", this);
  // One scrolling row of tabs.
  tab_control()->setUsesScrollButtons(true);
  tab_control()->setExpanding(false);
}

// Contains decides who deletes a page, so the tab row must still be intact here. If only a camera
// item was ever announced, the project and camera pages go with the stack, and the sequence,
// track, manual track and scene pages are deleted by this loop.
CPropertySheetXPWnd::~CPropertySheetXPWnd() {
  // The pages not in the tab row are the sheet's own; those in it are children of its stack.
  for (tirn::PropertyPage* page : std::initializer_list<tirn::PropertyPage*>{
           project_page_, sequence_page_, track_page_, manual_track_page_, camera_page_,
           scene_page_}) {
    if (page != nullptr && !Contains(page)) delete page;
  }
}

// Each pointer is tested first, so a second call makes only what is missing and never adds the
// project page twice.
void CPropertySheetXPWnd::CreatePages() {
  try {
    if (!project_page_) {
      project_page_ = new CProjectPage;
      AddPage(project_page_);
    }
    // These pages are made without a tab and without a parent. AddIfAbsent gives them a tab later,
    // and until then the destructor is what frees them.
    if (!sequence_page_) sequence_page_ = new CImageseqPage;
    if (!track_page_) track_page_ = new CTrackPage;
    if (!manual_track_page_) manual_track_page_ = new CManualTrackPage;
    if (!camera_page_) camera_page_ = new CCameraPage;
    if (!scene_page_) scene_page_ = new C3DScenePage;
  } catch (const std::bad_alloc&) {
    // The sheet carries on with the pages made before the failure. The other pointers stay null,
    // which is why the users of these members test them.
    tirn::PromptService().ShowMessage("MEMORY_ERROR", tirn::ApplicationTitle(),
                                      tirn::PromptButtons::kOk);
  }
}

// The project page joined the row in CreatePages, where it got no icon, so its icon is set here.
// Pages that join later take theirs in AddIfAbsent from the same image list.
bool CPropertySheetXPWnd::OnInitDialog() {
  const bool done = CPropertySheetXP::OnInitDialog();
  tab_images_.CreateFromBitmap(tirn::controls::kBitmapProjectNodes, 16, 16, QColor(Qt::white));
  for (int i = 0; i < GetPageCount(); ++i) {
    if (GetPage(i) == project_page_) tab_control()->setTabIcon(i, tab_images_.GetIcon(kImageProject));
  }
  return done;
}

bool CPropertySheetXPWnd::Contains(const tirn::PropertyPage* page) const {
  for (int i = 0; i < GetPageCount(); ++i) {
    // A null argument gives false even if it equals what GetPage returned.
    if (GetPage(i) == page) return page != nullptr;
  }
  return false;
}

// Takes the largest width and the largest height over the pages, possibly from different pages,
// and adds what surrounds the stack. With a sheet hint of 200x300 and a stack hint of 180x250 the
// surroundings are 20x50, so pages needing up to 240x400 give 260x450.
QSize CPropertySheetXPWnd::MinimumSizeForEveryPage() const {
  QSize pages(0, 0);
  for (tirn::PropertyPage* page : std::initializer_list<tirn::PropertyPage*>{
           project_page_, sequence_page_, track_page_, manual_track_page_, camera_page_,
           scene_page_}) {
    if (page == nullptr) continue;
    // A page fits its design to its font when it is polished; the pages not yet in the tab row
    // have not been.
    page->ensurePolished();
    pages = pages.expandedTo(page->minimumSize().expandedTo(page->minimumSizeHint()));
  }
  // The tab row and the margins around the pages.
  const QSize around = minimumSizeHint() - page_stack()->minimumSizeHint();
  // The result never falls below the sheet's present hint, even when no page could be created.
  return (around + pages).expandedTo(minimumSizeHint());
}

tirn::InspectorPage* CPropertySheetXPWnd::PageOf(uint32_t message) const {
  switch (message) {
    case tirn::kMsgProjectItem:
      return project_page_;
    case tirn::kMsgSequenceItem:
      return sequence_page_;
    case tirn::kMsgAutoTrackItem:
      return track_page_;
    case tirn::kMsgManualTrackItem:
      return manual_track_page_;
    case tirn::kMsgCameraItem:
      return camera_page_;
    case tirn::kMsgPrimitiveItem:
      return scene_page_;
    default:
      return nullptr;
  }
}

// The meaning of lparam depends on the message: a frame number for the frame message, a pointer to
// a record (or null) for an item message. The record is only read during this call, since the
// signal and the page take copies of its label and index.
intptr_t CPropertySheetXPWnd::OnPrivateMessage(uint32_t message, uintptr_t wparam,
                                               intptr_t lparam) {
  if (message == tirn::kMsgInspectorFrame) {
    if (wparam == 0) OnCurrentFrame(static_cast<int>(lparam));
  } else if (message >= tirn::kMsgProjectItem && message <= tirn::kMsgPrimitiveItem) {
    const auto* record = reinterpret_cast<const ProjectTreeItem*>(lparam);
    // Emitted before the page is touched, so a directly connected slot still finds the page's
    // previous label and index.
    emit explorerItem(message, static_cast<unsigned>(wparam), record ? record->index : -1,
                      record ? QString::fromStdString(record->label) : QStringLiteral("Scene"));
    OnItemMessage(message, wparam, record);
  }
  return 0;
}

void CPropertySheetXPWnd::Activate(tirn::InspectorPage* page) {
  if (!Contains(page)) return;
  if (GetActivePage() == page) {
    // Already in front: the reload that showing it would do.
    page->Refresh();
    return;
  }
  for (int i = 0; i < GetPageCount(); ++i) {
    if (GetPage(i) == page) SetActivePage(i);
  }
}

// A page behind another tab is left alone, because it reloads when it is brought to the front.
void CPropertySheetXPWnd::RefreshIfActive(tirn::InspectorPage* page) {
  if (page != nullptr && GetActivePage() == page) page->Refresh();
}

void CPropertySheetXPWnd::AddIfAbsent(tirn::InspectorPage* page, int image) {
  if (page == nullptr || Contains(page)) return;
  AddPage(page);
  // The icon goes to the last position, which relies on AddPage appending. The tabs therefore
  // stand in the order in which their kinds were first announced.
  tab_control()->setTabIcon(GetPageCount() - 1, tab_images_.GetIcon(image));
}

// wparam picks the action: 0 shows the item, 1 reports a change to it, 2 announces it and adds its
// page if needed, 3 matters for the project only. Other values do nothing.
void CPropertySheetXPWnd::OnItemMessage(uint32_t message, uintptr_t wparam,
                                        const ProjectTreeItem* record) {
  tirn::InspectorPage* page = PageOf(message);
  if (page == nullptr) return;  // 0x9F5, or a page that could not be created
  // The project and sequence pages take only the label, and their object_index stays as it was.
  const bool with_index = message != tirn::kMsgProjectItem && message != tirn::kMsgSequenceItem;
  auto take = [&] {
    if (record == nullptr) {
      // Only the view's "no primitive selected" comes without a record: the page shows the
      // scene itself.
      if (message == tirn::kMsgPrimitiveItem) {
        page->label = "Scene";
        page->object_index = -1;
      }
      return;
    }
    page->label = record->label;
    if (with_index) page->object_index = record->index;
  };
  // The track picture is the default because automatic and manual tracks share it.
  int image = kImageTrack;
  if (message == tirn::kMsgProjectItem) image = kImageProject;
  if (message == tirn::kMsgSequenceItem) image = kImageSequence;
  if (message == tirn::kMsgCameraItem) image = kImageCamera;
  if (message == tirn::kMsgPrimitiveItem) image = kImageScene;

  switch (wparam) {
    case 0:
      // The label and index must be in place before Activate, whose reload reads the page's state.
      take();
      Activate(page);
      break;
    case 1:
      if (record == nullptr) {
        if (message == tirn::kMsgPrimitiveItem) RefreshIfActive(page);
        break;
      }
      if (message == tirn::kMsgAutoTrackItem || message == tirn::kMsgManualTrackItem) {
        // The user's Delete on the track the page shows: its values go on the next refresh.
        if (page->object_index == record->index) {
          page->label = record->label;
          page->object_index = -1;
        }
      } else if (message == tirn::kMsgCameraItem) {
        // Only the label is renewed. The camera page keeps its index and is not reloaded here.
        if (page->object_index == record->index) page->label = record->label;
      } else if (message == tirn::kMsgPrimitiveItem) {
        RefreshIfActive(page);
      }
      break;
    case 2:
      take();
      if (message == tirn::kMsgProjectItem) {
        Activate(page);
        break;
      }
      // The page must be in the row before Activate, which ignores pages outside it. The project
      // page skipped this step because CreatePages had already added it.
      AddIfAbsent(page, image);
      // A primitive comes to the front at once. Sequences, tracks and cameras join behind the page
      // the user is looking at and reload only if they are that page.
      if (message == tirn::kMsgPrimitiveItem) {
        Activate(page);
      } else {
        RefreshIfActive(page);
      }
      break;
    case 3:
      if (message == tirn::kMsgProjectItem) {
        take();
        Activate(page);
      }
      break;
    default:
      break;
  }
}

void CPropertySheetXPWnd::OnCurrentFrame(int frame) {
  current_frame_ = frame;
  for (tirn::InspectorPage* page :
       std::initializer_list<tirn::InspectorPage*>{track_page_, manual_track_page_, camera_page_}) {
    // Hidden pages and those without a tab get the frame too, so they are up to date when they are
    // shown later.
    if (page != nullptr) page->current_frame = frame;
  }
  tirn::PropertyPage* active = GetActivePage();
  if (active != nullptr &&
      (active == track_page_ || active == manual_track_page_ || active == camera_page_)) {
    // The cast holds because the active page has just been matched against three InspectorPage
    // members.
    static_cast<tirn::InspectorPage*>(active)->RefreshForFrame();
  }
  // Sent last, so that a directly connected slot finds the front page already on the new frame.
  emit currentFrameShown(frame);
}
