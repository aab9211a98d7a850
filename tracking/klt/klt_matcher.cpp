// KLTMatcher: its parameters and the two runs over a frame range (new tracks, existing tracks).
#include "tracking/klt/klt_matcher.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/timing.h"
#include "image/image_helpers.h"
#include "image/picture.h"
#include "model/current_frame.h"
#include "model/structure_motion.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/klt/klt_select.h"
#include "tracking/klt/klt_track.h"
#include "tracking/klt/klt_track_ahead.h"
#include "tracking/run_pictures.h"
#include "tracking/worker_threads.h"

namespace {

// Largest distance of a tracked point from its epipolar line, pixels, and the confidence of the fit.
constexpr double kEpipolarDistancePx = 1.8;
constexpr double kEpipolarConfidence = 0.95;

// Working storage of one run, released when the run ends however it ends: the KLT context, the
// feature list and the reader that checks each frame's picture.
struct KltRun {
  explicit KltRun(const KLTMatcher& matcher)
      : context(CreateKLTTrackingContext()), anchors(matcher.anchor_settings) {
    context->mindist = matcher.min_distance;
    context->min_eigenvalue = matcher.min_eigenvalue;
    // Each frame is tracked from the previous one, so whatever an iteration leaves of a frame's
    // motion stays in the track. The iteration stops after its first step shorter than the
    // threshold and leaves roughly a tenth of that step behind, always on the side the feature
    // came from: the lag adds up over a track's life. At the library's 0.1 px a slow camera
    // drifted its features by pixels over a hundred frames; at 0.01 px tracks living several
    // hundred frames of a long shot still drifted by half a pixel and turned the solved cameras
    // by a few tenths of a degree. The tighter stop costs about one more step per level.
    context->min_displacement = KLTMatcher::kTrackingMinDisplacementPx;
    PrintKLTTrackingContext(context.get());
  }

  tirn::KltContextPtr context;
  tirn::KltFeatureListPtr list;
  tirn::RunPictureReader pictures;
  tirn::KltAnchorWindows anchors;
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

// One frame of a run as a worker prepares it: the picture as read, its grey values and, when
// the context allows sharing them, the pyramids that tracking and selection use. The buffers of
// a frame the tracking thread is done with serve a later frame: a 1280x720 frame is 11 MB of
// them, and fresh ones cost every frame a clearing and a page fault per 4 KiB.
struct KltFrameInput {
  tirn::Picture picture;
  bool loaded = false;
  std::string failure;  // why a picture that was read could not be prepared
  std::vector<unsigned char> grey;
  tirn::KltImagePyramids pyramids;
  tirn::KltImagePtr smoothed;  // the smoothed picture, when the pyramids are not shared
  // Made with the pyramids, when they are shared: the refill of lost features sums the windows
  // only of the points whose bound reaches its cut-off.
  tirn::KltTrackabilityBounds bounds;
};

// Threads that read, convert and build the pyramids of the frames ahead of the tracking thread.
// With the features of a frame pair followed on the shared pool, preparing a frame (decoding,
// grey values, pyramids) takes a worker longer than tracking it takes the tracking thread: two
// workers left it waiting, four keep it fed.
constexpr int32_t kMaxKltFrameWorkers = 4;

// The frames first..last of a run, read, converted to grey and made into pyramids by workers
// ahead of the tracking thread, and the tracking and selection steps on them.
//
// Each frame's smoothed image, gradients and pyramids are built once and serve both frame pairs
// the frame belongs to and the selection on it. They are what tracking and selection would
// compute from the frame's bytes: with the context's sigmas far enough apart every kernel
// request builds the kernels of exactly its sigma (the context was just created, which leaves
// the cache on one of them), so the workers use those kernels without the cache. Where the
// context does not allow this, the steps run on the grey values as before.
class KltFrameFeed {
 public:
  KltFrameFeed(const StructureMotion& model, int32_t first, int32_t last, KltRun& run)
      : run_(run),
        share_(tirn::KltPyramidsShareable(run.context.get())),
        recipe_(share_ ? tirn::KltPyramidRecipeOf(run.context.get()) : tirn::KltPyramidRecipe{}),
        smooth_(SmoothingKernel(run.context.get())),
        selection_(*run.context),
        paths_(Paths(model, first, last)),
        frames_(last - first + 1, Workers(), Workers() + 1,
                [this](int32_t k) { return Prepare(k); }) {}

