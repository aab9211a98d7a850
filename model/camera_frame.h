// The concrete frame: a VideoFrame with its picture and the data of the stabilisation warps.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "model/picture.h"
#include "model/video_frame.h"

class CameraFrame : public VideoFrame {
 public:
  explicit CameraFrame(StructureMotion* owner) : VideoFrame(owner) {}
  ~CameraFrame() override;

  // Loads the picture from the image file name (format recognised from the contents) and stores its
  // size. A file that cannot be read leaves an empty picture and size 0 x 0, prints why and gives
  // false.
  bool LoadImage() override;

  // Sum of squared reprojection errors over the automatic features whose track has a point.
  double SumSquaredReprojectionError(int32_t& count) const;
  double SumSquaredManualReprojectionError() const;
  // The tracked automatic feature nearest to (x, y) within a 10-pixel box, or -1.
  int32_t FindFeatureNear(int32_t& index, int32_t x, int32_t y) const;
  // Marks the automatic features strictly inside the rectangle as selected (others unselected).
  void SelectFeaturesInRect(std::vector<int32_t>& selected, int32_t left, int32_t top,
                            int32_t right, int32_t bottom);

  // The frame's picture, filled by LoadImage; empty (0 x 0) until then or when loading failed.
  tirn::Picture picture;

  Eigen::Matrix4d reference_camera = Eigen::Matrix4d::Identity();  // camera to world
  Eigen::Matrix3d warp_homography = Eigen::Matrix3d::Identity();
  double reference_focal = 0.0;
  double constant_depth = 0.0;
};
