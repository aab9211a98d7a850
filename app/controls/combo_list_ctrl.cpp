// The list with in-place cell editing and its two editors.
#include "app/controls/combo_list_ctrl.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>

#include "app/controls/control_painting.h"
#include "app/controls/edit_controls.h"
#include "platform/private_messages.h"

namespace {

// Runs the in-place editing of a table: a left click is resolved to a cell, the cell is scrolled
// into view and one of two shared editors is laid over it. Each editor owns a CellEditSession that
// remembers the cell; losing the focus ends the session, which hides the editor and calls the
// list's OnEndLabelEdit, where the text is stored and the parent told. The editors are held in
// QPointer slots that turn null when the widget is deleted, so the next request builds a new one.
QPointer<CInPlaceCombo>& InPlaceComboSlot() {
  static QPointer<CInPlaceCombo> slot;
  return slot;
}

QPointer<CInPlaceEdit>& InPlaceEditSlot() {
  static QPointer<CInPlaceEdit> slot;
  return slot;
}

// The contains test keeps the list free of duplicates, so enabling a column twice has no further
// effect.
void SetListColumn(QList<int>& columns, int column, bool enable) {
  if (enable && !columns.contains(column)) columns.push_back(column);
  if (!enable) columns.removeAll(column);
}

// A drop-down shows at most this many cell heights below its cell.
constexpr int kMaxDropRows = 11;
// Narrower combo columns open no drop-down.
constexpr int kMinComboColumnWidth = 10;

}  // namespace

CComboListCtrl::CComboListCtrl(QWidget* parent) : QTableWidget(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // PrepareCellRect adds pixel distances to the scroll bar's value, which is only right in
  // per-pixel mode.
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  // Columns may be made as narrow as the user likes, down to nothing.
  horizontalHeader()->setMinimumSectionSize(0);
  // Scrolling with the bars takes the focus first, which ends an open cell edit.
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    connect(bar, &QScrollBar::actionTriggered, this, [this] {
      if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    });
  }
}

CComboListCtrl::~CComboListCtrl() {
  // The editors are children of the list they edit: they go with it, silently.
  if (CInPlaceCombo* combo = CInPlaceCombo::ExistingInstance(); combo && combo->list() == this) {
    // The session is cleared before the delete, so no end of edit can reach a list that is being
    // destroyed.
    combo->session().Abandon();
    delete combo;
  }
  if (CInPlaceEdit* edit = CInPlaceEdit::ExistingInstance(); edit && edit->list() == this) {
    edit->session().Abandon();
    delete edit;
  }
}

void CComboListCtrl::SetComboColumn(int column, bool enable) {
  SetListColumn(combo_columns_, column, enable);
}

void CComboListCtrl::SetReadOnlyColumn(int column, bool enable) {
  SetListColumn(read_only_columns_, column, enable);
}

QString CComboListCtrl::CellText(int item, int column) const {
  const QTableWidgetItem* cell = this->item(item, column);
  return cell ? cell->text() : QString();
}

bool CComboListCtrl::HitTestCell(const QPoint& point, int& item, int& column) const {
  item = rowAt(point.y());
  column = -1;
  if (item < 0 || columnCount() == 0) return false;
  int left = columnViewportPosition(0);
  int right = left;
  for (int c = 0; c < columnCount(); ++c) right += columnWidth(c);
  // The right edge of the last column is exclusive here, although the walk below counts right
  // edges as inside.
  if (point.x() < left || point.x() >= right) return false;
  for (int c = 0; c < columnCount(); ++c) {
    const int next = left + columnWidth(c);
    // On a shared edge the first match wins: with two columns 50 wide starting at 0, x = 50
    // belongs to column 0 and x = 51 to column 1.
    if (point.x() >= left && point.x() <= next) {
      column = c;
      return true;
    }
    left = next;
  }
  return false;
}

void CComboListCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTableWidget::mousePressEvent(event);
    return;
  }
  int item = -1;
  int column = -1;
  if (!HitTestCell(event->position().toPoint(), item, column)) {
    // Outside every cell the click is dropped: the selection stays as it was.
    event->accept();
    return;
  }
  // The base class goes first because it moves the current cell, which the currentRow test below
  // relies on. Clicks with Shift or Ctrl stop after this step: they change the selection and open
  // no editor.
  QTableWidget::mousePressEvent(event);
  if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) return;
  const QString text = CellText(item, column);
  if (currentRow() != item || !label_editing_) return;
  // The combo test precedes the read-only test, so a column in both lists still opens its
  // drop-down.
  if (IsComboColumn(column)) {
    ShowInPlaceCombo(item, column, text);
  } else if (!IsReadOnlyColumn(column)) {
    ShowInPlaceEdit(item, column, text);
  }
}

// Guards the table's built-in editor, which a call from code can still start although the edit
// triggers are off.
bool CComboListCtrl::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (index.isValid() && IsReadOnlyColumn(index.column())) return false;
  return QTableWidget::edit(index, trigger, event);
}

QRect CComboListCtrl::PrepareCellRect(int item, int column) {
  if (column < 0 || column >= columnCount()) return QRect();
  // Only the vertical part of making the row visible; the columns follow their own rule.
  const int horizontal = horizontalScrollBar()->value();
  scrollTo(model()->index(item, column), QAbstractItemView::EnsureVisible);
  horizontalScrollBar()->setValue(horizontal);

  const int client_right = viewport()->width();
  int left = columnViewportPosition(0);
  for (int c = 0; c < column; ++c) left += columnWidth(c);
  const int right = left + columnWidth(column);
  int scroll = 0;
  // In a viewport 300 wide, a column from 250 to 350 scrolls by 50, which brings its right edge to
  // 300. A column starting at -40 scrolls by -40 and one starting at 320 by 320, so either begins
  // at the left edge as far as the bar's range allows.
  if (left >= 0 && left < client_right && right > client_right) {
    scroll = right - client_right;
  } else if (left < 0 || left >= client_right) {
    scroll = left;
  }
  if (scroll != 0) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + scroll);
    // The bar clamps its value to its range, so the position is measured again rather than worked
    // out from the distance asked for.
    left = columnViewportPosition(0);
    for (int c = 0; c < column; ++c) left += columnWidth(c);
  }
  return QRect(left, rowViewportPosition(item), columnWidth(column), rowHeight(item));
}

