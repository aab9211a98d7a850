// Reprojection costs of one frame whose camera turns (and zooms) about a fixed translation: the
// rotating-camera costs (translation 0) and the fixed-translation costs of a moving camera.
#pragma once

#include "pose/euler_reprojection_cost.h"

// Rotating camera, parameters (ax, ay, az); the point of a feature's track is a ray.
class ZRepRotKnown3DExpress : public tirn::EulerReprojectionCost<FeaturePoint*> {
 public:
  ZRepRotKnown3DExpress();
};

// Rotating camera, parameters (s, ax, ay, az): s multiplies the frame's effective focal length.
class ZRepFRotKnown3DExpress : public tirn::EulerReprojectionCost<FeaturePoint*> {
 public:
  ZRepFRotKnown3DExpress();
};

// Parameters (f, ax, ay, az) with the world-to-camera translation held (SetTranslation).
class ZFRFixT_3DKnownExpress : public tirn::EulerReprojectionCost<FeaturePoint*> {
 public:
  ZFRFixT_3DKnownExpress();
};

// Parameters (ax, ay, az) with the focal multiplier 1 and the translation held.
class ZOptRFixFT_Express : public tirn::EulerReprojectionCost<FeaturePoint*> {
 public:
  ZOptRFixFT_Express();
};

// Parameters (f, ax, ay, az) over records (x', y', X, Y, Z) held by value. With the translation
// left at 0 and points given in the camera's own coordinates, the fit turns the camera about its
// centre.
class ZFRFixT_Rel3DKnownExpress : public tirn::EulerReprojectionCost<ProjectionCorrespondence> {
 public:
  ZFRFixT_Rel3DKnownExpress();
  using EulerReprojectionCost::AddObservation;
  void AddObservation(double x, double y, double X, double Y, double Z) {
    AddObservation(ProjectionCorrespondence{x, y, X, Y, Z});
  }
};
