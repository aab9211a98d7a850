// Points for the tracks that two placed frames both see, by kind of camera: 3x4 cameras,
// homographies and rotations of a rotating camera, a camera relative to the first, and one
// homography between the two pictures.
#pragma once

#include <cstdint>

#include "base/math_types.h"

class StructureMotion;

// Frames are named by their number. Only tracks in state 0, 1 or 2 seen in both frames are
// considered; frame A's features are walked, the same tracks are looked up in frame B. Every
// variant starts from the linear two-view point with the point's last coordinate fixed at 1; when
// those equations do not fix the point (parallel rays) the track is left as it was.

// Two projective or Euclidean cameras (top three rows of each 4x4) and the features' normalised
// coordinates; the linear point is refined on Rep_KnownP_Opt3DExpress (30 iterations). A track
// without a point (status neither 1 nor 3) gets it with status 2, or 3 when its RMS pixel error
// over the two views exceeds 9.0 (the error is printed with "%f\t"). Manual features follow
// (10 iterations, always status 2, only status 1 protects the track). Prints
// "\nnew 3dpoints count=%d,RMSE:%.7f\n" over the points set. Returns 0.
int TriangulateNewPoints(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                         tirn::Mat4 camera_a, tirn::Mat4 camera_b);

// Two homographies (a ray written in pixels of the reference key frame -> the frame's pixels)
// and the features' pixel positions: the refined plane point (X / Z, Y / Z, 1) is set with
// status 2 on every track without a point; then every new point whose pixel error exceeds
// max(4 m, 3.0), m the mean of the smallest 90% of the new errors, is marked an outlier.
// Prints "\nnew 3dpoints count=%d,RMSE:%f\n" (new points, RMSE of those kept). Returns 0.
int TriangulateNewPointsHomography(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                   tirn::Mat3 homography_a, tirn::Mat3 homography_b);

// Two rotations and the features' normalised coordinates: the linear direction (X, Y, 1) without
// refinement, status 3 (printed with "%f\t") instead of 2 when its error in normalised units
// exceeds 10.0, then the same cut and summary as the homography variant. Returns 0.
int TriangulateNewPointsRotation(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                 tirn::Mat3 rotation_a, tirn::Mat3 rotation_b);

// Frame B's camera given relative to frame A's ([I | 0] and [R | t]); the linear point in A's
// camera coordinates is moved into the world by A's pose and set with status 2 on tracks whose
// status is neither 1 nor 3 (for manual tracks only 1 protects). Prints
// "validNum=%d,calculateNum=%d,avgError=%f,avgError2=%f\n" when a point was set. Returns the
// number of points set.
int TriangulateNewPointsRelative(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                 tirn::Mat4 relative_pose);

// One homography from A's pixels to B's pixels: the point of A's picture that fits both
// positions, mapped into the reference picture by the inverse of A's accumulated image transform,
// with status 2. Prints "\nnew 3dpoints count=%d,RMS:%f\n". Returns 0.
int TriangulateNewPointsPairHomography(StructureMotion* model, int32_t frame_a, int32_t frame_b,
                                       tirn::Mat3 homography);

// sqrt((a^2 |proj(P) - observed_a|^2 + b^2 |proj(Q) - observed_b|^2) / 2) for a point given as P
// in A's camera coordinates and as Q in B's; proj divides by the third coordinate.
double TwoViewReprojectionError(const tirn::Vec3& point_a, const tirn::Vec2& observed_a,
                                const tirn::Vec3& point_b, const tirn::Vec2& observed_b,
                                double scale_a, double scale_b);
