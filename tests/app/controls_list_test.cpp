// The list with in-place cell editing: where clicks open editors, what the editors accept, what
// the parent hears, and editors that live no longer than their list.
#include "app/controls/combo_list_ctrl.h"
#include "app/controls/control_painting.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTest>
#include <memory>

#include "controls_kit.h"

namespace {

// The list sends this id as wparam when an edit ends.
constexpr int kKeyTableId = 1450;
constexpr int kFrameColumn = 0;  // read-only
constexpr int kFocalColumn = 1;  // number edit
constexpr int kKindColumn = 2;   // drop-down

// A key-camera table: frame numbers read-only, focal lengths edited as numbers, a kind chosen
// from a drop-down whose entries the window offers.
class ComboListTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  // The window plays the parent's part. On a fill request it writes entries_ into the string list
  // behind lparam; when an edit ends it copies the record into ended_. The copy matters, as the
  // pointer belongs to the sender. MessageWindow logs the message before calling this handler, so
  // Messages() sees it too.
  ComboListTest() {
    window_.on_message = [this](uint32_t message, uintptr_t, intptr_t lparam) -> intptr_t {
      if (message == tirn::kMsgListComboFill) {
        *reinterpret_cast<QStringList*>(lparam) = entries_;
      } else if (message == tirn::kMsgListEditEnded) {
        const auto* info = reinterpret_cast<const CellEditInfo*>(lparam);
        ended_.push_back(*info);
      }
      return 0;
    };
    list_ = MakeList();
    window_.ShowActive();
  }

  // Lists made here share the window and the control id, so a report does not tell two of them
  // apart. The window owns them.
  CComboListCtrl* MakeList() {
    auto* list = new CComboListCtrl(&window_);
    tirn::controls::SetControlId(list, kKeyTableId);
    list->setColumnCount(3);
    list->setRowCount(4);
    // The minimum is lowered first so that it does not stand in the way of 16-pixel rows, on which
    // the drop-down heights below rely.
    list->verticalHeader()->setMinimumSectionSize(1);
    list->verticalHeader()->setDefaultSectionSize(16);
    for (int row = 0; row < 4; ++row) {
      list->setItem(row, kFrameColumn, new QTableWidgetItem(QString::number(row * 10)));
      // Row 0 holds "1.0", row 1 "2.0" and so on; the tests compare against these start texts.
      list->setItem(row, kFocalColumn, new QTableWidgetItem(QStringLiteral("%1.0").arg(row + 1)));
      list->setItem(row, kKindColumn, new QTableWidgetItem(QStringLiteral("Key")));
    }
    for (int column = 0; column < 3; ++column) list->setColumnWidth(column, 80);
    list->SetReadOnlyColumn(kFrameColumn, true);
    list->SetComboColumn(kKindColumn, true);
    list->SetValidEditChars(QStringLiteral("0123456789."));
    list->EnableComboVScroll(true);
    list->setGeometry(10, 10, 400, 200);
    list->show();
    return list;
  }

  // The result is in viewport coordinates, so clicks go to the viewport and not to the list
  // itself.
  QPoint CellCenter(CComboListCtrl* list, int row, int column) const {
    return list->visualItemRect(list->item(row, column)).center();
  }
  void Click(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, modifiers, CellCenter(list_, row, column));
  }
  // Looks at the editor without creating one. A missing editor and a hidden one both count as
  // closed.
  static bool EditOpen() {
    CInPlaceEdit* edit = CInPlaceEdit::ExistingInstance();
    return edit && edit->isVisible();
  }
  static bool ComboOpen() {
    CInPlaceCombo* combo = CInPlaceCombo::ExistingInstance();
    return combo && combo->isVisible();
  }

  tirn::test::MessageWindow window_;
  // A plain pointer, since the window owns the list. A test that deletes the list must also reset
  // this, because Click uses it.
  CComboListCtrl* list_ = nullptr;
  QStringList entries_{QStringLiteral("Key"), QStringLiteral("Linear"), QStringLiteral("Smooth")};
  std::vector<CellEditInfo> ended_;
};

TEST_F(ComboListTest, ClicksThatOpenNoEditor) {
  // Four rows of 16 pixels end at y 64, so the click at y 150 falls below them. Selecting row 1
  // first gives that click something it could wrongly change.
  list_->selectRow(1);
  // Below the last row: nothing changes, not even the selection.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 150));
  EXPECT_EQ(list_->currentRow(), 1);
  EXPECT_TRUE(list_->selectionModel()->isRowSelected(1, {}));
  EXPECT_FALSE(EditOpen());

  Click(2, kFrameColumn);
  EXPECT_TRUE(list_->selectionModel()->isRowSelected(2, {})) << "read-only column selects";
  EXPECT_FALSE(EditOpen());

  // The focal column is editable, so here it is the Ctrl key alone that keeps the editor closed.
  Click(3, kFocalColumn, Qt::ControlModifier);
  EXPECT_TRUE(list_->selectionModel()->isRowSelected(3, {})) << "Ctrl+click selects as usual";
  EXPECT_FALSE(EditOpen());
  EXPECT_TRUE(ended_.empty());
}

