// FeatureTrackingManager: the process-wide owner of the three sequence trackers, the active one and
// the feature-tracking settings that it pushes into them.
#pragma once

#include <cstdint>

class FeatureMatch;
class HybridSIFTMatcher;
class KLTMatcher;
class SIFTMatcher;

class FeatureTrackingManager {
 public:
  // The one manager, created on the first call and kept to the end of the process; null only
  // when it could not be allocated.
  static FeatureTrackingManager* Instance();

  // Creates the trackers and pushes the default settings into them. Tests make their own.
  FeatureTrackingManager();
  // Deletes the trackers. Models only borrow the active tracker, and the process-wide manager is
  // never destroyed, so its trackers outlive every model.
  virtual ~FeatureTrackingManager();
  FeatureTrackingManager(const FeatureTrackingManager&) = delete;
  FeatureTrackingManager& operator=(const FeatureTrackingManager&) = delete;

  // Pushes the settings into the trackers, falling through from the active mode: SIFT (0)
  // configures all three, KLT (1) the KLT and the hybrid tracker, hybrid (2) only the hybrid one;
  // any other mode nothing. Always true.
  bool ApplyParameters();
  // Stores the mode; 0, 1 and 2 also make that tracker the global model's active tracker. Does not
  // apply the settings.
  void SetMode(int32_t new_mode);
  // The KLT tracker for mode 1, the hybrid tracker for 2, the SIFT tracker otherwise.
  FeatureMatch* GetActiveTracker() const;

  int32_t mode = 1;  // 0 SIFT, 1 KLT, 2 hybrid
  // Created in this order by the constructor.
  SIFTMatcher* sift_tracker = nullptr;
  KLTMatcher* klt_tracker = nullptr;
  HybridSIFTMatcher* hybrid_tracker = nullptr;
  int32_t quality = 70;            // 0..100, higher accepts weaker features
  int32_t maxFeatureCount = 1000;  // features per frame (the SIFT detector's "maxcount" at start)
  int32_t minFeatureDistance = 9;  // pixels
  bool filterEnabled = true;       // "Enable Filter"
  float presmoothSigma = 1.5f;     // "Image Presmooth Sigma" (SIFT detector)
  float startOctaveSigma = 1.3f;   // "Start Octave Sigma" (SIFT detector)
  bool useGPU = false;             // "Use GPU" (SIFT detector)
  int32_t maskMode = 0;            // KLT object-mask filter: 0 none, 1 inside, 2 outside
};
