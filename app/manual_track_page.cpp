// The manual-track page of the inspector.
#include "app/manual_track_page.h"

#include "app/controls/edit_controls.h"
#include "app/project_pages.h"

namespace rows = tirn::inspector_parts;

CManualTrackPage::CManualTrackPage(QWidget* parent)
    : tirn::InspectorPage(QStringLiteral("Manual Track"), QSize(170, 110), parent) {
  rows::Group(this, "General", 1071, QRect(4, 4, 162, 76));
  rows::Label(this, "Label", QRect(12, 26, 40, 18), 1121);
  label_box_ = rows::ValueBox(this, kIdLabel, QRect(56, 24, 104, 20));
  rows::Label(this, "Frame", QRect(12, 52, 40, 18), 1122);
  frame_box_ = rows::ValueBox(this, kIdFrame, QRect(56, 50, 104, 20));
}

bool CManualTrackPage::OnSetActive() {
  label_box_->setText(QString::fromStdString(label));
  frame_box_->setText(QString::number(current_frame));
  return tirn::InspectorPage::OnSetActive();
}
