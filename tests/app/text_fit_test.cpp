// Every page and dialog of the running window, in the font it runs with, shows its texts whole:
// labels, buttons and check boxes, the values of read-only boxes and the rows of the trees are
// never wider than the control that holds them. The inspector walks each of its pages (nested
// tabs too) on the kit's truck project with a manual track and a cube, and at the window's
// default layout the Property bar shows each of those pages whole; the preference and import
// sheets walk their pages; each dialog is opened on its own. Pictures of the inspector's pages are
// written into the test's working folder (text-fit-*.png, default-layout-*.png).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/controls/edit_controls.h"
#include "app/controls/scroll_helper.h"
#include "app/explorer_bars.h"
#include "app/import_sheet.h"
#include "app/inspector_sheet.h"
#include "app/output_dialogs.h"
#include "app/pipeline_fixture.h"
#include "app/pipeline_option_dialogs.h"
#include "app/preference_sheet.h"
#include "app/track_dialog.h"
#include "app/track_edit_dialogs.h"
#include "platform/private_messages.h"
#include "platform/property_sheet.h"
#include "platform/resource_ids.h"
#include "views/command_tree_wnd.h"
#include "views/explorer_protocol.h"
#include "views/time_line_bar.h"
#include "views/tirn_view.h"
#include "views/track_graph_bar.h"
#include "views/track_graph_tree.h"
#include "views/virtual_object.h"
#include "views/virtual_object_scene.h"

namespace {

using tirn::test::PipelineFixture;

// A line edit's text starts this far inside its contents (Qt's horizontal text margin).
constexpr int kLineEditTextMarginsPx = 4;
// A tree row: a gap before and after the icon and a margin on each side of the text.
constexpr int kTreeRowPaddingPx = 8;

std::string Describe(const QWidget& control, const QString& text, int needed, int room) {
  return std::string(control.metaObject()->className()) + " \"" + text.toStdString() + "\" needs " +
         std::to_string(needed) + " px, has " + std::to_string(room);
}

// The texts under `root` that are wider than what holds them, each with where it was seen.
std::vector<std::string> ClippedTexts(QWidget* root, const std::string& where) {
  std::vector<std::string> clipped;
  auto report = [&](const QWidget& control, const QString& text, int needed, int room) {
    if (needed > room) clipped.push_back(where + ": " + Describe(control, text, needed, room));
  };
  for (QWidget* control : root->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(root)) continue;
    const QFontMetrics metrics(control->font());
    if (auto* label = qobject_cast<QLabel*>(control)) {
      if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text())) continue;
      report(*label, label->text(), metrics.horizontalAdvance(label->text()),
             label->contentsRect().width() - 2 * label->margin());
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // Tool buttons show their icons; their texts are tips.
      if (button->text().isEmpty() || qobject_cast<QToolButton*>(button) != nullptr) continue;
      report(*button, button->text(), button->minimumSizeHint().width(), button->width());
    } else if (auto* box = dynamic_cast<CEditEx*>(control)) {
      // The values the program writes into boxes the user cannot type into. Words show whole;
      // a path or a number longer than its box shows from its start, a number at least up to
      // its second decimal.
      const QString text = box->text();
      if (box->m_bEditable || text.isEmpty()) continue;
      (void)box->grab();  // painted, as the user sees it
      if (box->cursorPosition() != 0) {
        clipped.push_back(where + ": " + Describe(*box, text, 0, 0) + ", scrolled to its end");
      }
      bool number = false;
      text.toDouble(&number);
      const int dot = text.indexOf(QLatin1Char('.'));
      if (text.contains(QLatin1Char('/'))) continue;
      const QString shown = number && dot >= 0 ? text.left(dot + 3) : text;
      report(*box, shown, metrics.horizontalAdvance(shown),
             box->contentsRect().width() - kLineEditTextMarginsPx);
    } else if (auto* tree = qobject_cast<QTreeWidget*>(control)) {
      for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
        QTreeWidgetItem* item = *it;
        bool shown = true;
        for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) {
          shown = shown && up->isExpanded();
        }
        if (!shown || item->isHidden()) continue;
        const int icon = item->icon(0).isNull() ? 0 : tree->iconSize().width();
        report(*tree, item->text(0),
               QFontMetrics(tree->font()).horizontalAdvance(item->text(0)) + icon + kTreeRowPaddingPx,
               tree->visualItemRect(item).width());
      }
    }
  }
  return clipped;
}