TEST_F(ComboListTest, NumberEditRefusesLettersPastesAndReportsTheNewText) {
  tirn::test::BeepCounter beeps;
  QGuiApplication::clipboard()->setText(QStringLiteral("12.5"));
  Click(0, kFocalColumn);
  ASSERT_TRUE(EditOpen());
  CInPlaceEdit* edit = CInPlaceEdit::ExistingInstance();
  EXPECT_EQ(edit->text(), "1.0");
  EXPECT_TRUE(edit->hasFocus());

  // The letter is not among the valid characters: one beep, and the text stays as it was.
  QTest::keyClick(edit, Qt::Key_A);
  EXPECT_EQ(beeps.count, 1);
  EXPECT_EQ(edit->text(), "1.0");
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  // The paste replaces the whole "1.0"; inserted beside it, the text would be longer.
  EXPECT_EQ(edit->text(), "12.5");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_FALSE(EditOpen());

  EXPECT_EQ(list_->item(0, kFocalColumn)->text(), "12.5");
  const auto ended = window_.Messages(tirn::kMsgListEditEnded);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].wparam, static_cast<uintptr_t>(kKeyTableId));
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_EQ(ended_[0].item, 0);
  EXPECT_EQ(ended_[0].sub_item, kFocalColumn);
  EXPECT_EQ(ended_[0].text, "12.5");
}

// A report does not mean that the cell changed: the typed "7" is dropped, and the record carries
// the old "2.0".
TEST_F(ComboListTest, EscapeRestoresTheCellAndStillReports) {
  Click(1, kFocalColumn);
  ASSERT_TRUE(EditOpen());
  QTest::keyClicks(CInPlaceEdit::ExistingInstance(), "7");
  QTest::keyClick(CInPlaceEdit::ExistingInstance(), Qt::Key_Escape);
  EXPECT_FALSE(EditOpen());
  EXPECT_TRUE(window_.isVisible()) << "the window did not take the Escape";
  EXPECT_EQ(list_->item(1, kFocalColumn)->text(), "2.0");
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_EQ(ended_[0].text, "2.0");
}

// The height is one 16-pixel row for the closed box plus one per entry and one more, capped at
// eleven. Three entries give 16 + 16 * 4 = 80, thirty give 16 + 16 * 11 = 192.
TEST_F(ComboListTest, DropDownHeightFollowsTheEntriesUpToElevenRows) {
  struct Row {
    int entries;
    int height;
  };
  for (const Row& row : {Row{3, 16 + 16 * 4}, Row{30, 16 + 16 * 11}}) {
    SCOPED_TRACE(row.entries);
    entries_.clear();
    for (int i = 0; i < row.entries; ++i) entries_ << QStringLiteral("Entry %1").arg(i);
    // On the second pass the combo of the first is still open, so the focus goes back to the list
    // before the next click.
    list_->setFocus();
    Click(2, kKindColumn);
    ASSERT_TRUE(ComboOpen());
    CInPlaceCombo* combo = CInPlaceCombo::ExistingInstance();
    EXPECT_EQ(combo->drop_rect().height(), row.height);
    EXPECT_EQ(combo->count(), row.entries);
    // A fill request carries the column in wparam, unlike the end report, which carries the list's
    // id.
    EXPECT_EQ(window_.Messages(tirn::kMsgListComboFill).back().wparam,
              static_cast<uintptr_t>(kKindColumn));
  }
}

TEST_F(ComboListTest, ChoosingAnEntryEndsTheEditWithIt) {
  Click(3, kKindColumn);
  ASSERT_TRUE(ComboOpen());
  CInPlaceCombo* combo = CInPlaceCombo::ExistingInstance();
  EXPECT_EQ(combo->currentText(), "Key") << "the cell's entry is selected";
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  // The popup is a window of its own and must be on screen before an entry can be clicked at its
  // position.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    view->visualRect(view->model()->index(2, 0)).center());
  // Closing may need further events after the click, so this keeps the event loop running until
  // the combo is gone.
  QTRY_VERIFY(!ComboOpen());
  EXPECT_EQ(list_->item(3, kKindColumn)->text(), "Smooth");
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_EQ(ended_[0].text, "Smooth");
}

// The click hits the middle of a column 8 pixels wide. The cell still becomes current, which
// proves that the click arrived.
TEST_F(ComboListTest, NarrowComboColumnOpensNothing) {
  list_->setColumnWidth(kKindColumn, 8);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(list_->columnViewportPosition(kKindColumn) + 4, CellCenter(list_, 0, 0).y()));
  EXPECT_EQ(list_->currentColumn(), kKindColumn);
  EXPECT_FALSE(ComboOpen());
}

// The in-place edit is a single instance shared by the lists, so its lifetime must follow the list
// that is using it and no other.
TEST_F(ComboListTest, AnEditorGoesWithItsOwnListOnly) {
  CComboListCtrl* other = MakeList();
  // The first list covers y 10 to 209, so the second is moved clear of it.
  other->move(10, 220);
  Click(0, kFocalColumn);
  ASSERT_TRUE(EditOpen());
  delete other;
  ASSERT_TRUE(EditOpen()) << "another list going away leaves the edit alone";
  QTest::keyClicks(CInPlaceEdit::ExistingInstance(), "5");
  QTest::keyClick(CInPlaceEdit::ExistingInstance(), Qt::Key_Return);
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_EQ(ended_[0].text, "5");

  Click(1, kFocalColumn);
  ASSERT_TRUE(EditOpen());
  delete list_;
  list_ = nullptr;
  EXPECT_EQ(CInPlaceEdit::ExistingInstance(), nullptr) << "the edit went with its list";
  EXPECT_EQ(ended_.size(), 1u) << "a list going away hears nothing";

  // The next list makes a new editor.
  list_ = MakeList();
  Click(2, kFocalColumn);
  ASSERT_TRUE(EditOpen());
  EXPECT_EQ(CInPlaceEdit::ExistingInstance()->list(), list_);
  // Return with nothing typed still ends the edit with a report, which carries the unchanged "3.0"
  // of row 2.
  QTest::keyClick(CInPlaceEdit::ExistingInstance(), Qt::Key_Return);
  ASSERT_EQ(ended_.size(), 2u);
  EXPECT_EQ(ended_[1].text, "3.0");
}

}  // namespace
