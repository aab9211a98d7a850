// Geometry helpers: rotations between orthonormal frames, camera alignment, the bounding box of
// mapped image corners, and closest points on and between 3D lines and segments.
#pragma once

#include <cstdint>

#include "base/math_types.h"

// The rotation R with R(i, j) ~ a_i . b_j for two orthonormal frames of the same handedness: it
// takes coordinates in the b frame to coordinates in the a frame. Built as the rotation about the
// axis of that matrix by its angle, so a matrix slightly off a rotation still gives a rotation;
// equal frames give the identity.
void RotationBetweenFrames(const tirn::Vec3& a1, const tirn::Vec3& a2, const tirn::Vec3& a3,
                           const tirn::Vec3& b1, const tirn::Vec3& b2, const tirn::Vec3& b3,
                           tirn::Mat3& rotation);

// For a world-to-camera pose: with A the camera's axes -x, y, z mapped into the world and B the
// frame (a, b, d) of the camera centre's direction d from the origin, a = d x z and b = a x d
// (both frames left-handed), `first` is RotationBetweenFrames(A, B): column j holds B_j in the
// A axes. `second` is RotationBetweenFrames(B, A), its inverse. A camera whose z axis points
// along d and whose x axis along -a gets the identity.
void AlignCameraRotations(const tirn::Mat4& pose, tirn::Mat3& first, tirn::Mat3& second);
// The first of the two, without normalising the mapped camera axes.
void AlignCameraRotation(const tirn::Mat4& pose, tirn::Mat3& first);

// Bounding box, in pixels (scaled by fx), of the four image corners as normalised points
// ((cx - x) / fx, (height - 1 - y - cy) / fy, 1) mapped through the transposes of m1 and of m2
// and divided by their third coordinate. The output size is the box's extent rounded up to the
// next multiple of 4 strictly above it; the offsets are the box's maxima, so subtracting them
// puts the far edges at the origin.
void CornerBoundingBox(const tirn::Mat3& m1, const tirn::Mat3& m2, double fx, double fy, double cx,
                       double cy, int32_t width, int32_t height, int32_t& out_width,
                       int32_t& out_height, double& x_offset, double& y_offset);

// The point of the line P + t d (of the segment, t in [0, 1], when `infinite` is false) closest
// to Q. When |d|^2 is below eps the result is P and t is not written.
tirn::Vec3 ClosestPointOnLine(const tirn::Vec3& p, const tirn::Vec3& d, const tirn::Vec3& q,
                              bool infinite, double eps, double* t = nullptr);
// Closest points of the lines (or segments) P1-P2 and Q1-Q2, their midpoint and the difference
// second minus first. Returns (and writes) whether the points meet: the absolute components of
// the difference sum to less than eps.
bool ClosestPointsBetweenLines(const tirn::Vec3& p1, const tirn::Vec3& p2, const tirn::Vec3& q1,
                               const tirn::Vec3& q2, bool infinite, double eps,
                               tirn::Vec3& on_first, tirn::Vec3& on_second, tirn::Vec3& midpoint,
                               tirn::Vec3& difference, bool& meet);
