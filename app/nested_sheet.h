// The "General" / "Advanced" sheet nested in an inspector page (camera and sequence pages): flat
// tabs, and the two pages it creates, which it deletes itself while no window holds them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "app/inspector_sheet.h"

namespace tirn {

class NestedSheet : public CPropertySheetXP {
 public:
  using CPropertySheetXP::CPropertySheetXP;
  ~NestedSheet() override;

  // Creates the pages and shows the sheet over the page's placeholder; once, from the page's
  // OnInitDialog.
  void ShowOver(const QWidget& placeholder);

 protected:
  bool OnInitDialog() override;
  // Adds the pages in tab order and keeps them for the destructor.
  void AddOwnedPages(std::initializer_list<PropertyPage*> pages);

 private:
  std::vector<PropertyPage*> owned_;
};

template <class GeneralPage, class AdvancedPage>
class GeneralAdvancedSheet : public NestedSheet {
 public:
  using NestedSheet::NestedSheet;

  void CreatePages() override {
    if (general_ != nullptr) return;
    advanced_ = new AdvancedPage;
    general_ = new GeneralPage;
    AddOwnedPages({general_, advanced_});
  }

  // Hands the inspector's label to the General page and reloads the page in front.
  void Refresh(const std::string& label) {
    if (general_ != nullptr) general_->label = label;
    if (PropertyPage* shown = GetActivePage()) shown->OnSetActive();
  }

  GeneralPage* general_page() const { return general_; }
  AdvancedPage* advanced_page() const { return advanced_; }

 private:
  GeneralPage* general_ = nullptr;
  AdvancedPage* advanced_ = nullptr;
};

}  // namespace tirn
