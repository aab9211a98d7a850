// The concrete frame: a VideoFrame with its picture and the data of the stabilisation warps.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "image/picture.h"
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

  // --- OpenGL drawing, in the current context (legacy immediate mode) ---
  // Points of the 3D view: the track points of this frame's features (size 3, yellow) and the
  // points of the linker's selected tracks (size 2, cyan).
  void Draw3DPoints(bool all_points, bool frame_points) const;
  // A cross per automatic feature at (zoom x, zoom (height - 1 - y)): green for a selected track
  // with a point or none yet, red otherwise; rejected tracks only when asked for.
  void DrawFeatures(double zoom, bool show_rejected) const;
  // Track points of the automatic and manual features; prints the manual ones.
  void DrawPointsWithDump() const;
  // A segment per feature from the projection of its track point, 15 times the error long.
  void DrawReprojectionErrors(double zoom) const;

  // --- stabilisation warps; the reference camera and focal must be set first ---
  // Harmonic mean of the 5 % and 95 % quantiles of the depths of this frame's reconstructed
  // track points; stored and returned. 0 when no feature has a reconstructed point.
  double ComputeConstantDepth();
  // Warp homography induced by the plane at the constant depth in the reference camera: it maps
  // a reference (stabilised) pixel to the frame pixel it shows. Left unchanged when there is no
  // constant depth.
  void ComputeConstantDepthHomography();
  // The reference camera's view of the source picture as a plane at the constant depth, in a
  // picture of the source's size; false, warped untouched, without a constant depth.
  bool RenderConstantDepthWarpedImage(const tirn::Picture& source, tirn::Picture& warped) const;
  // Loads the picture, renders it as above and saves it. False, nothing written, when the picture
  // cannot be read (said on the standard output), without a constant depth, or when the save
  // fails.
  bool SaveConstantDepthWarpedImage(const std::string& path);
  // Warp homography fitted to this frame's adjusted track points seen from the reference camera,
  // reference pixels to frame pixels; left unchanged with fewer than four such points.
  void ComputePlanarImpostorHomography();
  // Computes the planar warp, renders the picture through it and saves it; false, nothing
  // written, when the picture cannot be read or saved.
  bool SavePlanarImpostorWarpedImage(const std::string& path);
  // Renders the picture through the inverse of the current warp homography and saves it.
  bool SaveWarpedImage(const std::string& path);
  // Saves a black picture of the picture's size.
  bool SaveBlankReferenceImage(const std::string& path);

  // The frame's picture, filled by LoadImage; empty (0 x 0) until then or when loading failed.
  tirn::Picture picture;

  Eigen::Matrix4d reference_camera = Eigen::Matrix4d::Identity();  // camera to world
  Eigen::Matrix3d warp_homography = Eigen::Matrix3d::Identity();
  double reference_focal = 0.0;
  double constant_depth = 0.0;
};