void CComboListCtrl::ShowInPlaceCombo(int item, int column, const QString& cell_text) {
  QStringList entries;
  // The pointer refers to a local list, so the parent must fill it during the call and not keep
  // it. The request goes out before the width test, even for a column too narrow to open.
  tirn::SendPrivateMessage(parentWidget(), tirn::kMsgListComboFill, static_cast<uintptr_t>(column),
                           reinterpret_cast<intptr_t>(&entries));
  if (column >= columnCount() || columnWidth(column) < kMinComboColumnWidth) return;
  const QRect cell = PrepareCellRect(item, column);
  if (cell.isEmpty()) return;
  // One row is added to the entry count before the cap: 3 entries give 4 rows, 20 entries give 11,
  // and an empty list still gets 1.
  const int drop_rows = std::min(static_cast<int>(entries.size()) + 1, kMaxDropRows);
  const QRect drop = cell.adjusted(0, 0, 0, cell.height() * drop_rows);
  CInPlaceCombo* combo = CInPlaceCombo::GetInstance();
  combo->ShowComboCtrl(drop, cell.height(), this, item, column, entries, cell_text, -1);
  QAbstractItemView* view = combo->view();
  view->setHorizontalScrollBarPolicy(combo_hscroll_ ? Qt::ScrollBarAsNeeded
                                                    : Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(combo_vscroll_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // Needs the entries that ShowComboCtrl has just loaded; when none matches, the index stays at
  // the -1 passed above.
  combo->SelectString(cell_text);
}

void CComboListCtrl::ShowInPlaceEdit(int item, int column, const QString& cell_text) {
  const QRect cell = PrepareCellRect(item, column);
  if (cell.isEmpty()) return;
  CInPlaceEdit::GetInstance()->ShowEditCtrl(cell, this, item, column, valid_edit_chars_,
                                            cell_text);
}

void CComboListCtrl::OnEndLabelEdit(const CellEditInfo& info) {
  // Rows or columns may have been removed while the editor was open; an edit whose cell no longer
  // exists is dropped and the parent hears nothing.
  if (info.item < 0 || info.item >= rowCount() || info.sub_item < 0 ||
      info.sub_item >= columnCount()) {
    return;
  }
  QTableWidgetItem* cell = item(info.item, info.sub_item);
  // An empty cell may have no item yet; the table owns the one made here once setItem has taken
  // it.
  if (cell == nullptr) {
    cell = new QTableWidgetItem();
    setItem(info.item, info.sub_item, cell);
  }
  cell->setText(info.text);
  tirn::SendPrivateMessage(parentWidget(), tirn::kMsgListEditEnded,
                           static_cast<uintptr_t>(tirn::controls::GetControlId(this)),
                           reinterpret_cast<intptr_t>(&info));
}

void CellEditSession::Prepare(QWidget* editor, CComboListCtrl* list, int item, int column,
                              const QString& initial_text, const QRect& geometry) {
  list_ = list;
  item_ = item;
  column_ = column;
  // An Escape left over from the previous edit would otherwise make this one discard its new text.
  escape_ = false;
  initial_text_ = initial_text;
  // Moves the shared editor to this list, which from then on owns it. Changing the parent also
  // hides the widget, so Open has to show it again.
  if (editor->parentWidget() != list->viewport()) editor->setParent(list->viewport());
  editor->setFont(list->font());
  editor->setGeometry(geometry);
}

void CellEditSession::Open(QWidget* editor) {
  editing_ = true;
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
}

// Does not end the edit itself: handing the focus to the list triggers the editor's focusOutEvent,
// which calls End, and End reads the escape flag set here. The flag must therefore be set before
// the focus moves.
bool CellEditSession::TakeKey(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  if (key == Qt::Key_Escape) escape_ = true;
  event->accept();
  if (list_) list_->setFocus(Qt::OtherFocusReason);
  return true;
}

void CellEditSession::End(QWidget* editor, const QString& current_text) {
  if (!editing_) return;
  // Hiding a focused editor makes it lose the focus, which calls End again; with the flag already
  // cleared, that nested call returns at once.
  editing_ = false;
  // The result is copied into locals first, because the parent's handler may open another edit and
  // overwrite the session. The guarded list pointer skips the report if the list is deleted
  // meanwhile.
  const CellEditInfo info{list_.data(), item_, column_, escape_ ? initial_text_ : current_text};
  const QPointer<CComboListCtrl> list = list_;
  editor->hide();
  if (list) list->OnEndLabelEdit(info);
}

void CellEditSession::Abandon() {
  editing_ = false;
  list_ = nullptr;
}

CInPlaceCombo* CInPlaceCombo::GetInstance() {
  QPointer<CInPlaceCombo>& slot = InPlaceComboSlot();
  if (!slot) slot = new CInPlaceCombo();
  return slot.data();
}

CInPlaceCombo* CInPlaceCombo::ExistingInstance() { return InPlaceComboSlot().data(); }

void CInPlaceCombo::ShowComboCtrl(const QRect& rect, int cell_height, CComboListCtrl* list,
                                  int item, int column, const QStringList& entries,
                                  const QString& cell_text, int selection) {
  // Ends an edit still open on another cell while the combo still holds its text and position; the
  // steps below overwrite both.
  session_.End(this, currentText());
  const bool listed = selection >= 0 && selection < entries.size();
  session_.Prepare(this, list, item, column, listed ? entries.at(selection) : cell_text,
                   QRect(rect.x(), rect.y(), rect.width(), cell_height));
  entries_ = entries;
  drop_rect_ = rect;
  // Recovers the row count from the rectangle: a height of 100 with 20-pixel cells gives (100 -
  // 20) / 20 = 4. The inner max prevents a division by zero, the outer one keeps at least one row.
  setMaxVisibleItems(std::max(1, (rect.height() - cell_height) / std::max(1, cell_height)));
  clear();
  addItems(entries_);
  // Filling an empty combo can select its first entry by itself, so the index is set after the
  // entries are in; -1 leaves nothing selected.
  setCurrentIndex(selection);
  session_.Open(this);
}

bool CInPlaceCombo::SelectString(const QString& text) {
  const int found = findText(text, Qt::MatchStartsWith);
  if (found < 0) return false;
  setCurrentIndex(found);
  return true;
}

void CInPlaceCombo::keyPressEvent(QKeyEvent* event) {
  if (!session_.TakeKey(event)) QComboBox::keyPressEvent(event);
}

void CInPlaceCombo::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  // Its own drop-down list taking the keyboard is no end of the edit; the list closing is.
  if (event->reason() != Qt::PopupFocusReason && !view()->isVisible()) {
    session_.End(this, currentText());
  }
}

void CInPlaceCombo::hidePopup() {
  QComboBox::hidePopup();
  // Choosing an entry (or closing the list) ends the edit at once. The combo takes the chosen
  // entry only after closing its list, so the focus goes back once that has happened.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Tested when the queued call runs, since the edit may have ended in the meantime.
        if (session_.editing() && session_.list()) {
          session_.list()->setFocus(Qt::OtherFocusReason);
        }
      },
      Qt::QueuedConnection);
}

