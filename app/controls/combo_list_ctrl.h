// CComboListCtrl, a report list whose cells are edited where they stand: a click on a cell of a
// combo column opens a drop-down list over it (CInPlaceCombo), a click on any other cell that is
// not read-only opens a number edit over it (CInPlaceEdit). When the editor loses the focus the
// cell takes the new text and the list's parent gets 0x83FD.
//
// Messages to the list's parent (its parent widget):
//   0x83FC before a drop-down opens: wParam the column, lParam a QStringList* to fill with the
//          entries to offer;
//   0x83FD after an edit ended and the cell text was set: wParam the list's control id, lParam a
//          const CellEditInfo* (item, sub-item, text), valid during the call.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>

class CComboListCtrl;

// The end-of-edit record the list hands its parent with 0x83FD.
struct CellEditInfo {
  CComboListCtrl* list = nullptr;
  int item = -1;
  int sub_item = -1;
  QString text;
};

class CComboListCtrl : public QTableWidget {
 public:
  explicit CComboListCtrl(QWidget* parent = nullptr);
  // An editor working on this list goes with it; another list's editor is left alone.
  ~CComboListCtrl() override;

  // Adds the column when enabling and it is absent; removes it when disabling.
  void SetComboColumn(int column, bool enable);
  void SetReadOnlyColumn(int column, bool enable);
  bool IsComboColumn(int column) const { return combo_columns_.contains(column); }
  bool IsReadOnlyColumn(int column) const { return read_only_columns_.contains(column); }
  // The characters the in-place edit accepts; empty accepts all.
  void SetValidEditChars(const QString& characters) { valid_edit_chars_ = characters; }
  // Scroll bars of the drop-down list.
  void EnableComboHScroll(bool on) { combo_hscroll_ = on; }
  void EnableComboVScroll(bool on) { combo_vscroll_ = on; }
  // The label-editing style of the list's template: cells are edited only while it is on.
  void SetLabelEditing(bool on) { label_editing_ = on; }

  // The row and column under a point of the viewport: the point must lie inside the row's
  // bounds (all columns); columns are walked from the row's left edge, both edges of a column
  // counting as its own. False when there is no cell.
  bool HitTestCell(const QPoint& point, int& item, int& column) const;
  QString CellText(int item, int column) const;

  // The editors' end-of-edit notification: sets the cell text and sends 0x83FD to the parent.
  void OnEndLabelEdit(const CellEditInfo& info);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // The list's own label editing is refused on read-only columns.
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  // Scrolls the cell into view (the column as far as it fits) and returns its rectangle; an
  // empty rectangle when the column does not exist.
  QRect PrepareCellRect(int item, int column);
  void ShowInPlaceCombo(int item, int column, const QString& cell_text);
  void ShowInPlaceEdit(int item, int column, const QString& cell_text);

  QList<int> combo_columns_;
  QList<int> read_only_columns_;
  QString valid_edit_chars_;
  bool combo_hscroll_ = false;
  bool combo_vscroll_ = false;
  bool label_editing_ = true;
};

// The cell an in-place editor works on, and the rules both editors share: an edit opens over a
// cell of a list; Return and Escape give the focus back to the list (Escape keeps the cell's
// text); the edit ends once, when the editor loses the focus, by hiding the editor and handing the
// list the new text. The editor object stays for the next edit.
class CellEditSession {
 public:
  // Puts the editor into the list's viewport over the rectangle, in the list's font.
  void Prepare(QWidget* editor, CComboListCtrl* list, int item, int column,
               const QString& initial_text, const QRect& geometry);
  // Shows the editor and gives it the focus.
  void Open(QWidget* editor);
  // Return and Escape, taken before a dialog around the list sees them; false for other keys.
  bool TakeKey(QKeyEvent* event);
  // Hides the editor and hands the list the text (the initial one after Escape), once per edit.
  void End(QWidget* editor, const QString& current_text);
  // Forgets the edit without telling the list (the list is going away).
  void Abandon();

  bool editing() const { return editing_; }
  CComboListCtrl* list() const { return list_; }
  const QString& initial_text() const { return initial_text_; }

 private:
  QPointer<CComboListCtrl> list_;
  int item_ = -1;
  int column_ = -1;
  bool escape_ = false;
  bool editing_ = false;
  QString initial_text_;
};

// The drop-down list over a cell. One exists per process at a time; it lives as a child of the
// list it edits and is made anew when that list has gone.
class CInPlaceCombo : public QComboBox {
 public:
  static CInPlaceCombo* GetInstance();
  // The live editor, or null when none has been made since the last one went with its list.
  static CInPlaceCombo* ExistingInstance();

  // Opens over `rect` (the cell extended by the drop-down) with the cell's height: fills the
  // entries, keeps the initial text (the entry at `selection` when it is not -1, else the cell
  // text when it is not empty), takes the focus and selects the entry at `selection`.
  void ShowComboCtrl(const QRect& rect, int cell_height, CComboListCtrl* list, int item, int column,
                     const QStringList& entries, const QString& cell_text, int selection);
  // Selects the first entry that starts with the text (any case); false when none does.
  bool SelectString(const QString& text);

  QRect drop_rect() const { return drop_rect_; }
  CellEditSession& session() { return session_; }
  bool editing() const { return session_.editing(); }
  CComboListCtrl* list() const { return session_.list(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hidePopup() override;

 private:
  CInPlaceCombo() = default;

  CellEditSession session_;
  QStringList entries_;
  QRect drop_rect_;
};

// The number edit over a cell: at most 9 whole digits and 4 decimals with the user's minus sign
// and decimal separator; typed characters outside the list's valid characters are refused with a
// warning beep (Ctrl+C, Ctrl+V, Ctrl+X and backspace always pass). One exists per process at a
// time, living like the drop-down list.
class CInPlaceEdit : public QLineEdit {
 public:
  static CInPlaceEdit* GetInstance();
  static CInPlaceEdit* ExistingInstance();

  // Opens over the cell rectangle with the initial text selected and takes the focus.
  void ShowEditCtrl(const QRect& rect, CComboListCtrl* list, int item, int column,
                    const QString& valid_chars, const QString& cell_text);

  CellEditSession& session() { return session_; }
  bool editing() const { return session_.editing(); }
  CComboListCtrl* list() const { return session_.list(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CInPlaceEdit();

  CellEditSession session_;
  QString valid_chars_;
};
