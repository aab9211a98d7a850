// Tracks (automatic and manual) and the SIFT keypoints that automatic tracks own as descriptors.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "estimation/feature_point.h"

class StructureMotion;
class VideoFrame;

namespace SIFT {

// A point of a k-d tree search domain. Not deleted through this interface.
class IKDTreeDomain {
 public:
  virtual int32_t GetDimensionCount() const { return -1; }
  virtual float GetDimensionValue(int32_t /*index*/) const { return -1.0f; }

 protected:
  IKDTreeDomain() = default;
  IKDTreeDomain(const IKDTreeDomain&) = default;
  IKDTreeDomain& operator=(const IKDTreeDomain&) = default;
  ~IKDTreeDomain() = default;
};

// A SIFT key with its descriptor. GetDimensionValue is deliberately not overridden.
class CKeypoint : public IKDTreeDomain {
 public:
  CKeypoint() = default;
  CKeypoint(int32_t id, float x, float y, float aux2, float scale, float orientation);
  CKeypoint(const CKeypoint&) = default;
  CKeypoint& operator=(const CKeypoint&) = default;
  virtual ~CKeypoint();

  int32_t GetDimensionCount() const override { return dimension; }

  // A deep copy; the caller owns it.
  CKeypoint* Clone() const;

  std::vector<float> descriptor;
  int32_t id = 0;
  float x = 0.0f;  // column in pixels
  float y = 0.0f;  // row in pixels, counted from the top
  float aux1 = 1.0f;
  float aux2 = 1.0f;
  float scale = 1.0f;        // Gaussian sigma in image pixels
  float orientation = 0.0f;  // radians in [-pi, pi], from +x towards +y (rows down)
  int32_t dimension = 0;
  int32_t index = -1;  // position in its frame's key list, written by the matchers
  float aux3 = 0.0f;
  int32_t kltAge = 0;
  int32_t kltMark = 0;
  uint8_t flags[3] = {255, 255, 0};
};

}  // namespace SIFT

// A track: one scene point followed through the sequence. Deleted through the virtual destructor.
class MatchSet {
 public:
  explicit MatchSet(StructureMotion* owner) : owner(owner) {}
  virtual ~MatchSet() = default;

  virtual TrackObservation* GetObservation(int32_t position) = 0;  // position < count
  virtual const TrackObservation* GetObservation(int32_t position) const = 0;
  virtual int32_t GetObservationCount() const = 0;
  // First observation of the frame, searched from the front; null when none.
  virtual TrackObservation* FindObservation(int32_t frame) = 0;
  // How many listed frames have an observation; duplicates in the list count twice.
  virtual int32_t CountObservedFrames(const std::vector<int32_t>& frames) const = 0;
  // Feature index of the first observation of the frame, -1 when none.
  virtual int32_t GetFeatureIndex(int32_t frame) const = 0;
  // The listed frames that have an observation, in list order.
  virtual std::vector<int32_t> GetObservedFrames(const std::vector<int32_t>& frames) const = 0;
  // Appends a copy and returns the stored copy (valid until the next append).
  virtual TrackObservation* AddObservation(const TrackObservation& observation) = 0;
  // Appends the automatic feature `feature_index` of the frame as an observation.
  virtual void AddFeatureObservation(const VideoFrame& frame, int32_t feature_index) = 0;
  // A new track of the same class with the same owner and copies of everything; the caller owns it.
  virtual MatchSet* Clone() const = 0;
  // Appends copies of the other track's observations and re-points the features they name to this
  // track. The other track is not changed.
  virtual void AppendTrack(const MatchSet& other, StructureMotion* model) = 0;

  void SetPoint(const Eigen::Vector3d& point, int32_t new_status);
  Eigen::Vector3d GetPoint() const { return {X, Y, Z}; }
  void ResetStatus() { status = -1; }
  // Flags the track as an outlier unless it is locked.
  MatchSet* MarkOutlier();
  // True when the track holds a usable 3D point (status 1 or 2).
  bool HasPoint() const { return status == 1 || status == 2; }

  double X = 0.0;
  double Y = 0.0;
  double Z = 1.0;
  int32_t index = -1;   // position in the linker's track list (indexes the track colours)
  int32_t locked = 0;   // nonzero: outlier marking leaves the track alone
  int32_t state = -1;   // -1 rejected by length, 0 selected, 1 promoted by key-frame selection, 2 admitted
  int32_t status = -1;  // -1 no point, 1 adjusted, 2 triangulated only, 3 outlier
  StructureMotion* owner = nullptr;

