// The preference sheet and its page frame.
#include "app/preference_sheet.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QTreeWidget>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/dialog_parts.h"
#include "app/preference_pages.h"
#include "platform/dialog.h"
#include "platform/string_table.h"

namespace {

// Builds the preference window out of a general tree sheet: the sheet's constructor adds the pages
// and replaces the base class's button row with its own OK and Cancel. The base class obtains its
// page frame through CreatePageFrame, and that frame paints the page background and the caption
// bar. Whatever depends on the finished sheet, such as the tree's look, the button texts and the
// page to open, waits for OnInitDialog.
constexpr int kTirnCaptionIndent = 6;
// Shortens the line under the caption at its right end only.
constexpr int kCaptionLineInset = 4;
constexpr int kPreferenceButtonWidth = 90;

}  // namespace

// --- CPropPageFrameTirn ---

CPropPageFrameTirn::CPropPageFrameTirn(QWidget* parent)
    : tirn::PropPageFrame(parent), background(palette().color(QPalette::Base)) {
  setObjectName(QStringLiteral("CPropPageFrameTirn"));
}

void CPropPageFrameTirn::DrawBackground(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, background);
  // The sunken client edge around the page area.
  painter.setPen(palette().color(QPalette::Mid));
  // With a one pixel pen drawRect covers one pixel more than the given width and height, so both
  // are reduced by 1: a 200 by 100 area gets a 199 by 99 rectangle and the border stays inside it.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

void CPropPageFrameTirn::DrawCaption(QPainter& painter, const QRect& rect, const QString& caption) {
  // From the caption colour to the background at the bar's right end.
  tirn::controls::FillGradient(painter, rect, caption_colour, background, Qt::Horizontal);
  painter.setPen(palette().color(QPalette::Highlight).lighter(150));
  // The last pixel row inside the bar: for y = 0 and height 20 this is 19. The line is drawn after
  // the gradient, which would otherwise cover it.
  const int bottom = rect.y() + rect.height() - 1;
  painter.drawLine(rect.x(), bottom, rect.x() + rect.width() - 1 - kCaptionLineInset, bottom);
  painter.setPen(caption_text_colour);
  // Only the left edge moves, and the title is shortened with an ellipsis to the width that
  // remains.
  const QRect text = rect.adjusted(kTirnCaptionIndent, 0, 0, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
}

// --- CTirnTreePropSheet ---

CTirnTreePropSheet::CTirnTreePropSheet(int caption_id, QWidget* parent, int first_page)
    : CTirnTreePropSheet(tirn::LoadResQString(caption_id), parent, first_page) {}

CTirnTreePropSheet::CTirnTreePropSheet(const QString& caption, QWidget* parent, int first_page)
    : tirn::TreePropertySheet(caption, parent), first_page_(first_page) {
  setObjectName(QStringLiteral("Preference"));
  SetTreeWidth(kTreeWidth);
  SetMinimumSheetSize(QSize(kMinimumWidth, kMinimumHeight));
  coordinate_page_ = new C3DCoordinatePage(this);
  view_page_ = new C3DViewProp(this);
  // The order of these calls sets the page numbers that first_page refers to: 0 is the scale page
  // and 1 the 3D view page.
  AddPage(coordinate_page_);
  AddPage(view_page_);
  // The own buttons take the place of the sheet's button row.
  namespace parts = tirn::dialog_parts;
  // The buttons start without text; OnInitDialog fills it in from the string table.
  ok_ = parts::MakeButton(this, tirn::kIdOk, QString(), CButtonEx::kStylePushButton);
  cancel_ = parts::MakeButton(this, tirn::kIdCancel, QString(), CButtonEx::kStylePushButton);
  ok_->setFixedWidth(kPreferenceButtonWidth);
  cancel_->setFixedWidth(kPreferenceButtonWidth);
  connect(ok_, &QAbstractButton::clicked, this, [this] { ClickOk(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { ClickCancel(); });
  buttons()->hide();
  auto* row = new QHBoxLayout;
  // The stretch takes up the free width and so pushes both buttons to the right.
  row->addStretch(1);
  row->addWidget(ok_);
  row->addWidget(cancel_);
  // addLayout belongs to QBoxLayout, hence the cast from the general layout pointer; the row goes
  // below what the base sheet has already laid out.
  if (auto* sheet_layout = qobject_cast<QBoxLayout*>(layout())) sheet_layout->addLayout(row);
}

tirn::PropPageFrame* CTirnTreePropSheet::CreatePageFrame() { return new CPropPageFrameTirn; }

bool CTirnTreePropSheet::OnInitDialog() {
  // The base class goes first, so that the tree and the pages are set up before they are adjusted
  // below.
  const bool done = tirn::TreePropertySheet::OnInitDialog();
  if (QTreeWidget* tree = page_tree()) {
    // No expand buttons or lines: a flat list that selects whole rows and keeps the selection
    // visible while the page has the focus.
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setIndentation(12);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setAllColumnsShowFocus(true);
    QPalette colours = tree->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
      // Copies the active selection colours into the inactive group, so the selected title looks
      // the same when the tree is not active.
      colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    }
    tree->setPalette(colours);
  }
  ok_->setText(tirn::LoadResQString(kIdsOk));
  cancel_->setText(tirn::LoadResQString(kIdsCancel));
  // Page 0 is the one shown by default, so only another choice needs a switch.
  if (first_page_ != 0) SetActivePage(first_page_);
  return done;
}
