// A trial model: copies of a few frames and their tracks that can be changed on their own, and
// the solution written back.
#include "solve/trial_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/solve_bench.h"

namespace {

std::unique_ptr<CameraMotion> OrbitModel() {
  tirn::kit::SolveBenchOptions options;
  options.preset = "orbit";
  options.frames = 12;
  options.noise_px = 0.3;
  tirn::kit::SolveBenchScene scene;
  std::string error;
  EXPECT_TRUE(tirn::kit::BuildSolveBenchScene(options, tirn::kit::ModelOptions(), &scene, &error))
      << error;
  return std::move(scene.model);
}

TEST(TrialModel, CopiesTheListedFramesAndTheirTracksAndLeavesTheSourceAlone) {
  std::unique_ptr<CameraMotion> source = OrbitModel();
  ASSERT_TRUE(source && source->linker);
  ASSERT_GT(source->linker->selected_tracks.size(), 10u);
  // Some tracks with points, so that what is copied and written back is not all defaults.
  int32_t n = 0;
  for (MatchSet* track : source->linker->all_tracks) {
    track->SetPoint({0.1 * n, 0.2, 5.0 + n}, n % 2 == 0 ? 1 : 2);
    ++n;
  }
  source->fx = 700.0;
  const std::vector<int32_t> listed = {0, 4, 9};
  tirn::TrialModel trial(*source, listed);

  ASSERT_EQ(trial.frames.size(), source->frames.size());
  std::set<const MatchSet*> own(trial.linker->all_tracks.begin(), trial.linker->all_tracks.end());
  own.insert(trial.manual_tracks.begin(), trial.manual_tracks.end());
  for (size_t f = 0; f < source->frames.size(); ++f) {
    const VideoFrame& from = *source->frames[f];
    const VideoFrame& copy = *trial.frames[f];
    EXPECT_EQ(copy.K, from.K);
    EXPECT_EQ(copy.frame_number, from.frame_number);
    const bool is_listed = f == 0 || f == 4 || f == 9;
    ASSERT_EQ(copy.features.size(), is_listed ? from.features.size() : 0u) << f;
    for (size_t i = 0; i < copy.features.size(); ++i) {
      const MatchSet* original = from.features[i].track;
      const MatchSet* copied = copy.features[i].track;
      ASSERT_EQ(copied == nullptr, original == nullptr);
      if (!copied) continue;
      // The copy is the trial's own, with the same point and the same features in listed frames.
      EXPECT_TRUE(own.count(copied)) << f << " " << i;
      EXPECT_EQ(copied->GetPoint(), original->GetPoint());
      EXPECT_EQ(copied->status, original->status);
      for (int32_t k : listed) EXPECT_EQ(copied->GetFeatureIndex(k), original->GetFeatureIndex(k));
      EXPECT_EQ(copied->CountObservedFrames({1, 2, 3}), 0);
    }
  }
  // Selection order is kept among the copied tracks.
  std::vector<int32_t> source_order, trial_order;
  for (const MatchSet* track : trial.linker->selected_tracks) trial_order.push_back(track->index);
  std::set<int32_t> copied_indices(trial_order.begin(), trial_order.end());
  for (const MatchSet* track : source->linker->selected_tracks) {
    if (copied_indices.count(track->index)) source_order.push_back(track->index);
  }
  EXPECT_EQ(trial_order, source_order);

  // Changing the trial leaves the source as it was; writing back carries the solution over.
  MatchSet* seen = source->frames[4]->features[0].track;
  ASSERT_NE(seen, nullptr);
  const Eigen::Vector3d seen_point = seen->GetPoint();
  const int32_t seen_status = seen->status;
  trial.frames[4]->features[0].track->SetPoint({1.0, 2.0, 3.0}, 3);
  trial.frames[4]->pose(0, 3) = 0.5;
  trial.frames[7]->K(0, 0) = 650.0;
  trial.fx = 650.0;
  EXPECT_EQ(seen->GetPoint(), seen_point);
  EXPECT_EQ(seen->status, seen_status);
  EXPECT_EQ(source->frames[4]->pose(0, 3), 0.0);
  EXPECT_EQ(source->fx, 700.0);
  const MatchSet* unseen = nullptr;
  for (const MatchSet* track : source->linker->all_tracks) {
    if (track->CountObservedFrames(listed) == 0) unseen = track;
  }
  const Eigen::Vector3d unseen_point = unseen ? unseen->GetPoint() : Eigen::Vector3d::Zero();

  trial.WriteSolutionTo(source.get());
  EXPECT_EQ(seen->GetPoint(), Eigen::Vector3d(1.0, 2.0, 3.0));
  EXPECT_EQ(seen->status, 3);
  EXPECT_EQ(source->frames[4]->pose(0, 3), 0.5);
  EXPECT_EQ(source->frames[7]->K(0, 0), 650.0);
  EXPECT_EQ(source->fx, 650.0);
  if (unseen) EXPECT_EQ(unseen->GetPoint(), unseen_point);
}

}  // namespace