  // Leaves the kernel cache as building the pyramids through it would have left it: on the
  // gradient sigma, the last one every tracking or selection step asks for.
  ~KltFrameFeed() {
    if (!share_ || !stepped_) return;
    KLTKernel gauss, gaussderiv;
    _computeKernels(run_.context->grad_sigma, &gauss, &gaussderiv);
  }

  // The next frame of the run, which is `frame`; false, with the reader's line naming it, when
  // the run ends there.
  bool Next(const VideoFrame& frame, KltFrameInput& out) {
    out = frames_.Take();
    return Accept(frame, out);
  }

  // Next in two steps: the frame's input, taken ahead of its turn, and then its acceptance.
  KltFrameInput Take() { return frames_.Take(); }
  bool Accept(const VideoFrame& frame, KltFrameInput& in) {
    return run_.pictures.Accept(frame, in.picture, in.loaded, in.failure);
  }

  // Whether the next pair's tracking may start ahead: with pyramids built ahead and another
  // thread to run on, for contexts whose tracking a copy can carry back.
  bool CanTrackAhead() const {
    return share_ && tirn::TrackingThreads() > 1 &&
           tirn::KltTrackAhead::Possible(run_.context.get());
  }
  // Whether a frame taken ahead can be tracked into before its acceptance: it is read and of the
  // run's size (acceptance would refuse it otherwise).
  bool Fits(const KltFrameInput& in) const {
    return in.loaded && in.picture.Width() == run_.pictures.Width() &&
           in.picture.Height() == run_.pictures.Height();
  }
  void TrackAhead(tirn::KltTrackAhead& ahead, const KltFrameInput& from, const KltFrameInput& to) {
    ahead.Start(run_.context.get(), from.pyramids, to.pyramids, *run_.list);
  }
  // Track, finishing what TrackAhead started for this pair.
  void FinishTrack(tirn::KltTrackAhead& ahead, const KltFrameInput& from,
                   const KltFrameInput& to) {
    stepped_ = true;
    ahead.Finish(run_.context.get(), from.pyramids, to.pyramids, run_.list.get());
  }

  void Select(const KltFrameInput& in) {
    stepped_ = true;
    if (share_)
      tirn::KltSelectGoodFeaturesOn(run_.context.get(), in.pyramids, run_.list.get());
    else
      SelectGoodFeatures(run_.context.get(), in.grey.data(), run_.pictures.Width(),
                         run_.pictures.Height(), run_.list.get());
  }

  void Track(const KltFrameInput& from, const KltFrameInput& to) {
    stepped_ = true;
    if (share_)
      tirn::KltTrackFeaturesOnPyramids(run_.context.get(), from.pyramids, to.pyramids,
                                       run_.list.get());
    else
      KLTTrackFeatures(run_.context.get(), from.grey.data(), to.grey.data(),
                       run_.pictures.Width(), run_.pictures.Height(), run_.list.get());
  }

  void Replace(const KltFrameInput& in) {
    stepped_ = true;
    if (share_)
      tirn::KltReplaceLostFeaturesOn(run_.context.get(), in.pyramids, run_.list.get(),
                                     &in.bounds);
    else
      ReplaceLostFeatures(run_.context.get(), in.grey.data(), run_.pictures.Width(),
                          run_.pictures.Height(), run_.list.get());
  }

  // The smoothed picture of a frame, where anchor windows are taken and fitted.
  const KLTFloatImage* Smoothed(const KltFrameInput& in) const {
    return share_ ? in.pyramids.image->images[0] : in.smoothed.get();
  }

  // `from` is done with: its pyramids and buffers serve a later frame.
  void Recycle(KltFrameInput& from) {
    shelf_.Put(std::move(from.pyramids.image));
    shelf_.Put(std::move(from.pyramids.gradx));
    shelf_.Put(std::move(from.pyramids.grady));
    std::lock_guard<std::mutex> lock(spares_mutex_);
    spares_.push_back(std::move(from));
  }

 private:
  static std::vector<std::string> Paths(const StructureMotion& model, int32_t first,
                                        int32_t last) {
    std::vector<std::string> paths;
    for (int32_t a = first; a <= last; ++a) paths.push_back(model.GetFrame(a)->image_file_name);
    return paths;
  }