// Shows each page of every property sheet under `root` in turn (the pages holding a nested
// sheet first) and collects what `check` finds on it; `where` is the sheet's name and the page's
// caption.
std::vector<std::string> FoundOnEveryPage(
    QWidget* root, const std::string& where,
    const std::function<std::vector<std::string>(QWidget* page, const std::string& where)>& check,
    const std::function<void(const QString&)>& picture = {}) {
  std::vector<tirn::PropertySheet*> sheets;
  if (auto* own = dynamic_cast<tirn::PropertySheet*>(root)) sheets.push_back(own);
  for (auto* sheet : root->findChildren<tirn::PropertySheet*>()) sheets.push_back(sheet);
  std::vector<std::string> found;
  for (tirn::PropertySheet* sheet : sheets) {
    // A nested sheet shows only while the outer page that holds it is the active one.
    auto* outer = dynamic_cast<tirn::PropertySheet*>(root);
    std::string outer_caption;
    for (QWidget* up = sheet->parentWidget(); outer != nullptr && up != nullptr && up != root;
         up = up->parentWidget()) {
      for (int i = 0; i < outer->GetPageCount(); ++i) {
        if (outer->GetPage(i) != up) continue;
        outer->SetActivePage(i);
        outer_caption = outer->GetPage(i)->caption().toStdString() + "/";
      }
    }
    for (int i = 0; i < sheet->GetPageCount(); ++i) {
      if (!sheet->SetActivePage(i)) continue;
      // A page that grew for its font asks its sheet, which asks the bar: a round for each.
      for (int round = 0; round < 4; ++round) QCoreApplication::processEvents();
      const QString caption = sheet->GetPage(i)->caption();
      for (std::string& line :
           check(sheet->GetPage(i), where + "/" + outer_caption + caption.toStdString())) {
        found.push_back(std::move(line));
      }
      if (picture) picture(QString::fromStdString(outer_caption).replace('/', '-') + caption);
    }
  }
  return found;
}

std::vector<std::string> ClippedOnEveryPage(QWidget* root, const std::string& where,
                                            const std::function<void(const QString&)>& picture = {}) {
  return FoundOnEveryPage(root, where, ClippedTexts, picture);
}

