// Property sheets and pages.
#include "platform/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace tirn {

// Runs a dialog of tabbed pages that write their values to the controls when shown and read them
// back when left. Showing a page initialises it on first use, makes it active and then notifies
// it; leaving or applying first goes through the active page's OnKillActive, and a false answer
// stops the step. Pages that were never shown stay uninitialised, and both apply and cancel skip
// them. The tab strip and the stack follow active_, while switching_ marks tab changes made by the
// sheet itself, so that its own handler ignores them.
PropertyPage::PropertyPage(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {}

bool PropertyPage::UpdateData(bool save_and_validate) {
  return RunDataExchange(this, save_and_validate,
                         [this](DataExchange& dx) { DoDataExchange(dx); });
}

void PropertyPage::InitOnce() {
  if (initialised_) return;
  // Set before OnInitDialog runs, so a nested call during initialisation returns at once.
  initialised_ = true;
  OnInitDialog();
}

bool PropertyPage::OnInitDialog() {
  UpdateData(false);
  return true;
}

bool PropertyPage::OnSetActive() {
  // The first activation follows the initialisation, which has written the controls already.
  if (first_set_active_) {
    first_set_active_ = false;
  } else {
    UpdateData(false);
  }
  return true;
}

bool PropertyPage::OnKillActive() { return UpdateData(true); }

PropertySheet::PropertySheet(const QString& caption, QWidget* parent, bool apply_button,
                             QTabBar* tab_bar)
    : Dialog(parent),
      tabs_(tab_bar ? tab_bar : new QTabBar(this)),
      stack_(new QStackedWidget(this)),
      buttons_(new QDialogButtonBox(this)) {
  setWindowTitle(caption);
  tabs_->setParent(this);
  buttons_->addButton(QDialogButtonBox::Ok);
  buttons_->addButton(QDialogButtonBox::Cancel);
  if (apply_button) {
    QPushButton* apply = buttons_->addButton(QDialogButtonBox::Apply);
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
  }
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  connect(buttons_, &QDialogButtonBox::rejected, this, [this] { ClickCancel(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(stack_, 1);
  layout->addWidget(buttons_);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    if (switching_) return;
    if (!SetActivePage(index)) {
      // The page being left refused: the tab goes back to it.
      switching_ = true;
      // A refusal leaves active_ untouched, since only ShowPage changes it, so it still names the
      // page to go back to.
      tabs_->setCurrentIndex(active_);
      switching_ = false;
    }
  });
}

void PropertySheet::AddPage(PropertyPage* page) {
  pages_.push_back(page);
  stack_->addWidget(page);
  // The first tab added to an empty strip becomes current and emits currentChanged; without the
  // flag the handler would show the page before OnInitDialog does.
  switching_ = true;
  tabs_->addTab(page->caption());
  switching_ = false;
}

PropertyPage* PropertySheet::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return pages_[static_cast<size_t>(index)];
}

void PropertySheet::ShowPage(int index) {
  PropertyPage* page = GetPage(index);
  if (page == nullptr) return;
  page->InitOnce();
  active_ = index;
  stack_->setCurrentWidget(page);
  switching_ = true;
  tabs_->setCurrentIndex(index);
  switching_ = false;
  page->OnSetActive();
}

bool PropertySheet::SetActivePage(int index) {
  if (GetPage(index) == nullptr) return false;
  if (index == active_) return true;
  // Before the first page is shown active_ is -1, so GetActivePage gives null and there is nothing
  // to ask.
  if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return false;
  ShowPage(index);
  return true;
}

bool PropertySheet::OnInitDialog() {
  if (!pages_.empty()) ShowPage(0);
  return true;
}

bool PropertySheet::Apply() {
  if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return false;
  // Pages apply in the order they were added and the first refusal ends the loop: with three
  // initialised pages, false from the second leaves the first applied and the third not called.
  for (PropertyPage* page : pages_) {
    if (page->initialised() && !page->OnApply()) return false;
  }
  return true;
}

void PropertySheet::OnOK() {
  if (!Apply()) return;
  EndDialog(kIdOk);
}

void PropertySheet::OnCancel() {
  // OnKillActive is not called here, so input that cannot be read does not hold up a cancel.
  for (PropertyPage* page : pages_) {
    if (page->initialised()) page->OnCancel();
  }
  EndDialog(kIdCancel);
}

}  // namespace tirn
