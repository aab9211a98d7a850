// KLTMatcher: its parameters and the two runs over a frame range (new tracks, existing tracks).
#include "tracking/klt_matcher.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "model/current_frame.h"
#include "model/image_helpers.h"
#include "model/picture.h"
#include "model/structure_motion.h"
#include "model/timing.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/klt_select.h"
#include "tracking/klt_track.h"
#include "tracking/run_pictures.h"

namespace {

// Largest distance of a tracked point from its epipolar line, pixels, and the confidence of the fit.
constexpr double kEpipolarDistancePx = 1.8;
constexpr double kEpipolarConfidence = 0.95;

// Working storage of one run, released when the run ends however it ends: the KLT context and
// feature list, the picture being read and the grey values of the previous and current frames.
struct KltRun {
  explicit KltRun(const KLTMatcher& matcher) : context(CreateKLTTrackingContext()) {
    context->mindist = matcher.min_distance;
    context->min_eigenvalue = matcher.min_eigenvalue;
    PrintKLTTrackingContext(context.get());
  }

  // Reads the frame's picture into `grey`; false, with a line naming it, when the run ends there.
  bool Load(const VideoFrame& frame, std::vector<unsigned char>& grey) {
    if (!pictures.Read(frame, picture)) return false;
    width = pictures.Width();
    height = pictures.Height();
    grey.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    ImageToGrayBuffer(picture, grey.data());
    return true;
  }

  tirn::KltContextPtr context;
  tirn::KltFeatureListPtr list;
  tirn::RunPictureReader pictures;
  tirn::Picture picture;
  std::vector<unsigned char> previous;
  std::vector<unsigned char> current;
  int width = 0;
  int height = 0;
};

// The object-mask filter chosen in the tracking settings: 1 keeps features inside a mask,
// 2 features outside all masks, anything else filters nothing.
void ApplyMaskFilter(int32_t frame, KLTFeatureList* list) {
  const FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
  const int32_t mode = manager ? manager->maskMode : 0;
  if (mode == 1) KLTMatcher::FilterByMasks(frame, list, true);
  if (mode == 2) KLTMatcher::FilterByMasks(frame, list, false);
}

bool ValidRange(const StructureMotion* model, int32_t first, int32_t last) {
  if (model && first >= 0 && first <= last && last < model->GetFrameCount()) return true;
  std::printf("Frame range %d -> %d is not inside the sequence: nothing tracked.\n", first, last);
  return false;
}

void ShowFrame(int32_t frame) { tirn::CurrentFrameService().SetCurrentFrame(frame); }

// Selects, tracks and stores the features of first..last. False when the run ended early.
bool TrackNewFeatures(const KLTMatcher& matcher, StructureMotion* model, int32_t first,
                      int32_t last) {
  KltRun run(matcher);
  run.list.reset(CreateKLTFeatureList(matcher.max_feature_count));
  KLTFeatureList* list = run.list.get();
  std::printf("Track frames %d -> %d\n", first, last);
  VideoFrame* start = model->GetFrame(first);
  if (!run.Load(*start, run.previous)) return false;
  model->tracking_report.frames_tracked = 1;
  SelectGoodFeatures(run.context.get(), run.previous.data(), run.width, run.height, list);
  ApplyMaskFilter(start->frame_number, list);
  StoreFeaturesInFrame(*start, *list);

  for (int32_t a = first + 1; a <= last; ++a) {
    if (!model->IsBusy()) {
      // A stop request: nothing of the run is kept.
      model->ClearFeatureTracks();
      model->tracking_report.frames_tracked = 0;
      return false;
    }
    VideoFrame* previous = model->GetFrame(a - 1);
    VideoFrame* frame = model->GetFrame(a);
    if (!run.Load(*frame, run.current)) return false;
    KLTTrackFeatures(run.context.get(), run.previous.data(), run.current.data(), run.width,
                     run.height, list);
    ApplyMaskFilter(frame->frame_number, list);
    RejectOutliersByFundamental(*previous, list, kEpipolarDistancePx, kEpipolarConfidence);
    ReplaceLostFeatures(run.context.get(), run.current.data(), run.width, run.height, list);
    LinkFeaturesToPrevious(*previous, *frame, *list);
    std::printf("Frame: %d->%d, %d feautures\n", a - 1, a, list->nFeatures);
    model->tracking_report.frames_tracked = a - first + 1;
    std::swap(run.previous, run.current);
    if (model->progress) model->progress->Step();
    ShowFrame(a);
  }
  return true;
}

// Carries the features of frame `first` and their tracks through the following frames.
bool ExtendExistingTracks(const KLTMatcher& matcher, StructureMotion* model, int32_t first,
                          int32_t last) {
  std::printf("Track frames %d -> %d\n", first, last);
  KltRun run(matcher);
  VideoFrame* start = model->GetFrame(first);
  if (!run.Load(*start, run.previous)) return false;
  run.list.reset(KLTMatcher::FeaturesFromFrame(start->features));
  KLTFeatureList* list = run.list.get();
  for (int32_t a = first + 1; a <= last; ++a) {
    VideoFrame* previous = model->GetFrame(a - 1);
    VideoFrame* frame = model->GetFrame(a);
    if (!run.Load(*frame, run.current)) return false;
    KLTTrackFeatures(run.context.get(), run.previous.data(), run.current.data(), run.width,
                     run.height, list);
    RejectOutliersByFundamental(*previous, list, kEpipolarDistancePx, kEpipolarConfidence);
    LinkFeaturesAndExtendTracks(*previous, *frame, *list);
    std::printf("Frame: %d->%d, %d feautures\n", a - 1, a, list->nFeatures);
    std::swap(run.previous, run.current);
    ShowFrame(a);
  }
  return true;
}

}  // namespace