CInPlaceEdit::CInPlaceEdit() {
  const QLocale locale;
  // Every part is optional, so half-typed input such as a lone minus sign passes; with a point as
  // separator, -123.4567 fits while a tenth whole digit is refused. The locale's signs are escaped
  // because a bare point would match any character.
  const QString pattern = QStringLiteral("^%1?[0-9]{0,9}(%2[0-9]{0,4})?$")
                              .arg(QRegularExpression::escape(locale.negativeSign()),
                                   QRegularExpression::escape(locale.decimalPoint()));
  setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
}

CInPlaceEdit* CInPlaceEdit::GetInstance() {
  QPointer<CInPlaceEdit>& slot = InPlaceEditSlot();
  if (!slot) slot = new CInPlaceEdit();
  return slot.data();
}

CInPlaceEdit* CInPlaceEdit::ExistingInstance() { return InPlaceEditSlot().data(); }

void CInPlaceEdit::ShowEditCtrl(const QRect& rect, CComboListCtrl* list, int item, int column,
                                const QString& valid_chars, const QString& cell_text) {
  session_.End(this, text());
  session_.Prepare(this, list, item, column, cell_text, rect);
  valid_chars_ = valid_chars;
  session_.Open(this);
  // setText is not held back by the validator, so a cell text that is no number still appears as
  // it stands; selecting it lets the first typed character replace it.
  setText(cell_text);
  selectAll();
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event) {
  if (session_.TakeKey(event)) return;
  const char16_t c = tirn::controls::TypedCharacter(*event);
  const bool always = c == 8 || c == 0x03 || c == 0x16 || c == 0x18;  // backspace, Ctrl+C/V/X
  // An empty set of valid characters or a key without a character skips this filter. Keys that
  // pass still go through the validator in the base class.
  if (c != 0 && !always && !valid_chars_.isEmpty() && !valid_chars_.contains(QChar(c))) {
    tirn::controls::WarningBeep();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A popup such as the context menu may take the keyboard without ending the edit.
  if (event->reason() != Qt::PopupFocusReason) session_.End(this, text());
}
