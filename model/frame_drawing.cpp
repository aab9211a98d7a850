// OpenGL drawing of a frame's features, track points and reprojection errors (immediate mode, in
// whatever context is current).
#include <GL/gl.h>

#include <cstdio>

#include "model/camera_frame.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"

namespace {

// Draws a frame's features as crosses, its track points as 3D vertices and its reprojection errors
// as magenta segments. Each method sets its own colour and size and leaves them set, and the
// matrices are the caller's to prepare. The 2D methods flip y, because image rows count downwards
// while the drawing counts upwards.
bool InDrawnState(const MatchSet& track) { return track.state >= 0 && track.state <= 2; }

void PointVertex(const MatchSet& track) { glVertex3d(track.X, track.Y, track.Z); }

bool ModelHasTracks(const StructureMotion* model) {
  if (!model) return false;
  return !model->manual_tracks.empty() || (model->linker && !model->linker->all_tracks.empty());
}

}  // namespace

void CameraFrame::Draw3DPoints(bool all_points, bool frame_points) const {
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_DEPTH_TEST);
  if (frame_points) {
    glPointSize(3.0f);
    glColor3f(1.0f, 1.0f, 0.0f);
    glBegin(GL_POINTS);
    for (const auto* list : {&features, &manual_features}) {
      for (const FeaturePoint& f : *list) {
        if (f.track && f.track->HasPoint()) PointVertex(*f.track);
      }
    }
    glEnd();
  }
  if (all_points && owner && owner->linker) {
    glPointSize(2.0f);
    glColor3f(0.0f, 1.0f, 1.0f);
    glBegin(GL_POINTS);
    for (const MatchSet* track : owner->linker->selected_tracks) {
      if (track->HasPoint()) PointVertex(*track);
    }
    glEnd();
  }
}

void CameraFrame::DrawFeatures(double zoom, bool show_rejected) const {
  const bool has_tracks = ModelHasTracks(owner);
  glLineWidth(2.0f);
  glBegin(GL_LINES);
  for (const FeaturePoint& f : features) {
    bool green = false;
    if (has_tracks) {
      // Once the model has tracks, a feature without one is left out; before that, every feature
      // is drawn in red.
      if (!f.track) continue;
      if (InDrawnState(*f.track)) {
        const int32_t status = f.track->status;
        // Green needs a drawn state and one of these three statuses. Other statuses stay red, as
        // do rejected tracks when they are shown.
        green = status == 1 || status == 2 || status == -1;
      } else if (!show_rejected) {
        continue;
      }
    }
    glColor3f(green ? 0.0f : 1.0f, green ? 1.0f : 0.0f, 0.0f);
    const double x = zoom * f.x;
    // With a height of 1080 and a zoom of 0.5, row 0 lands at 539.5 and row 1079 at 0.
    const double y = zoom * (height - 1 - f.y);
    // The arms are 3 units long outside the zoom factor, so crosses keep their size as the picture
    // is scaled.
    glVertex2d(x - 3, y);
    glVertex2d(x + 3, y);
    glVertex2d(x, y - 3);
    glVertex2d(x, y + 3);
  }
  glEnd();
}

void CameraFrame::DrawPointsWithDump() const {
  glEnable(GL_POINT_SMOOTH);
  glPointSize(4.0f);
  glColor3f(1.0f, 1.0f, 0.0f);
  glBegin(GL_POINTS);
  for (const FeaturePoint& f : features) {
    if (f.track && InDrawnState(*f.track) && f.track->HasPoint()) PointVertex(*f.track);
  }
  std::printf("ok");
  for (const FeaturePoint& f : manual_features) {
    if (!f.track) continue;
    std::printf("x:%f,y:%f,z:%f\n", f.track->X, f.track->Y, f.track->Z);
    PointVertex(*f.track);
  }
  glEnd();
}

// Both ends are flipped with the model's image height, so the segment points from the projection
// towards the feature on screen as well.
void CameraFrame::DrawReprojectionErrors(double zoom) const {
  const Eigen::Matrix3d k = GetIntrinsicMatrix();
  const Eigen::Matrix3d r = GetRotation();
  const Eigen::Vector3d t = GetTranslation();
  const double h = owner ? owner->image_height : height;
  glPointSize(1.0f);
  glColor3f(1.0f, 0.0f, 1.0f);
  glBegin(GL_LINES);
  for (const auto* list : {&features, &manual_features}) {
    for (const FeaturePoint& f : *list) {
      if (!f.track || !InDrawnState(*f.track) || !f.track->HasPoint()) continue;
      // The point goes from world to camera coordinates and through the intrinsics; dividing by
      // the third component then gives pixels.
      const Eigen::Vector3d p = k * (r * f.track->GetPoint() + t);
      const double px = p[0] / p[2];
      const double py = p[1] / p[2];
      glVertex2d(zoom * px, zoom * (h - 1 - py));
      // The error is drawn 15 times enlarged to make small ones visible: a projection at x = 100
      // with its feature at 102 gives a segment from 100 to 130, before zoom.
      glVertex2d(zoom * (px + 15 * (f.x - px)), zoom * (h - 1 - (py + 15 * (f.y - py))));
    }
  }
  glEnd();
}
