// Property sheets: a dialog of tabbed pages, each with its own data exchange. Leaving a page
// reads it back; a page that cannot be read keeps the focus and the sheet stays open.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "platform/dialog.h"

class QDialogButtonBox;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace tirn {

class PropertyPage : public QWidget {
 public:
  explicit PropertyPage(const QString& caption, QWidget* parent = nullptr);

  const QString& caption() const { return caption_; }
  bool UpdateData(bool save_and_validate = true);
  void SetModified(bool modified = true) { modified_ = modified; }
  bool modified() const { return modified_; }
  bool initialised() const { return initialised_; }

  // Called by the sheet.
  void InitOnce();
  // Each time the page is shown; from the second time on it writes the values to the controls.
  virtual bool OnSetActive();
  // Before another page is shown or the sheet is confirmed; false keeps the page.
  virtual bool OnKillActive();
  virtual void OnOK() {}
  virtual bool OnApply() {
    OnOK();
    modified_ = false;
    return true;
  }
  virtual void OnCancel() {}

 protected:
  virtual void DoDataExchange(DataExchange& dx) {}
  virtual bool OnInitDialog();

 private:
  QString caption_;
  bool initialised_ = false;
  bool first_set_active_ = true;
  bool modified_ = false;
};

class PropertySheet : public Dialog {
 public:
  // Without an Apply button unless asked for. A sheet may bring its own tab strip (the sheet
  // takes it over); otherwise it gets a plain one.
  explicit PropertySheet(const QString& caption, QWidget* parent = nullptr,
                         bool apply_button = false, QTabBar* tab_bar = nullptr);

  // The page joins the sheet's window; a page that is a member of a derived sheet is destroyed
  // before the sheet's window and leaves it cleanly.
  void AddPage(PropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  PropertyPage* GetActivePage() const { return GetPage(active_); }
  // Leaves the active page (which may refuse) and shows another; false when refused.
  bool SetActivePage(int index);
  // The Apply button: the active page is read back, then every initialised page applies.
  bool Apply();

  QTabBar* tab_bar() const { return tabs_; }
  QDialogButtonBox* buttons() const { return buttons_; }
  // The widget that shows the active page; a sheet with another navigation moves it elsewhere.
  QStackedWidget* page_stack() const { return stack_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void ShowPage(int index);

  QTabBar* tabs_;
  QStackedWidget* stack_;
  QDialogButtonBox* buttons_;
  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  bool switching_ = false;
};

}  // namespace tirn
