// The camera parameter graph's curves: the selected parameters of every visible frame, drawn over
// the ruler's middle zone on one shared value range.
#include <QPainter>
#include <QPolygon>
#include <limits>
#include <vector>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "views/graph_wnd.h"
#include "views/time_line_ctrl.h"
#include "views/track_graph_tree.h"

namespace {

constexpr int kParameterBits[] = {CGraphCtrl::kCentreX, CGraphCtrl::kCentreY, CGraphCtrl::kCentreZ,
                                  CGraphCtrl::kAngleX,  CGraphCtrl::kAngleY,  CGraphCtrl::kAngleZ,
                                  CGraphCtrl::kFocal};
constexpr int kPlotMargin = 20;
// Below this range every point of a curve lies at mid height (the axis labels it as a span).
constexpr double kFlatRange = CGraphWnd::kFlatRange;
// Points get markers once frames are more than this many pixels apart.
constexpr double kMarkerMinScale = 5.0;

}  // namespace

float CGraphCtrl::GetParameterValue(unsigned frame, int bit) {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || frame >= static_cast<unsigned>(model->GetFrameCount())) return 0.0f;
  const VideoFrame& f = *model->frames[frame];
  switch (bit) {
    case kCentreX:
    case kCentreY:
    case kCentreZ:
      return static_cast<float>(f.GetCameraCenter()[bit == kCentreX ? 0 : bit == kCentreY ? 1 : 2]);
    case kAngleX:
    case kAngleY:
    case kAngleZ: {
      const tirn::Vec3 angles = tirn::EulerZYXFromRotation(f.GetInverseRotation());
      return static_cast<float>(angles[bit == kAngleX ? 0 : bit == kAngleY ? 1 : 2]);
    }
    case kFocal:
      return static_cast<float>(std::fabs(f.K(0, 0) * f.focal_scale));
    default:
      return 0.0f;
  }
}

QColor CGraphCtrl::CurveColor(int bit) {
  switch (bit) {
    case kCentreX:
    case kAngleX:
      return QColor(230, 50, 0);
    case kCentreY:
    case kAngleY:
      return QColor(50, 230, 0);
    case kCentreZ:
    case kAngleZ:
      return QColor(230, 230, 0);
    default:
      return QColor(50, 50, 50);
  }
}

void CGraphCtrl::DrawMiddleZone(QPainter& painter) { DrawCurves(painter); }

void CGraphCtrl::DrawCurves(QPainter& painter) {
  const int length = visible_length();
  if (length <= 0) return;
  const int bits = parameter_tree_ ? parameter_tree_->GetSelectedFlags() : 0;
  const CameraMotion* model = tirn::GlobalModel();
  // A frame left unposed has no camera to plot. The range covers the posed frames in view, or
  // every frame in view when none is posed (a failed solve: the axis still shows what they hold).
  shown_.assign(static_cast<size_t>(length), false);
  bool any_posed = false;
  for (int i = 0; i < length; ++i) {
    const VideoFrame* frame = model ? model->GetFrame(visible_start() + i) : nullptr;
    shown_[static_cast<size_t>(i)] = frame != nullptr && tirn::IsFramePosed(*frame);
    any_posed = any_posed || shown_[static_cast<size_t>(i)];
  }
  float minimum = std::numeric_limits<float>::max();
  float maximum = -std::numeric_limits<float>::max();
  for (int bit : kParameterBits) {
    if ((bits & bit) == 0) continue;
    for (int i = 0; i < length; ++i) {
      if (any_posed && !shown_[static_cast<size_t>(i)]) continue;
      const float value = GetParameterValue(static_cast<unsigned>(visible_start() + i), bit);
      minimum = std::min(minimum, value);
      maximum = std::max(maximum, value);
    }
  }
  minimum_ = minimum;
  maximum_ = maximum;
  if (model != nullptr && model->IsCameraSolved()) {
    const QRect plot(0, kPlotMargin, width(), height() - 2 * kPlotMargin);
    for (int bit : kParameterBits) {
      if ((bits & bit) != 0) DrawCurve(painter, bit, plot);
    }
  }
  if (axis_ != nullptr) axis_->SetRange(minimum_, maximum_);
}

void CGraphCtrl::DrawCurve(QPainter& painter, int bit, const QRect& plot) {
  const int top = plot.top();
  const int bottom = height() - kPlotMargin;
  const double scale = ruler_scale();
  painter.save();
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(QPen(QColor(192, 192, 192), 1, Qt::DotLine));
  for (int q = 0; q <= 5; ++q) {
    const int y = (bottom - top) * q / 5 + kPlotMargin;
    painter.drawLine(0, y, width() - 1, y);
  }
  const QColor colour = CurveColor(bit);
  painter.setPen(QPen(colour, 1));
  const double range = static_cast<double>(maximum_) - minimum_;
  // One line through each run of posed frames: the curve breaks where frames were left unposed.
  std::vector<QPolygon> runs(1);
  for (int i = 0; i < visible_length(); ++i) {
    if (!shown_[static_cast<size_t>(i)]) {
      if (!runs.back().isEmpty()) runs.emplace_back();
      continue;
    }
    const double value = GetParameterValue(static_cast<unsigned>(visible_start() + i), bit);
    const int x = static_cast<int>(i * scale + scale * 0.5);
    const int y = range < kFlatRange
                      ? bottom - (bottom - top) / 2
                      : static_cast<int>(bottom - (value - minimum_) * (bottom - top) / range);
    runs.back() << QPoint(x, y);
  }
  for (const QPolygon& run : runs) painter.drawPolyline(run);
  if (scale > kMarkerMinScale) {
    painter.setBrush(QColor(255, 255, 0));
    for (const QPolygon& run : runs) {
      for (const QPoint& p : run) painter.drawRect(QRect(p.x() - 1, p.y() - 1, 2, 2));
    }
  }
  painter.restore();
}