  static KLTKernel SmoothingKernel(const KLTTrackingContext* tc) {
    KLTKernel gauss{}, unused{};
    tirn::KltKernelsFor(_smoothingSigma(tc), &gauss, &unused);
    return gauss;
  }

  static int32_t Workers() {
    return std::clamp(tirn::TrackingThreads() - 1, 0, kMaxKltFrameWorkers);
  }

  // A recycled frame's buffers when there is one; they are all overwritten before use.
  KltFrameInput Spare() {
    std::lock_guard<std::mutex> lock(spares_mutex_);
    if (spares_.empty()) return {};
    KltFrameInput in = std::move(spares_.back());
    spares_.pop_back();
    return in;
  }

  // Runs on a worker: reads only the paths, the recipe, the shelf and the spares (which lock).
  // A frame whose preparation runs out of memory is that frame's failure: the run ends there
  // with the frames before it kept.
  KltFrameInput Prepare(int32_t k) {
    KltFrameInput in = Spare();
    try {
      PrepareInto(k, in);
    } catch (const std::bad_alloc&) {
      in = KltFrameInput();
      in.failure = tirn::kNoMemoryToPrepareFrame;
    }
    return in;
  }

  void PrepareInto(int32_t k, KltFrameInput& in) {
    in.failure.clear();
    in.bounds.grid = {};  // a recycled frame's bounds belong to its earlier picture
    in.loaded = in.picture.Load(paths_[k]);
    if (!in.loaded) return;
    const int w = in.picture.Width(), h = in.picture.Height();
    in.grey.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    ImageToGrayBuffer(in.picture, in.grey.data());
    if (share_) {
      in.pyramids = tirn::BuildKltImagePyramids(recipe_, in.grey.data(), w, h, &shelf_);
      // Only refills take bounds, so the first frame, selected whole, gets none; a window
      // selection would first correct is left to the selection itself.
      if (k > 0 && tirn::KltWindowIsCorrect(selection_) && recipe_.levels > 0)
        tirn::KltMakeTrackabilityBounds(tirn::KltSelectionGridOf(selection_, w, h), in.pyramids,
                                        &in.bounds);
    } else if (run_.anchors.settings().enabled) {
      if (!in.smoothed || in.smoothed->cols != w || in.smoothed->rows != h)
        in.smoothed.reset(_KLTCreateFloatImage(w, h));
      tirn::KltSmoothBytesWith(in.grey.data(), w, h, smooth_, in.smoothed.get());
    }
  }

