// The video-stabilisation steps on a project: 2D motion between frames and its smoothing, the 3D
// smoothing of a solved camera path, the stabilised picture sequences and the smoothness measure.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "advanced/picture_sequence_report.h"
#include "base/math_types.h"

class IRANSACModel;
class StructureMotion;

namespace SysManger {

// Stateless: every result lives in the frames of the model it is given. Matrices are applied to
// column vectors (x, y, 1). A frame's relative transform maps a pixel of the previous frame to
// the pixel of this frame that shows the same scene point; its warp maps a pixel of the
// stabilised picture to the pixel of the frame's own picture that it shows.
class CVideoStabilizationManger {
 public:
  // Inlier distance of the robust fits, in pixels.
  static constexpr double kInlierThresholdPx = 6.0;
  // Range of the smoothing that ends the motion estimation.
  static constexpr int kEstimationFilterRange = 10;

  virtual ~CVideoStabilizationManger() = default;

  // Fits the motion of every pair of consecutive frames to the feature pairs of their shared
  // tracks (RANSAC, one iteration per pair, inliers within 6 px) into frame i's relative transform,
  // printing "Estimate Homography of frame %d-%d\n" (or "Estimate Affine ..."), then accumulates
  // the transforms and smooths them with range 10. A frame pair with fewer feature pairs than the
  // fit needs (4 for the homography, 3 for the affine model), or whose fit is not finite, keeps
  // the identity and is named on the standard output. Returns how many pairs did. The affine fit
  // is then redone on the pairs closest to it (within two median residuals), which keeps slipped
  // features and other depth layers from pulling it.
  int EstimateHomographyMotion(StructureMotion& model) const;
  int EstimateAffineMotion(StructureMotion& model) const;

  // Every frame's warp becomes the Gaussian-weighted mean (standard deviation `range` frames) of
  // the chained transforms from the frames of a window around it to it; the window is symmetric
  // and shrinks near both ends, so the first and the last frame keep the identity, as does every
  // frame with range 0. A negative range is refused: a line says so, the warps stay as they were
  // and the result is false.
  bool FilterMotion(StructureMotion& model, int range) const;

  // The transform from frame `from`'s pixels to frame `to`'s: the relative transforms of the
  // frames between them chained, inverted (Inverse3) when going backwards; identity for from = to.
  tirn::Mat3 GetChainTransform(const StructureMotion& model, int from, int to) const;

  // Prints "RW:%f,ZW:%f,TW:%f\n" and smooths the solved camera path into reference cameras.
  void Stabilize3D(StructureMotion& model, double rotation_weight, double zoom_weight,
                   double translation_weight) const;

  // Writes every frame re-rendered through its warp under first_path, first_path + 1, ... (the
  // number of the digit run before the extension counts up, its width kept; the format follows
  // the extension), printing "frame: %d\n" per frame. Frames whose picture cannot be read or
  // written are counted in the report and named on the standard output.
  tirn::PictureSequenceReport OutputWarpedFrames(StructureMotion& model,
                                                 const std::string& first_path) const;
  // The same through each frame's reference camera: the picture as a plane at the frame's
  // constant depth, or through a homography fitted to the frame's reconstructed points.
  tirn::PictureSequenceReport OutputConstantDepthFrames(StructureMotion& model,
                                                        const std::string& first_path) const;
  tirn::PictureSequenceReport OutputPlanarImpostorFrames(StructureMotion& model,
                                                         const std::string& first_path) const;

  // Root mean square second difference of the positions, in the stabilised pictures, of the
  // selected tracks with a 3D point over every three consecutive frames that see them; printed
  // with "smoothness:%f\n". Without such a triple it prints that there is nothing to measure and
  // returns nothing. The tracks are not changed.
  std::optional<double> EvaluateSmoothness(const StructureMotion& model) const;

 private:
  // The frame-pair fits (refitted on their close pairs when `refit`), the accumulation and the
  // smoothing of range 10.
  int EstimateMotion(StructureMotion& model, IRANSACModel& prototype, int sample_size,
                     bool refit, const char* done_format,
                     const std::function<tirn::Mat3(const IRANSACModel&)>& matrix_of) const;
};

}  // namespace SysManger

namespace tirn {

// The process-wide manager, made by its start-up step; null before and after.
SysManger::CVideoStabilizationManger* GlobalStabilizationManager();
void SetGlobalStabilizationManager(SysManger::CVideoStabilizationManger* manager);

}  // namespace tirn
