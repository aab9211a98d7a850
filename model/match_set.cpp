// Tracks, their observation vectors and the SIFT keypoints that automatic tracks own.
#include "model/match_set.h"

#include <algorithm>

#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace SIFT {

CKeypoint::CKeypoint(int32_t id, float x, float y, float aux2, float scale, float orientation)
    : id(id), x(x), y(y), aux2(aux2), scale(scale), orientation(orientation) {}

CKeypoint::~CKeypoint() = default;

CKeypoint* CKeypoint::Clone() const { return new CKeypoint(*this); }

}  // namespace SIFT

void MatchSet::SetPoint(const Eigen::Vector3d& point, int32_t new_status) {
  X = point.x();
  Y = point.y();
  Z = point.z();
  status = new_status;
}

MatchSet* MatchSet::MarkOutlier() {
  if (locked == 0) status = 3;
  return this;
}

void MarkFeatureTrackOutlier(const FeaturePoint& feature) {
  if (feature.track) feature.track->status = 3;
}

namespace {

// Observation-vector operations shared by the automatic and the manual track.
using Records = std::vector<TrackObservation>;

// A tracked feature's records mostly run over consecutive frames in order, so the record of a
// frame is first looked for where that run would put it; the search covers any other order.
// Long shots ask this for every track and key frame, and a search from the front made that
// quadratic in the track length.
const TrackObservation* FindRecord(const Records& records, int32_t frame) {
  if (records.empty()) return nullptr;
  const int64_t slot = static_cast<int64_t>(frame) - records.front().frame;
  if (slot >= 0 && slot < static_cast<int64_t>(records.size()) &&
      records[static_cast<size_t>(slot)].frame == frame) {
    return &records[static_cast<size_t>(slot)];
  }
  for (const TrackObservation& r : records)
    if (r.frame == frame) return &r;
  return nullptr;
}

TrackObservation* FindRecord(Records& records, int32_t frame) {
  return const_cast<TrackObservation*>(FindRecord(static_cast<const Records&>(records), frame));
}

int32_t CountFrames(const Records& records, const std::vector<int32_t>& frames) {
  int32_t count = 0;
  for (int32_t f : frames)
    if (FindRecord(records, f)) ++count;
  return count;
}

std::vector<int32_t> ObservedFrames(const Records& records, const std::vector<int32_t>& frames) {
  std::vector<int32_t> seen;
  for (int32_t f : frames)
    if (FindRecord(records, f)) seen.push_back(f);
  return seen;
}

TrackObservation FeatureRecord(const VideoFrame& frame, int32_t feature_index) {
  const FeaturePoint& p = frame.features[feature_index];
  return {frame.frame_number, feature_index, static_cast<float>(p.x), static_cast<float>(p.y), 0};
}

// Appends copies of the other track's observations and points the features they name, in the
// chosen array of each frame, at `track`. Records naming no existing feature re-point nothing.
void AppendRecords(Records& records, const MatchSet& other, StructureMotion* model,
                   MatchSet* track, std::vector<FeaturePoint> VideoFrame::*array) {
  // Copy first: `other` may be this very track.
  Records appended;
  appended.reserve(other.GetObservationCount());
  for (int32_t k = 0; k < other.GetObservationCount(); ++k) appended.push_back(*other.GetObservation(k));
  records.insert(records.end(), appended.begin(), appended.end());
  if (!model) return;
  for (const TrackObservation& r : appended) {
    VideoFrame* frame = model->GetFrame(r.frame);
    if (!frame) continue;
    std::vector<FeaturePoint>& features = frame->*array;
    if (r.feature_index >= 0 && r.feature_index < static_cast<int32_t>(features.size()))
      features[r.feature_index].track = track;
  }
}

}  // namespace

namespace tirn {

template <typename Base>
TrackObservation* ObservationVectorTrack<Base>::FindObservation(int32_t frame) {
  return FindRecord(observations_, frame);
}

template <typename Base>
int32_t ObservationVectorTrack<Base>::CountObservedFrames(
    const std::vector<int32_t>& frames) const {
  return CountFrames(observations_, frames);
}

template <typename Base>
int32_t ObservationVectorTrack<Base>::GetFeatureIndex(int32_t frame) const {
  const TrackObservation* r = FindRecord(observations_, frame);
  return r ? r->feature_index : -1;
}

template <typename Base>
std::vector<int32_t> ObservationVectorTrack<Base>::GetObservedFrames(
    const std::vector<int32_t>& frames) const {
  return ObservedFrames(observations_, frames);
}

template <typename Base>
TrackObservation* ObservationVectorTrack<Base>::AddObservation(const TrackObservation& observation) {
  observations_.push_back(observation);
  return &observations_.back();
}

template <typename Base>
void ObservationVectorTrack<Base>::AddFeatureObservation(const VideoFrame& frame,
                                                         int32_t feature_index) {
  observations_.push_back(FeatureRecord(frame, feature_index));
}

template <typename Base>
void ObservationVectorTrack<Base>::ResizeObservations(int32_t count) {
  observations_.resize(static_cast<size_t>(std::max(count, 0)), TrackObservation{});
}

template class ObservationVectorTrack<MatchSet>;
template class ObservationVectorTrack<DescriptorMatchSet>;

}  // namespace tirn

// --- SIFTMatchSet ---

SIFTMatchSet::~SIFTMatchSet() {
  delete descriptor_;
  for (SIFT::CKeypoint* k : keypoints) delete k;
}

MatchSet* SIFTMatchSet::Clone() const {
  auto* copy = new SIFTMatchSet(owner);
  copy->CopyFieldsFrom(*this);
  copy->observations_ = observations_;
  copy->descriptor_ = descriptor_ ? descriptor_->Clone() : nullptr;
  copy->keypoints.reserve(keypoints.size());
  for (const SIFT::CKeypoint* k : keypoints) copy->keypoints.push_back(k->Clone());
  return copy;
}

void SIFTMatchSet::AppendTrack(const MatchSet& other, StructureMotion* model) {
  AppendRecords(observations_, other, model, this, &VideoFrame::features);
}

void SIFTMatchSet::SetDescriptor(SIFT::CKeypoint* descriptor) {
  if (descriptor == descriptor_) return;  // re-setting the same key must not delete it
  delete descriptor_;
  descriptor_ = descriptor;
}

int32_t SIFTMatchSet::GetDescriptorLength() const {
  return descriptor_ ? descriptor_->GetDimensionCount() : 0;
}

// --- ManualMatchSet ---

MatchSet* ManualMatchSet::Clone() const { return new ManualMatchSet(*this); }

void ManualMatchSet::AppendTrack(const MatchSet& other, StructureMotion* model) {
  AppendRecords(observations_, other, model, this, &VideoFrame::manual_features);
}

void ManualMatchSet::SortObservations() {
  std::stable_sort(observations_.begin(), observations_.end(),
                   [](const TrackObservation& a, const TrackObservation& b) { return a.frame < b.frame; });
}

void ManualMatchSet::EraseFrameRange(int32_t first, int32_t last) {
  std::erase_if(observations_,
                [&](const TrackObservation& r) { return r.frame >= first && r.frame <= last; });
}

void ManualMatchSet::CopyFrom(const MatchSet& other) {
  for (int32_t k = 0, n = other.GetObservationCount(); k < n; ++k)
    observations_.push_back(*other.GetObservation(k));
  CopyFieldsFrom(other);
}