  KltRun& run_;
  const bool share_;
  const tirn::KltPyramidRecipe recipe_;
  const KLTKernel smooth_;
  // The context's selection settings as the run began, read by the workers: the context itself
  // belongs to the tracking thread. A grid made from them that no longer matches is not used.
  const KLTTrackingContext selection_;
  const std::vector<std::string> paths_;
  tirn::KltPyramidShelf shelf_;
  std::mutex spares_mutex_;
  std::vector<KltFrameInput> spares_;  // guarded by spares_mutex_
  bool stepped_ = false;
  tirn::FramePrefetch<KltFrameInput> frames_;  // last: its workers stop before the rest goes
};

void PrintAnchorCounts(const tirn::KltAnchorWindows& anchors) {
  if (!anchors.settings().enabled) return;
  const tirn::KltAnchorCounts& c = anchors.counts();
  std::printf("Anchor windows: %lld taken, %lld fitted, %lld tracks ended, %lld taken again, "
              "%lld not fitted\n",
              static_cast<long long>(c.anchored), static_cast<long long>(c.fitted),
              static_cast<long long>(c.parted), static_cast<long long>(c.refreshed),
              static_cast<long long>(c.unfitted));
}

// Selects, tracks and stores the features of first..last. False when the run ended early.
//
// The next pair's tracking starts ahead as soon as this frame's features have their final
// positions (after the anchor check): the epipolar filter, the refill and the linking of the
// frame then run beside it, and the pair's turn only follows the features those steps changed.
bool TrackNewFeatures(const KLTMatcher& matcher, StructureMotion* model, int32_t first,
                      int32_t last) {
  KltRun run(matcher);
  run.list.reset(CreateKLTFeatureList(matcher.max_feature_count));
  KLTFeatureList* list = run.list.get();
  std::printf("Track frames %d -> %d\n", first, last);
  KltFrameFeed feed(*model, first, last, run);

  // Held by pointer: a pair tracked ahead reads the pyramids where they are while the frames
  // move down the line.
  using Input = std::unique_ptr<KltFrameInput>;
  VideoFrame* start = model->GetFrame(first);
  Input current = std::make_unique<KltFrameInput>();
  // A frame refused ends the run there; the report says which and why.
  auto refused = [&] {
    model->tracking_report.end_reason = run.pictures.Refusal();
    return false;
  };
  if (!feed.Next(*start, *current)) return refused();
  model->tracking_report.frames_tracked = 1;
  feed.Select(*current);
  ApplyMaskFilter(start->frame_number, list);
  run.anchors.AnchorNew(list, feed.Smoothed(*current));
  StoreFeaturesInFrame(*start, *list);

  const bool track_ahead = feed.CanTrackAhead();
  Input next, after;
  std::exception_ptr after_error;  // thrown by the frame taken ahead, at its turn
  tirn::KltTrackAhead ahead;       // last: it waits for its pair before the frames go
  for (int32_t a = first + 1; a <= last; ++a) {
    if (!model->KeepRunning()) {
      // A stop request: nothing of the run is kept.
      ahead.Discard();
      model->ClearFeatureTracks();
      model->tracking_report.frames_tracked = 0;
      return false;
    }
    VideoFrame* previous = model->GetFrame(a - 1);
    VideoFrame* frame = model->GetFrame(a);
    if (after_error) std::rethrow_exception(after_error);
    if (!next) next = std::make_unique<KltFrameInput>(feed.Take());
    if (!feed.Accept(*frame, *next)) {
      ahead.Discard();
      return refused();
    }
    if (ahead.Started())
      feed.FinishTrack(ahead, *current, *next);
    else
      feed.Track(*current, *next);
    ApplyMaskFilter(frame->frame_number, list);
    run.anchors.Check(list, feed.Smoothed(*next));
    if (track_ahead && a < last) {
      try {
        after = std::make_unique<KltFrameInput>(feed.Take());
        if (feed.Fits(*after)) feed.TrackAhead(ahead, *next, *after);
      } catch (...) {
        after_error = std::current_exception();
      }
    }
    RejectOutliersByFundamental(*previous, list, kEpipolarDistancePx, kEpipolarConfidence);
    feed.Replace(*next);
    run.anchors.AnchorNew(list, feed.Smoothed(*next));
    LinkFeaturesToPrevious(*previous, *frame, *list);
    std::printf("Frame: %d->%d, %d feautures\n", a - 1, a, list->nFeatures);
    model->tracking_report.frames_tracked = a - first + 1;
    feed.Recycle(*current);
    current = std::move(next);
    next = std::move(after);
    if (model->progress) model->progress->Step();
    ShowFrame(a);
  }
  PrintAnchorCounts(run.anchors);
  return true;
}

// Carries the features of frame `first` and their tracks through the following frames.
bool ExtendExistingTracks(const KLTMatcher& matcher, StructureMotion* model, int32_t first,
                          int32_t last) {
  std::printf("Track frames %d -> %d\n", first, last);
  KltRun run(matcher);
  VideoFrame* start = model->GetFrame(first);
  KltFrameFeed feed(*model, first, last, run);
  KltFrameInput current;
  if (!feed.Next(*start, current)) return false;
  run.list.reset(KLTMatcher::FeaturesFromFrame(start->features));
  KLTFeatureList* list = run.list.get();
  for (int32_t a = first + 1; a <= last; ++a) {
    VideoFrame* previous = model->GetFrame(a - 1);
    VideoFrame* frame = model->GetFrame(a);
    KltFrameInput next;
    if (!feed.Next(*frame, next)) return false;
    feed.Track(current, next);
    RejectOutliersByFundamental(*previous, list, kEpipolarDistancePx, kEpipolarConfidence);
    LinkFeaturesAndExtendTracks(*previous, *frame, *list);
    std::printf("Frame: %d->%d, %d feautures\n", a - 1, a, list->nFeatures);
    feed.Recycle(current);
    current = std::move(next);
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
    if (model) {
      model->tracking_report = tirn::TrackingRunReport{
          first, last, 0, true,
          "frames " + std::to_string(first) + " to " + std::to_string(last) + " are not inside the sequence"};
    }
    return false;
  }
  model->tracking_report = tirn::TrackingRunReport{first, last, 0, false, {}};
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
    model->tracking_report.end_reason = std::string("feature tracking failed: ") + e.what();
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