// The controls of `page` that `area` does not show whole: each control's rectangle, cut by
// every window between it and `area` (a nested sheet, the page, the inspector sheet) and by the
// part of `area` that its scroll bars leave free.
std::vector<std::string> CutByTheBar(QWidget* page, const std::string& where, QWidget* area,
                                     const QRect& free_area) {
  std::vector<std::string> cut;
  QList<QWidget*> controls = page->findChildren<QWidget*>();
  controls.prepend(page);
  for (QWidget* control : controls) {
    if (control != page && !control->isVisibleTo(page)) continue;
    const QRect whole(control->mapTo(area, QPoint(0, 0)), control->size());
    QRect shown = whole & free_area;
    for (QWidget* up = control->parentWidget(); up != nullptr && up != area; up = up->parentWidget()) {
      shown &= QRect(up->mapTo(area, QPoint(0, 0)), up->size());
    }
    if (shown == whole) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
    const auto corners = [](const QRect& r) {
      return "(" + std::to_string(r.left()) + "," + std::to_string(r.top()) + ")-(" +
             std::to_string(r.right()) + "," + std::to_string(r.bottom()) + ")";
    };
    cut.push_back(where + ": " + control->metaObject()->className() + " \"" + text.toStdString() +
                  "\" at " + corners(whole) + " shows only " +
                  (shown.isEmpty() ? std::string("nothing") : corners(shown)));
  }
  return cut;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class TextFitTest : public PipelineFixture {
 protected:
  // The truck's solved project with a manual copy of its tracks and a cube: every page of the
  // inspector has something to show.
  // `default_layout`: the window as it first opens, maximised with its bars at their default
  // sizes; otherwise in a small window, which draws faster.
  void StartWithEveryKindOfObject(bool default_layout = false) {
    if (default_layout) {
      ASSERT_NO_FATAL_FAILURE(Start());
    } else {
      ASSERT_NO_FATAL_FAILURE(StartSmall());
    }
    ASSERT_TRUE(frame()->LoadProject(TruckTruthProject(), false));
    frame()->OnAutoTracksToManual();
    VirtualObjectScene& scene = frame()->view()->scene();
    scene.AddObject(new CVirtualCube);
    scene.selected_object = scene.ObjectCount() - 1;
    frame()->UpdateProjectTree(CMainFrame::kTreeAutoTracks);
    QCoreApplication::processEvents();
  }
  // One item of each kind brings its page into the inspector and fills it.
  void AddEveryPage() {
    frame()->property_bar()->show();
    frame()->property_bar()->raise();
    const std::pair<uint32_t, const char*> kinds[] = {
        {tirn::kMsgProjectItem, "truth"},      {tirn::kMsgSequenceItem, "Sequence0"},
        {tirn::kMsgAutoTrackItem, "Auto3"},    {tirn::kMsgManualTrackItem, "Manual3"},
        {tirn::kMsgCameraItem, "Camera0"},     {tirn::kMsgPrimitiveItem, "Primitive0"}};
    for (const auto& [message, text] : kinds) {
      ProjectTreeItem item{nullptr, static_cast<int>(message), 0,
                           message == tirn::kMsgPrimitiveItem ? 0 : 3, text};
      tirn::SendPrivateMessage(&Sheet(), message, 2, reinterpret_cast<intptr_t>(&item));
    }
    tirn::SendPrivateMessage(&Sheet(), tirn::kMsgInspectorFrame, 0, 17);
    QCoreApplication::processEvents();
    ASSERT_EQ(Sheet().GetPageCount(), 6);
  }
  CPropertySheetXPWnd& Sheet() { return *frame()->property_bar()->GetPropertySheet(); }
  // A picture of the Property bar in the test's working folder (a load moves the current one).
  void Picture(const QString& name) {
    frame()->property_bar()->grab().save(QString::fromStdString((picture_folder_ / name.toStdString()).string()));
  }

  const std::filesystem::path picture_folder_ = std::filesystem::current_path();
};

TEST_F(TextFitTest, EveryInspectorPageShowsItsTextsWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWithEveryKindOfObject());
  ASSERT_NO_FATAL_FAILURE(AddEveryPage());
  const std::vector<std::string> clipped =
      ClippedOnEveryPage(&Sheet(), "Property", [this](const QString& caption) {
        Picture(QStringLiteral("text-fit-%1.png").arg(caption));
      });
  EXPECT_TRUE(clipped.empty()) << Lines(clipped);
}

