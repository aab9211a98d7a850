// The KLT sequence tracker on rendered sequences: slots, links, accuracy against the true
// projections, stop, unusable pictures and progress; and its per-frame steps on small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image/picture.h"
#include "model/current_frame.h"
#include "model/match_set.h"
#include "model/object_masks.h"
#include "model/track_progress.h"
#include "support/capture_output.h"
#include "support/stopping_frame_sink.h"
#include "support/temp_folder.h"
#include "tests/tracking/rendered_sequences.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/worker_threads.h"

namespace {

using tirn::kit::MeasureTrackAccuracy;
using tirn::kit::TrackReference::kFirstObservation;
using tirn::kit::TrackReference::kPreviousObservation;
using tracking_test::ModelShowing;
using tracking_test::Rendered;
using tracking_test::TrackedFeatures;

using tirn::test::CaptureStdout;

// The tracker with the settings the tracking manager gives it by default.
KLTMatcher DefaultTracker() {
  KLTMatcher klt;
  klt.SetParameters(70, 1000, 9, true);
  return klt;
}

// Runs the model's tracking stage with the given tracker and returns what it printed.
std::string Track(CameraMotion& model, KLTMatcher& klt, int32_t first = -1, int32_t last = -1) {
  model.tracker = &klt;
  return CaptureStdout([&] { model.TrackFeatures(first, last); });
}

// Slot i of every frame is linked only to slot i of its neighbours, both ways.
void ExpectSlotLinks(const CameraMotion& model, int32_t first, int32_t last) {
  int32_t links = 0;
  for (int32_t f = first; f < last; ++f) {
    const auto& here = model.GetFrame(f)->features;
    const auto& next = model.GetFrame(f + 1)->features;
    ASSERT_EQ(here.size(), next.size());
    for (int32_t i = 0; i < static_cast<int32_t>(here.size()); ++i) {
      ASSERT_TRUE(here[i].next == -1 || here[i].next == i) << "frame " << f << " slot " << i;
      ASSERT_TRUE(next[i].previous == -1 || next[i].previous == i);
      ASSERT_EQ(here[i].next == i, next[i].previous == i) << "frame " << f << " slot " << i;
      links += here[i].next == i;
    }
  }
  EXPECT_GT(links, 500 * (last - first));
}

class KltOnRenderedSequence : public testing::TestWithParam<const char*> {};

TEST_P(KltOnRenderedSequence, FillsEverySlotLinksSlotsAndFollowsTheTrueProjections) {
  const auto& rendered = Rendered(GetParam());
  auto model = ModelShowing(rendered.files);
  KLTMatcher klt = DefaultTracker();
  const std::string printed = Track(*model, klt);

  EXPECT_EQ(model->GetStatus(), 0x11);
  EXPECT_NE(printed.find("Track frames 0 -> 11\n"), std::string::npos);
  EXPECT_NE(printed.find("Frame: 10->11, 1000 feautures\n"), std::string::npos);
  EXPECT_NE(printed.find("Feature Matching: "), std::string::npos);
  for (VideoFrame* f : model->frames) EXPECT_EQ(f->features.size(), 1000u);
  ExpectSlotLinks(*model, 0, 11);

  // Every chain became a track, selected by the model's minimum length.
  ASSERT_FALSE(model->linker->all_tracks.empty());
  EXPECT_FALSE(model->linker->selected_tracks.empty());
  for (const MatchSet* t : model->linker->selected_tracks) EXPECT_GE(t->GetObservationCount(), 5);

  // Each tracking step against the true motion of the point under the previous position; the
  // drift along whole tracks is printed for information.
  const auto tracked = TrackedFeatures(*model);
  const auto& truth = rendered.sequence;
  const auto step = MeasureTrackAccuracy(truth.scene, truth.cameras, tracked, kPreviousObservation);
  const auto drift = MeasureTrackAccuracy(truth.scene, truth.cameras, tracked, kFirstObservation);
  std::printf("%s: %d tracks, %d steps compared (%d hidden): median %.4f px, 95%% %.4f px; "
              "drift from the first observation: median %.4f px, 95%% %.4f px\n",
              GetParam(), step.tracks, step.compared, step.hidden, step.median_px, step.p95_px,
              drift.median_px, drift.p95_px);
  EXPECT_GT(step.compared, 5000);
  EXPECT_LT(step.median_px, 0.1);
  EXPECT_LT(step.p95_px, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Sequences, KltOnRenderedSequence, testing::Values("truck", "orbit"));

TEST(KltMatcher, FeaturesMovingAFractionOfAPixelPerFrameDoNotDriftAlongTheirTracks) {
  // An iteration that stops at the first short step leaves up to that step's length behind in
  // every frame; at a fraction of a pixel per frame that lag piles up along a track.
  const auto& rendered = Rendered("creep");
  auto model = ModelShowing(rendered.files);
  KLTMatcher klt = DefaultTracker();
  Track(*model, klt);
  const auto& truth = rendered.sequence;
  const auto drift = MeasureTrackAccuracy(truth.scene, truth.cameras, TrackedFeatures(*model),
                                          kFirstObservation);
  EXPECT_GT(drift.compared, 5000);
  EXPECT_LT(drift.median_px, 0.15);
  EXPECT_LT(drift.p95_px, 0.5);
}

TEST(KltMatcher, PipelineStagesKeepTheStatusWordAndEndWithKeyFrames) {
  const auto& rendered = Rendered("orbit");
  auto model = ModelShowing(rendered.files, 7);  // half window 3
  KLTMatcher klt = DefaultTracker();
  model->SetStatus(0x111);  // tracked and solved before
  model->linked_key_frames = {0, 5};
  Track(*model, klt);
  EXPECT_EQ(model->GetStatus(), 0x111);
  std::string printed;
  bool selected = false;
  printed = CaptureStdout([&] { selected = model->SelectTracks() && model->SelectKeyFrames(); });
  EXPECT_TRUE(selected);
  EXPECT_EQ(model->GetStatus(), 0x111);  // selection stages leave the status word alone
  // About 1000 long tracks: every interval of the half window is accepted as proposed.
  EXPECT_EQ(model->linked_key_frames, (std::vector<int32_t>{0, 3, 6, 9, 11}));
  EXPECT_EQ(model->solve_key_frames, model->linked_key_frames);
  EXPECT_EQ(printed.find("add tracks between"), std::string::npos) << printed;
}

TEST(KltMatcher, StopEmptiesEveryFrameAndTheStageStillEnds) {
  const auto& rendered = Rendered("truck");
  auto model = ModelShowing(rendered.files);
  tirn::test::StoppingFrameSink sink(model.get(), 4);
  sink.SetFrameCount(model->GetFrameCount());
  tirn::SetCurrentFrameService(&sink);
  KLTMatcher klt = DefaultTracker();
  model->SetStatus(0x1102);
  const std::string printed = Track(*model, klt);
  tirn::SetCurrentFrameService(nullptr);

  EXPECT_EQ(sink.History(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(printed.find("Frame: 4->5"), std::string::npos);
  EXPECT_NE(printed.find("Feature Matching: "), std::string::npos);
  for (VideoFrame* f : model->frames) EXPECT_TRUE(f->features.empty());
  EXPECT_TRUE(model->linker->all_tracks.empty());
  EXPECT_TRUE(model->linker->selected_tracks.empty());
  EXPECT_EQ(model->GetStatus(), 0x1111);
}

TEST(KltMatcher, UnusablePictureEndsTheRunKeepingTheFramesDone) {
  const auto& rendered = Rendered("truck");
  tirn::kit::TempFolder folder("tirn-klt-bad");
  const std::string small = (folder.path() / "small.png").string();
  ASSERT_TRUE(tirn::Picture(320, 180).Save(small));
  const std::string missing = (folder.path() / "missing0005.png").string();
  struct Case {
    std::string file, message;
  };
  const Case cases[] = {{missing, "Cannot read the picture of frame 5 (" + missing + ")"},
                        {small, "The picture of frame 5 (" + small + ") is 320x180, not 640x360"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> files = rendered.files;
    files[5] = c.file;
    auto model = ModelShowing(files);
    KLTMatcher klt = DefaultTracker();
    model->SetRunning();  // as the model's tracking stage does before it calls the tracker
    bool complete = true;
    const std::string printed = CaptureStdout([&] { complete = klt.TrackFeatures(model.get(), 0, 11); });
    EXPECT_FALSE(complete);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    for (int32_t f = 0; f < 12; ++f) EXPECT_EQ(model->GetFrame(f)->features.size(), f < 5 ? 1000u : 0u);
    ExpectSlotLinks(*model, 0, 4);
    for (const FeaturePoint& p : model->GetFrame(4)->features) EXPECT_EQ(p.next, -1);
    EXPECT_FALSE(model->linker->all_tracks.empty());  // the frames done are still linked
  }
  // Without a first picture nothing is tracked.
  std::vector<std::string> files = rendered.files;
  files[0] = missing;
  auto model = ModelShowing(files);
  KLTMatcher klt = DefaultTracker();
  model->SetRunning();
  const std::string printed = CaptureStdout([&] { EXPECT_FALSE(klt.TrackFeatures(model.get(), 0, 3)); });
  EXPECT_NE(printed.find("Cannot read the picture of frame 0"), std::string::npos);
  for (VideoFrame* f : model->frames) EXPECT_TRUE(f->features.empty());
}

TEST(KltMatcher, OneFrameRangeSelectsAndStoresWithoutLinks) {
  const auto& rendered = Rendered("orbit");
  auto model = ModelShowing({rendered.files[3]});
  tirn::RecordingProgressBar bar;
  model->progress->Attach(&bar);
  KLTMatcher klt = DefaultTracker();
  Track(*model, klt);
  model->progress->Detach();
  // One frame: one step of 1, not a division by zero.
  EXPECT_EQ(bar.Positions(), std::vector<int32_t>{0});
  model->progress->Attach(&bar);
  EXPECT_EQ(bar.StepSize(), 100);
  model->progress->Detach();
  ASSERT_EQ(model->GetFrame(0)->features.size(), 1000u);
  int32_t placed = 0;
  for (const FeaturePoint& p : model->GetFrame(0)->features) {
    EXPECT_EQ(p.previous, -1);
    EXPECT_EQ(p.next, -1);
    EXPECT_EQ(p.track, nullptr);
    placed += p.x >= 0;
  }
  EXPECT_GT(placed, 500);
  EXPECT_TRUE(model->linker->all_tracks.empty());
}

TEST(KltMatcher, ProgressStepsOncePerFrameOfTheRangeOverTheWholeSequence) {
  const auto& rendered = Rendered("truck");
  auto model = ModelShowing(rendered.files);
  tirn::RecordingProgressBar bar;
  model->progress->Attach(&bar);
  KLTMatcher klt = DefaultTracker();
  Track(*model, klt, 2, 6);
  model->progress->Detach();
  // Step 1/11 of the whole sequence, four frames tracked after frame 2.
  EXPECT_EQ(bar.Positions(), (std::vector<int32_t>{0, 9, 18, 27, 36}));
  EXPECT_TRUE(model->GetFrame(1)->features.empty());
  EXPECT_EQ(model->GetFrame(6)->features.size(), 1000u);
  EXPECT_TRUE(model->GetFrame(7)->features.empty());
}

TEST(KltMatcher, RangesOutsideTheSequenceAreRefusedThroughTheModel) {
  // The model hands over every range that is not negative; the tracker indexes frames first..last
  // directly, so it must refuse these itself.
  const auto& rendered = Rendered("truck");
  for (const auto& [first, last] : {std::pair{5, 40}, std::pair{6, 2}, std::pair{12, 12}}) {
    SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
    auto model = ModelShowing(rendered.files);
    KLTMatcher klt = DefaultTracker();
    const std::string printed = Track(*model, klt, first, last);
    EXPECT_NE(printed.find("is not inside the sequence: nothing tracked"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Track frames"), std::string::npos);
    for (VideoFrame* f : model->frames) EXPECT_TRUE(f->features.empty());
    EXPECT_EQ(model->GetStatus() & 0xff, 0x11);
  }
}

TEST(KltMatcher, LibraryFailureCleansUpAndReportsFailure) {
  const auto& rendered = Rendered("truck");
  auto model = ModelShowing(rendered.files);
  KLTMatcher klt;
  klt.SetParameters(70, -3, 9, true);  // the library refuses a negative feature count
  testing::internal::CaptureStderr();
  bool complete = true;
  const std::string printed = CaptureStdout([&] { complete = klt.TrackFeatures(model.get(), 0, 3); });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(complete);
  EXPECT_NE(errors.find("KLT Error: "), std::string::npos);
  EXPECT_NE(printed.find("Feature tracking failed: "), std::string::npos);
  EXPECT_NE(printed.find("Feature Matching: "), std::string::npos);
  for (VideoFrame* f : model->frames) EXPECT_TRUE(f->features.empty());
}

TEST(KltMatcher, ExistingTracksAreCarriedThroughLaterFrames) {
  const auto& rendered = Rendered("orbit");
  auto model = ModelShowing(rendered.files);
  KLTMatcher klt = DefaultTracker();
  Track(*model, klt, 0, 4);  // tracks end at frame 4; frames 5.. are empty

  KLTMatcher fresh;  // needs no parameters of its own
  fresh.SetParameters(70, 1000, 9, true);
  CaptureStdout([&] { EXPECT_TRUE(fresh.TrackExistingFeatures(model.get(), 4, 8)); });
  const auto& frame4 = model->GetFrame(4)->features;
  int32_t extended = 0;
  for (int32_t f = 5; f <= 8; ++f) {
    const auto& features = model->GetFrame(f)->features;
    ASSERT_EQ(features.size(), frame4.size());
    for (int32_t i = 0; i < static_cast<int32_t>(features.size()); ++i) {
      if (features[i].previous != i) continue;
      EXPECT_EQ(features[i].track, frame4[i].track);
      if (!features[i].track) continue;
      const TrackObservation* last = features[i].track->FindObservation(f);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->feature_index, i);
      extended += f == 8;
    }
  }
  EXPECT_GT(extended, 300);
  // A lost slot stays lost: nothing is refilled.
  for (const FeaturePoint& p : model->GetFrame(8)->features) {
    if (p.previous == -1) {
      EXPECT_EQ(p.track, nullptr);
    }
  }
  const auto accuracy = MeasureTrackAccuracy(rendered.sequence.scene, rendered.sequence.cameras,
                                             TrackedFeatures(*model), kPreviousObservation);
  EXPECT_LT(accuracy.median_px, 0.1);
}

TEST(KltMatcher, SetParametersMapsQualityToTheMinimumEigenvalue) {
  const std::pair<int32_t, int32_t> cases[] = {{70, 110}, {0, 250}, {100, 50}, {125, 0}, {-5, 260}};
  for (const auto& [quality, eigenvalue] : cases) {
    KLTMatcher klt;
    klt.SetParameters(quality, 400, 7, false);
    EXPECT_EQ(klt.min_eigenvalue, eigenvalue) << quality;
    EXPECT_EQ(klt.max_feature_count, 400);
    EXPECT_EQ(klt.min_distance, 7);
    EXPECT_FALSE(klt.filter_enabled);
  }
}

// A list of slots at the given positions and values.
tirn::KltFeatureListPtr Slots(const std::vector<std::tuple<float, float, int32_t>>& slots) {
  tirn::KltFeatureListPtr list(CreateKLTFeatureList(static_cast<int>(slots.size())));
  for (size_t i = 0; i < slots.size(); ++i) {
    tirn::ResetKltFeature(list->features[i], std::get<2>(slots[i]));
    list->features[i]->x = std::get<0>(slots[i]);
    list->features[i]->y = std::get<1>(slots[i]);
  }
  return list;
}

std::vector<int32_t> Values(const KLTFeatureList& list) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.nFeatures; ++i) out.push_back(list.features[i]->val);
  return out;
}

TEST(KltMatcher, LinkingWritesSlotIIntoElementIWithLinksByStatus) {
  auto model = ModelShowing({"a.png", "b.png"});
  VideoFrame& p = *model->GetFrame(0);
  VideoFrame& c = *model->GetFrame(1);
  auto before = Slots({{1, 1, 50}, {2, 2, 50}, {3, 3, 50}, {4, 4, 50}});
  StoreFeaturesInFrame(p, *before);
  for (FeaturePoint& f : p.features) f.next = 9;  // stale links the step must overwrite or keep
  auto after = Slots({{1.5f, 1.25f, 0}, {20, 20, 60}, {-1, -1, -1}, {4, 4.5f, -5}});
  LinkFeaturesToPrevious(p, c, *after);
  ASSERT_EQ(c.features.size(), 4u);
  EXPECT_EQ(c.features[0].x, 1.5);
  EXPECT_EQ(c.features[0].y, 1.25);
  EXPECT_EQ(c.features[2].x, -1.0);  // lost slots still record the list's position
  const int32_t want_previous[] = {0, -1, -1, -1};
  const int32_t want_next_in_p[] = {0, -1, 9, 9};  // lost slots write no link
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.features[i].previous, want_previous[i]) << i;
    EXPECT_EQ(c.features[i].next, -1) << i;
    EXPECT_EQ(p.features[i].next, want_next_in_p[i]) << i;
  }
}

TEST(KltMatcher, ExtendingTracksJoinsTrackedSlotsAndOnlyLinksTracklessOnes) {
  auto model = ModelShowing({"a.png", "b.png"});
  VideoFrame& p = *model->GetFrame(0);
  VideoFrame& c = *model->GetFrame(1);
  StoreFeaturesInFrame(p, *Slots({{1, 1, 50}, {2, 2, 50}, {3, 3, 50}}));
  auto* track = new SIFTMatchSet(model.get());
  model->linker->all_tracks.push_back(track);
  track->AddFeatureObservation(p, 0);
  p.features[0].track = track;
  LinkFeaturesAndExtendTracks(p, c, *Slots({{1.5f, 1, 0}, {2.5f, 2, 0}, {3, 3, -1}}));
  EXPECT_EQ(c.features[0].track, track);
  ASSERT_EQ(track->GetObservationCount(), 2);
  EXPECT_EQ(track->GetObservation(1)->frame, 1);
  EXPECT_EQ(track->GetObservation(1)->feature_index, 0);
  EXPECT_FLOAT_EQ(track->GetObservation(1)->x, 1.5f);
  EXPECT_EQ(c.features[1].track, nullptr);  // its predecessor had no track: linked only
  EXPECT_EQ(c.features[1].previous, 1);
  EXPECT_EQ(p.features[1].next, 1);
  EXPECT_EQ(c.features[2].track, nullptr);
}

TEST(KltMatcher, FeaturesFromFrameMakesOneFreshSlotPerElement) {
  std::vector<FeaturePoint> features = {FeaturePoint(3.25, 4.5), FeaturePoint(-1, 7)};
  tirn::KltFeatureListPtr list(KLTMatcher::FeaturesFromFrame(features));
  ASSERT_EQ(list->nFeatures, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const KLTFeature* f = list->features[i];
    EXPECT_EQ(f->x, static_cast<float>(features[i].x));
    EXPECT_EQ(f->y, static_cast<float>(features[i].y));
    EXPECT_EQ(f->val, 100);
    EXPECT_EQ(f->pred_x, -1.0f);
    EXPECT_EQ(f->pred_y, -1.0f);
    EXPECT_EQ(f->patch_img, nullptr);
    EXPECT_EQ(f->warp_xx, 1.0f);
    EXPECT_EQ(f->warp_xy, 0.0f);
    EXPECT_EQ(f->warp_yx, 0.0f);
    EXPECT_EQ(f->warp_yy, 1.0f);
  }
}

// Installs masks for one test and removes them afterwards.
struct MaskScope {
  explicit MaskScope(std::vector<InteractionToolsNS::CObjectMask*> masks) {
    tirn::ObjectMaskManager().masks = std::move(masks);
  }
  ~MaskScope() {
    for (auto* m : tirn::ObjectMaskManager().masks) delete m;
    tirn::ObjectMaskManager().masks.clear();
  }
};

InteractionToolsNS::CObjectMask* RectMaskAt(int32_t frame, int32_t l, int32_t t, int32_t r, int32_t b) {
  auto* mask = new InteractionToolsNS::CObjectMask(frame + 1);
  mask->shapes[frame] = new InteractionToolsNS::CRectShape(l, t, r, b);
  return mask;
}

TEST(KltMatcher, MaskFilterKeepsInsideOrOutsideByRoundedPosition) {
  // Slots: inside (10.4 rounds to 10), outside (10.5 rounds to 11), inside the second mask,
  // already lost inside.
  const std::vector<std::tuple<float, float, int32_t>> slots = {
      {10.4f, 5, 0}, {10.5f, 5, 0}, {30, 30, 7}, {5, 5, -3}};
  struct Case {
    const char* name;
    bool keep_inside;
    int32_t frame;
    std::vector<int32_t> values;
  };
  const Case cases[] = {
      {"inside", true, 2, {0, -1, 7, -3}},
      {"outside", false, 2, {-1, 0, -1, -3}},
      {"frame without shapes", true, 1, {-1, -1, -1, -3}},
      {"frame past the masks", false, 9, {0, 0, 7, -3}},
  };
  MaskScope masks({RectMaskAt(2, 0, 0, 10, 10), RectMaskAt(2, 25, 25, 35, 35)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = Slots(slots);
    KLTMatcher::FilterByMasks(c.frame, list.get(), c.keep_inside);
    EXPECT_EQ(Values(*list), c.values);
  }
}

TEST(KltMatcher, WithoutMasksTheFilterChangesNothing) {
  auto list = Slots({{10, 5, 0}, {50, 5, 3}});
  KLTMatcher::FilterByMasks(0, list.get(), true);
  EXPECT_EQ(Values(*list), (std::vector<int32_t>{0, 3}));
}

// What a run leaves: every frame's automatic features with their links and tracks (as indices
// into the linker's tracks), and what it printed without the line that times it.
struct KltRunRecord {
  std::string printed;
  std::vector<std::tuple<double, double, int32_t, int32_t, int64_t>> features;
  size_t tracks = 0;

  bool operator==(const KltRunRecord&) const = default;
};

KltRunRecord RecordOf(const CameraMotion& model, std::string printed) {
  KltRunRecord r;
  const size_t timing = printed.find("Feature Matching: ");
  if (timing != std::string::npos) printed.erase(timing, printed.find('\n', timing) - timing);
  // The first model of the process prints the keypoint settings once.
  const size_t settings = printed.find("\nParameters of CSiftFeaturePoint:");
  const std::string settings_end = "End of CSiftFeaturePoint.\n\n";
  if (settings != std::string::npos)
    printed.erase(settings, printed.find(settings_end, settings) + settings_end.size() - settings);
  r.printed = std::move(printed);
  const auto& tracks = model.linker->all_tracks;
  r.tracks = tracks.size();
  for (const VideoFrame* f : model.frames) {
    for (const FeaturePoint& p : f->features) {
      const auto at = std::find(tracks.begin(), tracks.end(), p.track);
      r.features.emplace_back(p.x, p.y, p.previous, p.next,
                              p.track == nullptr ? -1 : at - tracks.begin());
    }
  }
  return r;
}

TEST(KltMatcher, RunsOnSeveralThreadsEqualTheOneThreadRun) {
  const auto& rendered = Rendered("orbit");
  const std::vector<std::string> files(rendered.files.begin(), rendered.files.begin() + 9);
  auto run = [&](int32_t threads) {
    tirn::SetTrackingThreads(threads);
    auto model = ModelShowing(files);
    KLTMatcher klt = DefaultTracker();
    std::string printed = Track(*model, klt, 0, 4);
    KLTMatcher extend = DefaultTracker();
    printed += CaptureStdout([&] { EXPECT_TRUE(extend.TrackExistingFeatures(model.get(), 4, 8)); });
    return RecordOf(*model, printed);
  };
  const KltRunRecord serial = run(1);
  const KltRunRecord threaded = run(3);
  tirn::SetTrackingThreads(0);
  EXPECT_GT(serial.tracks, 500u);
  EXPECT_EQ(serial.features.size(), 9u * 1000u);
  EXPECT_EQ(threaded.printed, serial.printed);
  EXPECT_EQ(threaded.tracks, serial.tracks);
  ASSERT_EQ(threaded.features.size(), serial.features.size());
  for (size_t i = 0; i < serial.features.size(); ++i)
    ASSERT_TRUE(threaded.features[i] == serial.features[i]) << "feature " << i;
}

// Every frame of a run longer than the frames in flight goes through buffers a frame before it
// used (picture, grey values, pyramids): whatever number of workers decodes ahead, the tracks
// are those of the run that reads each picture when it needs it.
TEST(KltMatcher, FramesDecodedAheadIntoReusedBuffersGiveTheSequentialRunsTracks) {
  const auto& rendered = Rendered("creep");
  auto run = [&](int32_t threads) {
    tirn::SetTrackingThreads(threads);
    auto model = ModelShowing(rendered.files);
    KLTMatcher klt = DefaultTracker();
    return RecordOf(*model, Track(*model, klt));
  };
  const KltRunRecord sequential = run(1);
  EXPECT_EQ(sequential.features.size(), rendered.files.size() * 1000u);
  for (int32_t threads : {2, 6}) {
    SCOPED_TRACE(threads);
    const KltRunRecord ahead = run(threads);
    EXPECT_EQ(ahead.printed, sequential.printed);
    EXPECT_EQ(ahead.tracks, sequential.tracks);
    ASSERT_EQ(ahead.features.size(), sequential.features.size());
    for (size_t i = 0; i < sequential.features.size(); ++i)
      ASSERT_TRUE(ahead.features[i] == sequential.features[i]) << "feature " << i;
  }
  tirn::SetTrackingThreads(0);
}

// A picture missing in the middle of a run is reported for its own frame even when the workers
// have already read the pictures after it, and the run ends there with the frames before it
// linked, whatever the number of threads.
TEST(KltMatcher, AMissingPictureDecodedAheadIsReportedForItsFrameAndEndsTheRun) {
  const auto& rendered = Rendered("creep");
  tirn::kit::TempFolder folder("tirn-klt-ahead");
  const std::string missing = (folder.path() / "frame0013.png").string();
  std::vector<std::string> files = rendered.files;
  files[13] = missing;
  for (int32_t threads : {1, 2, 6}) {
    SCOPED_TRACE(threads);
    tirn::SetTrackingThreads(threads);
    auto model = ModelShowing(files);
    KLTMatcher klt = DefaultTracker();
    model->SetRunning();
    bool complete = true;
    const std::string printed = CaptureStdout([&] { complete = klt.TrackFeatures(model.get(), 0, 23); });
    EXPECT_FALSE(complete);
    EXPECT_NE(printed.find("Cannot read the picture of frame 13 (" + missing + ")"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Cannot read"), printed.rfind("Cannot read"));  // one report only
    EXPECT_EQ(printed.find("Frame: 12->13"), std::string::npos);
    EXPECT_NE(printed.find("Frame: 11->12"), std::string::npos);
    EXPECT_EQ(model->tracking_report.frames_tracked, 13);
    for (int32_t f = 0; f < 24; ++f) EXPECT_EQ(model->GetFrame(f)->features.size(), f < 13 ? 1000u : 0u);
    ExpectSlotLinks(*model, 0, 12);
  }
  tirn::SetTrackingThreads(0);
}

}  // namespace
