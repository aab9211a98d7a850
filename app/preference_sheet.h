// CTirnTreePropSheet, the preferences: a tree of page titles beside the active page, which shows
// under a blue caption bar drawn by CPropPageFrameTirn; only OK and Cancel, no Apply.
#pragma once

#include <QColor>
#include <QString>

#include "platform/tree_property_sheet.h"

class C3DCoordinatePage;
class C3DViewProp;
class CButtonEx;
class CInterfacePage;
class CSIFTPage;

class CPropPageFrameTirn : public tirn::PropPageFrame {
 public:
  explicit CPropPageFrameTirn(QWidget* parent = nullptr);

  QColor background;
  QColor caption_colour{0, 96, 160};
  QColor caption_text_colour{Qt::white};

 protected:
  void DrawBackground(QPainter& painter, const QRect& rect) override;
  void DrawCaption(QPainter& painter, const QRect& rect, const QString& caption) override;
};

class CTirnTreePropSheet : public tirn::TreePropertySheet {
 public:
  static constexpr int kIdsCaption = 32989;  // "Preference"
  static constexpr int kIdsOk = 32983;
  static constexpr int kIdsCancel = 32984;
  static constexpr int kTreeWidth = 150;
  static constexpr int kMinimumWidth = 340;
  static constexpr int kMinimumHeight = 320;

  // The sheet holds the 3D scale adjustment and the 3D view pages, the first one shown first.
  explicit CTirnTreePropSheet(int caption_id, QWidget* parent = nullptr, int first_page = 0);
  explicit CTirnTreePropSheet(const QString& caption, QWidget* parent = nullptr,
                              int first_page = 0);

  C3DCoordinatePage* coordinate_page() const { return coordinate_page_; }
  C3DViewProp* view_page() const { return view_page_; }
  // Built as classes but not placed in the sheet: always null here.
  CInterfacePage* interface_page() const { return interface_page_; }
  CSIFTPage* sift_page() const { return sift_page_; }
  CButtonEx* ok_button() const { return ok_; }
  CButtonEx* cancel_button() const { return cancel_; }

 protected:
  tirn::PropPageFrame* CreatePageFrame() override;
  bool OnInitDialog() override;

 private:
  CButtonEx* ok_ = nullptr;
  CButtonEx* cancel_ = nullptr;
  CInterfacePage* interface_page_ = nullptr;
  CSIFTPage* sift_page_ = nullptr;
  C3DCoordinatePage* coordinate_page_ = nullptr;
  C3DViewProp* view_page_ = nullptr;
  int first_page_ = 0;
};