void KLTMatcher::SetParameters(int32_t quality, int32_t max_count, int32_t min_dist, bool filter) {
  min_eigenvalue = (100 - quality) * 200 / 100 + 50;
  max_feature_count = max_count;
  min_distance = min_dist;
  filter_enabled = filter;
}

bool KLTMatcher::TrackFeatures(StructureMotion* model, int32_t first, int32_t last) {
  if (!ValidRange(model, first, last)) {
    if (model) model->tracking_report = tirn::TrackingRunReport{first, last, 0, true};
    return false;
  }
  model->tracking_report = tirn::TrackingRunReport{first, last, 0, false};
  const int32_t n = model->GetFrameCount();
  if (model->progress) {
    // One step per frame of the whole sequence; a one-frame sequence is done in one step.
    model->progress->SetStep(n > 1 ? 1.0 / (n - 1) : 1.0);
    model->progress->SetPos(0.0);
  }
  model->ClearFeatureTracks();
  const double started = tirn::WallClockSeconds();
  bool complete = false;
  try {
    complete = TrackNewFeatures(*this, model, first, last);
  } catch (const std::exception& e) {
    // The KLT library has reported the error itself; the run ends as a stop does.
    std::printf("Feature tracking failed: %s\n", e.what());
    model->ClearFeatureTracks();
    model->tracking_report.frames_tracked = 0;
  }
  model->tracking_report.ended_early = !complete;
  std::printf("Feature Matching: %f seconds\n", tirn::WallClockSeconds() - started);
  model->ApplyIntrinsicsToAllFrames();
  const bool linked = model->LinkTracks(true);
  return complete && linked;
}

bool KLTMatcher::TrackExistingFeatures(StructureMotion* model, int32_t first, int32_t last) {
  if (!ValidRange(model, first, last)) return false;
  try {
    return ExtendExistingTracks(*this, model, first, last);
  } catch (const std::exception& e) {
    std::printf("Feature tracking failed: %s\n", e.what());
    return false;
  }
}
