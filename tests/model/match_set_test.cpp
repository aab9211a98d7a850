// Tracks: observation queries, merging, copying, range erasure and descriptor ownership.
#include "model/match_set.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace {

using model_test::AddLinkedTrack;
using model_test::ModelWithFrames;

// Exercises tracks, which are lists of observations naming a frame and a feature in it, and the
// keypoints that automatic tracks own. Queries and cloning run against both concrete track
// classes, while merging, erasing and descriptor handling are tested on the class concerned. Many
// tests pass a null owner because they only touch the track itself. Merging needs a real model,
// since the features in its frames point back to their track and must follow the observations to
// the receiver.
TrackObservation Obs(int32_t frame, int32_t feature, float x = 0, float y = 0) {
  return {frame, feature, x, y, 0};
}

// Lists frame numbers in stored order, so comparing the result checks order and duplicates as well
// as content.
std::vector<int32_t> Frames(const MatchSet& t) {
  std::vector<int32_t> frames;
  for (int32_t k = 0; k < t.GetObservationCount(); ++k) frames.push_back(t.GetObservation(k)->frame);
  return frames;
}

// Every behaviour here must hold for both concrete track classes.
template <typename Track>
class TrackQueries : public testing::Test {};
using TrackTypes = testing::Types<SIFTMatchSet, ManualMatchSet>;
TYPED_TEST_SUITE(TrackQueries, TrackTypes);

TYPED_TEST(TrackQueries, NewTrackHasDefaultPointAndBookkeeping) {
  TypeParam t(nullptr);
  EXPECT_EQ(t.X, 0.0);
  EXPECT_EQ(t.Y, 0.0);
  EXPECT_EQ(t.Z, 1.0);
  EXPECT_EQ(t.index, -1);
  EXPECT_EQ(t.locked, 0);
  EXPECT_EQ(t.state, -1);
  EXPECT_EQ(t.status, -1);
  EXPECT_EQ(t.GetObservationCount(), 0);
  // The default point (0, 0, 1) does not count as a point, so callers must ask HasPoint rather
  // than look at the coordinates.
  EXPECT_FALSE(t.HasPoint());
}

TYPED_TEST(TrackQueries, SearchesByFrameFindTheFirstMatch) {
  TypeParam t(nullptr);
  // Frame 7 goes in before frame 3, so the searches cannot rely on sorted observations.
  t.AddObservation(Obs(7, 4));
  t.AddObservation(Obs(3, 11));
  t.AddObservation(Obs(3, 12));  // a second observation of frame 3
  EXPECT_EQ(t.GetFeatureIndex(3), 11);
  EXPECT_EQ(t.GetFeatureIndex(5), -1);
  ASSERT_NE(t.FindObservation(3), nullptr);
  EXPECT_EQ(t.FindObservation(3)->feature_index, 11);
  EXPECT_EQ(t.FindObservation(5), nullptr);
  EXPECT_EQ(t.CountObservedFrames({3, 3}), 2);  // duplicates count twice
  // The count runs over the frames asked for, not over observations: 3 and 7 are seen, giving 2,
  // although the track holds three observations.
  EXPECT_EQ(t.CountObservedFrames({3, 5, 7}), 2);
  // Frame 3 is listed once despite its two observations, and the unseen 9 and 5 are dropped.
  EXPECT_EQ(t.GetObservedFrames({9, 7, 5, 3}), (std::vector<int32_t>{7, 3}));
}

TYPED_TEST(TrackQueries, ResizeFillsEmptyObservations) {
  TypeParam t(nullptr);
  t.AddObservation(Obs(2, 5, 1.5f, 2.5f));
  t.ResizeObservations(3);
  ASSERT_EQ(t.GetObservationCount(), 3);
  EXPECT_EQ(t.GetObservation(0)->feature_index, 5);
  const TrackObservation* fresh = t.GetObservation(2);
  // Zero is a valid frame and feature number, so an unfilled slot is marked with -1 in both.
  EXPECT_EQ(fresh->frame, -1);
  EXPECT_EQ(fresh->feature_index, -1);
  EXPECT_EQ(fresh->x, 0.0f);
  EXPECT_EQ(fresh->flag, 0);
}

