// Reads the track rows off a painted time line: between two frames of a row the bar colour
// shows exactly when the track is observed in both.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <set>
#include <string>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/private_messages.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"

namespace tirn::test {

inline constexpr QRgb kTimeLineSpanColor = qRgb(0, 255, 0);

// Checks every visible track row of the bar; `rows` counts the rows checked.
inline ::testing::AssertionResult RowsMatchObservations(const CTimeLineBar& bar,
                                                        const CameraMotion& model, int* rows) {
  CTimeLineCtrl& line = *bar.time_line();
  CCommandTreeWnd& tree = *bar.tree();
  const QImage picture = line.grab().toImage();
  const double scale = line.ruler_scale();
  const int offset = line.mapFromGlobal(tree.viewport()->mapToGlobal(QPoint(0, 0))).y();
  // The cursor line crosses every row.
  const int cursor = static_cast<int>((line.current_frame() - line.visible_start()) * scale +
                                      (scale + 1.0) * 0.5);
  *rows = 0;
  for (const ProjectTreeItem* r = tree.GetFirstVisibleItemData(); r != nullptr;
       r = tree.GetNextVisibleItemData(r)) {
    const std::vector<MatchSet*>* tracks =
        r->kind == static_cast<int>(kMsgAutoTrackItem)     ? &model.linker->all_tracks
        : r->kind == static_cast<int>(kMsgManualTrackItem) ? &model.manual_tracks
                                                            : nullptr;
    // Nodes the model has no track for any more get no row.
    if (tracks == nullptr || r->index < 0 || static_cast<size_t>(r->index) >= tracks->size()) {
      continue;
    }
    const QRect item = tree.visualItemRect(r->item);
    const int y = item.top() + item.height() + offset - 3;
    if (y < CTimeLineCtrl::kRulerHeight || y >= line.height() - CTimeLineCtrl::kRulerHeight) {
      continue;
    }
    const MatchSet& track = *(*tracks)[static_cast<size_t>(r->index)];
    std::set<int> observed;
    for (int k = 0; k < track.GetObservationCount(); ++k) {
      observed.insert(track.GetObservation(k)->frame);
    }
    ++*rows;
    for (int f = line.visible_start(); f + 1 < line.visible_start() + line.visible_length(); ++f) {
      const int x = static_cast<int>((f - line.visible_start() + 0.5) * scale);
      if (x >= picture.width()) break;
      if (x == cursor) continue;
      const bool inside = observed.count(f) && observed.count(f + 1);
      const bool green = (picture.pixel(x, y) & 0xFFFFFF) == (kTimeLineSpanColor & 0xFFFFFF);
      if (inside != green) {
        return ::testing::AssertionFailure()
               << r->label << " between frames " << f << " and " << f + 1 << ": observed "
               << observed.count(f) << observed.count(f + 1) << ", bar shown " << green;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tirn::test