// As the window first opens (maximised on a 1600 x 1200 screen, the bars at their default sizes)
// the Property bar shows each inspector page whole, nested tabs included: nothing is cut at the
// right or the bottom, and no scroll bar hides a part. Pictures: default-layout-*.png.
TEST_F(TextFitTest, AtTheDefaultLayoutThePropertyBarShowsEveryPageWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWithEveryKindOfObject(true));
  ASSERT_EQ(frame()->width(), 1600) << "the window opens maximised";
  ASSERT_NO_FATAL_FAILURE(AddEveryPage());
  CPropertyBar& bar = *frame()->property_bar();
  QWidget* body = bar.body();
  const std::vector<std::string> cut = FoundOnEveryPage(
      &Sheet(), "Property",
      [&](QWidget* page, const std::string& where) {
        const CScrollHelper& helper = *bar.scroll_helper();
        const QRect free_area =
            body->rect().adjusted(0, 0, -helper.GetBarExtent(CScrollHelper::kBarVertical),
                                  -helper.GetBarExtent(CScrollHelper::kBarHorizontal));
        std::vector<std::string> found = CutByTheBar(page, where, body, free_area);
        for (std::string& line : ClippedTexts(page, where)) found.push_back(std::move(line));
        return found;
      },
      [&](const QString& caption) { Picture(QStringLiteral("default-layout-%1.png").arg(caption)); });
  EXPECT_TRUE(cut.empty()) << "the bar is " << bar.width() << " px wide\n" << Lines(cut);
}

TEST_F(TextFitTest, TheTreesOfTheBarsShowTheirRowsWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWithEveryKindOfObject());
  std::vector<std::string> clipped;
  const std::pair<QTreeWidget*, const char*> trees[] = {
      {frame()->project_bar()->GetTreeWnd(), "Project"},
      {frame()->time_line_bar()->tree(), "TimeLine"},
      {frame()->graph_bar()->tree(), "Parameters Graph"}};
  for (const auto& [tree, where] : trees) {
    tree->window()->show();
    tree->expandAll();
    QCoreApplication::processEvents();
    for (std::string& line : ClippedTexts(tree->parentWidget(), where)) clipped.push_back(std::move(line));
  }
  EXPECT_TRUE(clipped.empty()) << Lines(clipped);
}

TEST_F(TextFitTest, EverySheetAndDialogShowsItsTextsWhole) {
  ASSERT_NO_FATAL_FAILURE(StartWithEveryKindOfObject());
  std::vector<std::string> clipped;
  auto walk = [&](tirn::Dialog& dialog, const std::string& where) {
    dialog.InitOnce();
    dialog.show();
    QCoreApplication::processEvents();
    const std::vector<std::string> found = dynamic_cast<tirn::PropertySheet*>(&dialog) != nullptr
                                               ? ClippedOnEveryPage(&dialog, where)
                                               : ClippedTexts(&dialog, where);
    clipped.insert(clipped.end(), found.begin(), found.end());
    dialog.ClickCancel();
  };
  {
    CTirnTreePropSheet preference(CTirnTreePropSheet::kIdsCaption, frame());
    walk(preference, "Preference");
  }
  {
    CImportSeqSheet import(frame());
    walk(import, "Import");
  }
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<tirn::Dialog>()>>> dialogs = {
      {"Process", [this] { return std::make_unique<CTrackDlg>(frame()); }},
      {"Feature", [this] { return std::make_unique<CFeatureTrackingDialog>(frame()); }},
      {"Camera", [this] { return std::make_unique<CTrackCameraDialog>(frame()); }},
      {"Estimate 3D Points", [this] { return std::make_unique<CEstimate3DPointsDialog>(frame()); }},
      {"Repair Estimate", [this] { return std::make_unique<CRepairEstimateDialog>(frame()); }},
      {"Straighten", [this] { return std::make_unique<CameraTrajectoryStraightDialog>(frame()); }},
      {"Scale", [this] { return std::make_unique<CScaleDialog>(frame()); }},
      {"Output Sequence", [this] { return std::make_unique<COutputSequenceDialog>(frame()); }},
      {"Set View Size", [this] { return std::make_unique<CSetViewSizeDialog>(frame()); }},
      {"About", [this] { return std::make_unique<CAboutDlg>(frame()); }},
  };
  for (const auto& [where, make] : dialogs) {
    std::unique_ptr<tirn::Dialog> dialog = make();
    walk(*dialog, where);
  }
  EXPECT_TRUE(clipped.empty()) << Lines(clipped);
}

}  // namespace