TYPED_TEST(TrackQueries, CloneCopiesFieldsAndObservations) {
  auto model = ModelWithFrames(1);
  TypeParam t(model.get());
  t.SetPoint({1, 2, 3}, 2);
  t.index = 4;
  t.locked = 1;
  t.state = 1;
  t.AddObservation(Obs(0, 0, 5, 6));
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<MatchSet> copy(t.Clone());
  // Cloning through the base class must keep the concrete type.
  ASSERT_NE(dynamic_cast<TypeParam*>(copy.get()), nullptr);
  // The model pointer is shared by both tracks; the model is not copied.
  EXPECT_EQ(copy->owner, model.get());
  EXPECT_EQ(copy->GetPoint(), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(copy->status, 2);
  EXPECT_EQ(copy->index, 4);
  EXPECT_EQ(copy->locked, 1);
  EXPECT_EQ(copy->state, 1);
  ASSERT_EQ(copy->GetObservationCount(), 1);
  copy->GetObservation(0)->x = 99;  // the observation vector is a copy
  EXPECT_EQ(t.GetObservation(0)->x, 5.0f);
}

TEST(MatchSet, OutlierMarkingRespectsTheLock) {
  SIFTMatchSet free_track(nullptr), locked_track(nullptr);
  free_track.status = 1;
  locked_track.status = 1;
  locked_track.locked = 1;
  // MarkOutlier returns the track itself whether or not the lock stopped the change, so the return
  // value does not tell if the status moved to 3.
  EXPECT_EQ(free_track.MarkOutlier(), &free_track);
  EXPECT_EQ(locked_track.MarkOutlier(), &locked_track);
  EXPECT_EQ(free_track.status, 3);
  EXPECT_EQ(locked_track.status, 1);

  FeaturePoint f;
  f.track = &locked_track;
  MarkFeatureTrackOutlier(f);  // the feature form ignores the lock
  EXPECT_EQ(locked_track.status, 3);
}

TEST(MatchSet, AppendTrackAddsObservationsAndRepointsTheirFeatures) {
  auto model = ModelWithFrames(5);
  SIFTMatchSet* receiver = AddLinkedTrack(*model, {{0, 1, 1}, {1, 2, 2}});
  SIFTMatchSet* donor = AddLinkedTrack(*model, {{2, 3, 3}, {3, 4, 4}, {4, 5, 5}});

  receiver->AppendTrack(*donor, model.get());

  EXPECT_EQ(Frames(*receiver), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // The donor still lists its three observations, but their features now point to the receiver.
  // After a merge the donor no longer agrees with the model's features.
  EXPECT_EQ(donor->GetObservationCount(), 3);  // the other track is unchanged
  for (int32_t f = 2; f <= 4; ++f) EXPECT_EQ(model->GetFrame(f)->features[0].track, receiver);
  EXPECT_EQ(model->GetFrame(0)->features[0].track, receiver);
}

TEST(MatchSet, AppendTrackOntoItselfDoublesTheObservations) {
  auto model = ModelWithFrames(2);
  SIFTMatchSet* t = AddLinkedTrack(*model, {{0, 1, 1}, {1, 2, 2}});
  // Source and destination are the same vector here. Looping until its growing end would never
  // stop, and references into it could dangle when it reallocates; exactly two more observations
  // must be added.
  t->AppendTrack(*t, model.get());
  EXPECT_EQ(Frames(*t), (std::vector<int32_t>{0, 1, 0, 1}));
}

TEST(MatchSet, AppendTrackSkipsObservationsNamingNoFeature) {
  auto model = ModelWithFrames(2);
  SIFTMatchSet receiver(model.get());
  SIFTMatchSet donor(model.get());
  donor.AddObservation(Obs(1, 7));   // frame 1 has no feature 7
  donor.AddObservation(Obs(9, 0));   // there is no frame 9
  receiver.AppendTrack(donor, model.get());
  // Both observations are copied even so. Only the repointing is skipped, because there is no
  // feature to repoint.
  EXPECT_EQ(receiver.GetObservationCount(), 2);
}

// Frame 1 holds an automatic and a manual feature, both with index 0 in their own lists. Looking
// the index up in the wrong list would hand the automatic feature to the manual receiver.
TEST(ManualMatchSet, AppendTrackRepointsManualFeaturesNotAutomaticOnes) {
  auto model = ModelWithFrames(2);
  SIFTMatchSet* automatic = AddLinkedTrack(*model, {{1, 10, 10}});
  auto* receiver = new ManualMatchSet(model.get());
  auto* donor = new ManualMatchSet(model.get());
  donor->AddObservation(Obs(1, 0, 20, 20));
  model->manual_tracks = {receiver, donor};
  // Creates the donor's feature and its link, so both tracks must be in manual_tracks before this
  // call.
  model->RebuildManualFeatures();
  ASSERT_EQ(model->GetFrame(1)->manual_features[0].track, donor);

  receiver->AppendTrack(*donor, model.get());

  EXPECT_EQ(model->GetFrame(1)->manual_features[0].track, receiver);
  EXPECT_EQ(model->GetFrame(1)->features[0].track, automatic);
}

TEST(ManualMatchSet, EraseFrameRangeKeepsObservationsOutsideInOrder) {
  struct Case {
    std::vector<int32_t> frames;
    int32_t first, last;
    std::vector<int32_t> kept;
  };
  // Both ends of the range are included: erasing 5 to 7 from {4, 5, 7, 8} removes 5 and 7. The
  // second case shows that the track need not be sorted and is not sorted by the call.
  const Case cases[] = {
      {{4, 5, 7, 8}, 5, 7, {4, 8}},
      {{8, 4, 6, 2}, 5, 7, {8, 4, 2}},
      {{1, 2}, 0, 9, {}},
      {{1, 2}, 5, 4, {1, 2}},  // an empty range erases nothing
  };
  for (const Case& c : cases) {
    ManualMatchSet t(nullptr);
    for (int32_t f : c.frames) t.AddObservation(Obs(f, 0));
    t.EraseFrameRange(c.first, c.last);
    EXPECT_EQ(Frames(t), c.kept) << c.first << ".." << c.last;
  }
}

TEST(ManualMatchSet, SortOrdersByFrameNumber) {
  ManualMatchSet t(nullptr);
  // The two observations of frame 2 must both survive. They are identical, so the order among
  // equal frames is not tested.
  for (int32_t f : {9, 2, 5, 2, 0}) t.AddObservation(Obs(f, 0));
  t.SortObservations();
  EXPECT_EQ(Frames(t), (std::vector<int32_t>{0, 2, 2, 5, 9}));
}

TEST(ManualMatchSet, CopyFromAppendsObservationsThenCopiesFields) {
  SIFTMatchSet source(nullptr);
  source.AddObservation(Obs(3, 0));
  source.SetPoint({4, 5, 6}, 1);
  source.state = 0;
  source.locked = 1;
  ManualMatchSet t(nullptr);
  t.AddObservation(Obs(1, 0));
  // Unlike Clone, this keeps what the receiver already observed: frame 1 stays ahead of the copied
  // 3, while point, status, lock and state are overwritten. The source may be of the other track
  // class.
  t.CopyFrom(source);
  EXPECT_EQ(Frames(t), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(t.GetPoint(), Eigen::Vector3d(4, 5, 6));
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.locked, 1);
  EXPECT_EQ(t.state, 0);
}

// Returns a keypoint that the caller must delete or hand to a track. The dimension is a field of
// its own, so it is set alongside the 64 descriptor values; 0.125 is exact in a float and can be
// compared with equality.
SIFT::CKeypoint* KeyWithDescriptor(int32_t id) {
  auto* k = new SIFT::CKeypoint(id, 10.5f, 20.25f, 0.5f, 2.0f, -1.0f);
  k->descriptor.assign(64, 0.125f);
  k->dimension = 64;
  return k;
}

TEST(Keypoint, ConstructorsFillIdScaleOrientationAndFlags) {
  SIFT::CKeypoint plain;
  EXPECT_EQ(plain.id, 0);
  EXPECT_EQ(plain.aux1, 1.0f);
  EXPECT_EQ(plain.aux2, 1.0f);
  EXPECT_EQ(plain.scale, 1.0f);
  EXPECT_EQ(plain.orientation, 0.0f);
  EXPECT_TRUE(plain.descriptor.empty());

  // After id, x and y come aux2, scale and orientation. The values all differ, so a swapped pair
  // of arguments would be noticed.
  SIFT::CKeypoint full(7, 1.0f, 2.0f, 3.0f, 4.0f, 0.5f);
  EXPECT_EQ(full.id, 7);
  EXPECT_EQ(full.aux2, 3.0f);
  EXPECT_EQ(full.scale, 4.0f);
  EXPECT_EQ(full.orientation, 0.5f);
  EXPECT_EQ(full.flags[0], 255);
  EXPECT_EQ(full.flags[1], 255);
  EXPECT_EQ(full.flags[2], 0);
}

TEST(Keypoint, DimensionComesFromTheFieldAndValuesFromTheDomainDefault) {
  std::unique_ptr<SIFT::CKeypoint> k(KeyWithDescriptor(1));
  const SIFT::IKDTreeDomain& domain = *k;
  EXPECT_EQ(domain.GetDimensionCount(), 64);
  // The result is -1 even for valid indices, although the descriptor holds 0.125 there. A -1
  // therefore does not mean the index is out of range.
  for (int32_t index : {-1, 0, 5, 63, 64}) EXPECT_EQ(domain.GetDimensionValue(index), -1.0f);
}

TEST(Keypoint, CloneIsAnIndependentDeepCopy) {
  std::unique_ptr<SIFT::CKeypoint> source(KeyWithDescriptor(3));
  // These fields are not constructor arguments, so a clone that only passed the constructor values
  // along would lose them.
  source->kltAge = 4;
  source->kltMark = 5;
  source->index = 6;
  source->aux3 = 0.75f;
  source->flags[2] = 9;
  std::unique_ptr<SIFT::CKeypoint> copy(source->Clone());
  EXPECT_EQ(copy->id, 3);
  EXPECT_EQ(copy->x, 10.5f);
  EXPECT_EQ(copy->kltAge, 4);
  EXPECT_EQ(copy->kltMark, 5);
  EXPECT_EQ(copy->index, 6);
  EXPECT_EQ(copy->aux3, 0.75f);
  EXPECT_EQ(copy->flags[2], 9);
  EXPECT_EQ(copy->descriptor, source->descriptor);
  copy->descriptor[0] = 42.0f;
  EXPECT_EQ(source->descriptor[0], 0.125f);
}

// Under the sanitizer build these also prove each keypoint is deleted exactly once.
TEST(SIFTMatchSet, CloneOwnsItsOwnDescriptorAndKeypoints) {
  // Deletes source and clone in both orders. If they shared a keypoint, the survivor would read
  // freed memory and then delete it a second time.
  for (bool delete_source_first : {true, false}) {
    auto* source = new SIFTMatchSet(nullptr);
    source->SetDescriptor(KeyWithDescriptor(1));
    // The track takes ownership of these raw pointers, so the test deletes only the tracks.
    source->keypoints = {KeyWithDescriptor(2), KeyWithDescriptor(3)};
    auto* copy = static_cast<SIFTMatchSet*>(source->Clone());
    ASSERT_NE(copy->GetDescriptor(), nullptr);
    EXPECT_NE(copy->GetDescriptor(), source->GetDescriptor());
    EXPECT_EQ(copy->GetDescriptorLength(), 64);
    ASSERT_EQ(copy->keypoints.size(), 2u);
    EXPECT_NE(copy->keypoints[0], source->keypoints[0]);
    EXPECT_EQ(copy->keypoints[1]->id, 3);
    if (delete_source_first) {
      delete source;
      EXPECT_EQ(copy->keypoints[0]->descriptor.size(), 64u);
      delete copy;
    } else {
      delete copy;
      EXPECT_EQ(source->keypoints[0]->descriptor.size(), 64u);
      delete source;
    }
  }
}

TEST(SIFTMatchSet, CloneWithoutDescriptorHasNone) {
  SIFTMatchSet source(nullptr);
  std::unique_ptr<MatchSet> copy(source.Clone());
  // A missing descriptor stays null in the clone; no empty keypoint takes its place.
  EXPECT_EQ(static_cast<SIFTMatchSet&>(*copy).GetDescriptor(), nullptr);
}

TEST(SIFTMatchSet, SetDescriptorReplacesAndOwns) {
  SIFTMatchSet t(nullptr);
  t.SetDescriptor(KeyWithDescriptor(1));
  SIFT::CKeypoint* second = KeyWithDescriptor(2);
  t.SetDescriptor(second);  // the first is deleted here
  EXPECT_EQ(t.GetDescriptor(), second);
  t.SetDescriptor(second);  // setting the same key again keeps it alive
  // Reads through the pointer, so a key freed by the repeated call would be used after deletion.
  EXPECT_EQ(t.GetDescriptor()->id, 2);
  t.SetDescriptor(nullptr);
  EXPECT_EQ(t.GetDescriptor(), nullptr);
}

TEST(SIFTMatchSet, AddFeatureObservationTakesTheFeaturePositionAsFloat) {
  auto model = ModelWithFrames(3);
  VideoFrame* frame = model->GetFrame(2);
  frame->AddFeature(FeaturePoint(0.1, 0.2));
  // Neither value fits a float exactly, so the stored position is a rounded one and the checks
  // below cast the same way. Using feature 1 also shows that the index is honoured, because
  // feature 0 lies elsewhere.
  frame->AddFeature(FeaturePoint(100.123456789, 50.987654321));
  SIFTMatchSet t(model.get());
  t.AddFeatureObservation(*frame, 1);
  const TrackObservation* r = t.GetObservation(0);
  // The frame number comes from the frame passed in; the caller gives only the feature index.
  EXPECT_EQ(r->frame, 2);
  EXPECT_EQ(r->feature_index, 1);
  EXPECT_EQ(r->x, static_cast<float>(100.123456789));
  EXPECT_EQ(r->y, static_cast<float>(50.987654321));
  EXPECT_EQ(r->flag, 0);
}

}  // namespace
