// The nested two-page sheet's tab style and page ownership.
#include "app/nested_sheet.h"

#include "app/controls/tab_controls.h"

namespace tirn {

NestedSheet::~NestedSheet() {
  // Pages created but never added to a window belong to the sheet alone.
  for (PropertyPage* page : owned_) {
    if (page->parent() == nullptr) delete page;
  }
}

void NestedSheet::AddOwnedPages(std::initializer_list<PropertyPage*> pages) {
  for (PropertyPage* page : pages) {
    owned_.push_back(page);
    AddPage(page);
  }
}

void NestedSheet::ShowOver(const QWidget& placeholder) {
  CreatePages();
  InitOnce();
  setGeometry(placeholder.geometry());
  show();
}

bool NestedSheet::OnInitDialog() {
  const bool done = CPropertySheetXP::OnInitDialog();
  tab_control()->SetDrawMode(2);
  tab_control()->SetTabFlags(0);
  return done;
}

}  // namespace tirn
