// Camera-matrix helpers: pose parts, rigid inverse, RQ split of a 3x3 camera, diagnostic prints.
#pragma once

#include "base/math_types.h"

// A pose is the 4x4 [R t; 0 0 0 1]. Readers take R and t and ignore the last row; writers
// always write it as (0, 0, 0, 1).

// Diagnostic prints on standard output: a line break first, then every value as "%.7lf\t",
// rows in order, each row ended by a line break.
void PrintVector3(const tirn::Vec3& v);
void PrintMatrix3(const tirn::Mat3& m);
void PrintMatrix4(const tirn::Mat4& m);

void CopyPoseRotation(const tirn::Mat4& pose, tirn::Mat3& rotation);
tirn::Mat3 GetPoseRotation(const tirn::Mat4& pose);
void CopyPoseTranslation(const tirn::Mat4& pose, tirn::Vec3& translation);
tirn::Vec3 GetPoseTranslation(const tirn::Mat4& pose);
void SetPoseFromRT(tirn::Mat4& pose, const tirn::Mat3& rotation, const tirn::Vec3& translation);
tirn::Mat4 MakePoseFromRT(const tirn::Mat3& rotation, const tirn::Vec3& translation);

// [R^T, -R^T t; 0 0 0 1]. R is taken to be a rotation; nothing checks it. pose and inverse may
// be the same object.
void InvertRigidPose(const tirn::Mat4& pose, tirn::Mat4& inverse);

// Splits M into K R with K upper triangular and R orthogonal, by three Givens rotations from the
// right (zeroing K21, K20, K10), then flipping the signs of K's first and second columns where
// they disagree with K22. For a full-rank M the diagonal of K comes out positive; det R is -1
// when det M < 0 (the caller decides what a reflection means). A pair of entries that is
// already zero needs no rotation, so singular inputs give a valid split instead of NaN.
void DecomposeRQ(const tirn::Mat3& m, tirn::Mat3& k, tirn::Mat3& r);

// Divides m by the real cube root of its determinant (a negative root for a negative
// determinant), so that the result has determinant +1: a homography of a turning camera, taken
// into normalised coordinates, becomes its rotation. False, with m unchanged, when the
// determinant is zero or not finite (such a matrix holds no rotation).
bool ScaleToUnitDeterminant(tirn::Mat3& m);

// A rotation whose third column is the unit direction (a, b, c) and whose first column lies in
// the x-z plane; along the y axis (either sign) it is [1 0 0; 0 0 -1; 0 1 0].
void RotationFromDirection(double a, double b, double c, tirn::Mat3& rotation);
// m := Rot(-(a, b, c), angle) m, the right-handed rotation about the negated axis, which is used
// as given (callers pass a unit vector).
void ApplyAxisRotation(tirn::Mat3& m, double a, double b, double c, double angle);
// RotationFromDirection, then a roll of angle about that direction by ApplyAxisRotation.
void RotationFromDirectionAndRoll(double a, double b, double c, double angle,
                                  tirn::Mat3& rotation);