 protected:
  // Copies the point, bookkeeping integers and owner; used by Clone and CopyFrom.
  MatchSet(const MatchSet&) = default;
  MatchSet& operator=(const MatchSet&) = default;
  void CopyFieldsFrom(const MatchSet& other) { MatchSet::operator=(other); }
};

// Sets the status of the feature's track to outlier, whether locked or not.
void MarkFeatureTrackOutlier(const FeaturePoint& feature);

// A track that carries a descriptor.
class DescriptorMatchSet : public MatchSet {
 public:
  using MatchSet::MatchSet;

  virtual SIFT::CKeypoint* GetDescriptor() const = 0;
  // Deletes the current descriptor and takes ownership of the new one (may be null).
  virtual void SetDescriptor(SIFT::CKeypoint* descriptor) = 0;
  virtual int32_t GetDescriptorLength() const = 0;

 protected:
  DescriptorMatchSet(const DescriptorMatchSet&) = default;
};

namespace tirn {

// A track whose observations are a vector of its own: the storage and the operations over it
// that the automatic and the manual track share. Base is MatchSet or DescriptorMatchSet.
template <typename Base>
class ObservationVectorTrack : public Base {
 public:
  using Base::Base;

  TrackObservation* GetObservation(int32_t position) override { return &observations_[position]; }
  const TrackObservation* GetObservation(int32_t position) const override {
    return &observations_[position];
  }
  int32_t GetObservationCount() const override {
    return static_cast<int32_t>(observations_.size());
  }
  TrackObservation* FindObservation(int32_t frame) override;
  int32_t CountObservedFrames(const std::vector<int32_t>& frames) const override;
  int32_t GetFeatureIndex(int32_t frame) const override;
  std::vector<int32_t> GetObservedFrames(const std::vector<int32_t>& frames) const override;
  TrackObservation* AddObservation(const TrackObservation& observation) override;
  void AddFeatureObservation(const VideoFrame& frame, int32_t feature_index) override;

  // Resizes the observation vector; new records are {-1, -1, 0, 0, 0}.
  void ResizeObservations(int32_t count);
  std::vector<TrackObservation>& Observations() { return observations_; }
  const std::vector<TrackObservation>& Observations() const { return observations_; }

 protected:
  std::vector<TrackObservation> observations_;
};

extern template class ObservationVectorTrack<MatchSet>;
extern template class ObservationVectorTrack<DescriptorMatchSet>;

}  // namespace tirn

// The automatic track: observations plus an owned descriptor and owned keypoints.
class SIFTMatchSet : public tirn::ObservationVectorTrack<DescriptorMatchSet> {
 public:
  explicit SIFTMatchSet(StructureMotion* owner) : ObservationVectorTrack(owner) {}
  ~SIFTMatchSet() override;
  SIFTMatchSet(const SIFTMatchSet&) = delete;  // owns pointers: use Clone
  SIFTMatchSet& operator=(const SIFTMatchSet&) = delete;

  MatchSet* Clone() const override;
  void AppendTrack(const MatchSet& other, StructureMotion* model) override;

  SIFT::CKeypoint* GetDescriptor() const override { return descriptor_; }
  void SetDescriptor(SIFT::CKeypoint* descriptor) override;
  int32_t GetDescriptorLength() const override;

  // Keypoints the SIFT tracker kept for this track; owned and deleted with the track.
  std::vector<SIFT::CKeypoint*> keypoints;

 private:
  SIFT::CKeypoint* descriptor_ = nullptr;
};

// The user's track: observations only, with key marks in their flags.
class ManualMatchSet : public tirn::ObservationVectorTrack<MatchSet> {
 public:
  explicit ManualMatchSet(StructureMotion* owner) : ObservationVectorTrack(owner) {}
  ~ManualMatchSet() override = default;
  ManualMatchSet(const ManualMatchSet&) = default;
  ManualMatchSet& operator=(const ManualMatchSet&) = default;

  MatchSet* Clone() const override;
  // Manual observations name features of the manual arrays, so those are the ones re-pointed.
  void AppendTrack(const MatchSet& other, StructureMotion* model) override;

  // Orders the observations by frame number only.
  void SortObservations();
  // Keeps only the observations outside [first, last], in their order.
  void EraseFrameRange(int32_t first, int32_t last);
  // Appends copies of the other track's observations, then copies its point and bookkeeping.
  void CopyFrom(const MatchSet& other);
};
