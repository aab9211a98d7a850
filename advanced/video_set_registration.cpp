// Joint registration of a video set through the tracks its videos share.
#include "advanced/video_set_registration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/math_types.h"
#include "base/text_numbers.h"
#include "bundle/adjustment_steps.h"
#include "bundle/ba_variable.h"
#include "bundle/bundle_problem.h"
#include "bundle/residuals_reprojection.h"
#include "estimation/optimizer_lm.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/residuals_point.h"
#include "solve/freemove_solve.h"

namespace tirn {

namespace {

// A shared point whose fit leaves a larger RMS error (pixels) adds no constraints.
constexpr double kMaxSharedPointError = 100.0;
// Track matches two videos must share to be related.
constexpr int32_t kMinRelatedMatches = 11;
constexpr int32_t kRegistrationIterations = 20;

// The registered video's and the partner's track of a good match between videos v and c, or
// false when the match joins other videos.
bool MatchJoins(const VideoTrackMatch& m, int32_t v, int32_t c, int32_t& own, int32_t& other) {
  if (m.video_a == v && m.video_b == c) {
    own = m.track_a;
    other = m.track_b;
    return true;
  }
  if (m.video_a == c && m.video_b == v) {
    own = m.track_b;
    other = m.track_a;
    return true;
  }
  return false;
}

// The track at a position of the model's automatic tracks, or null.
MatchSet* TrackAt(const StructureMotion& model, int32_t position) {
  // Match entries can name positions the model does not have; null lets callers skip such an
  // entry.
  if (!model.linker || position < 0 ||
      position >= static_cast<int32_t>(model.linker->all_tracks.size())) {
    return nullptr;
  }
  return model.linker->all_tracks[static_cast<size_t>(position)];
}

// The project is unloaded whether or not the save succeeded, so track pointers into this video
// must not be used after the call.
bool SaveVideoBack(VideoSet& set, int32_t number, RegistrationReport& report) {
  const bool saved = set.Video(number).SaveProject(set.ProjectPath(number));
  if (!saved) {
    report.skipped.push_back(FormatC("video %d not saved: ", number) + set.ProjectPath(number) +
                             " cannot be written");
    std::printf("%s\n", report.skipped.back().c_str());
  }
  UnloadVideo(set, number);
  return saved;
}

// The key frames that see a selected track with a point also seen in another of them, found
// by dropping unconstrained frames until none is left (a dropped frame can leave a track with a
// single view, which can leave another frame without a track).
std::vector<int32_t> KeyFramesHoldingTracks(const StructureMotion& model,
                                            const std::vector<int32_t>& keys) {
  // Each further pass works on a strictly shorter list, so the loop ends, at the latest with no
  // frames left.
  std::vector<int32_t> kept = keys;
  if (!model.linker) return {};
  while (true) {
    std::vector<bool> held(kept.size(), false);
    for (const MatchSet* track : model.linker->selected_tracks) {
      // A track with a single view among the kept frames puts no constraint between poses, so it
      // cannot hold a frame.
      if (!track->HasPoint() || track->CountObservedFrames(kept) <= 1) continue;
      for (size_t k = 0; k < kept.size(); ++k) {
        if (track->GetFeatureIndex(kept[k]) != -1) held[k] = true;
      }
    }
    std::vector<int32_t> next;
    for (size_t k = 0; k < kept.size(); ++k) {
      if (held[k]) next.push_back(kept[k]);
    }
    // `next` is a subset of `kept` in the same order, so equal sizes mean that nothing was
    // dropped.
    if (next.size() == kept.size()) return kept;
    kept = std::move(next);
  }
}

}  // namespace

// Appends to the fit without clearing it, so calls for the registered video and then for its
// partners build up one joint set of views. The three lists grow together and stay parallel.
void GatherTrackObservations(SharedPointFit& fit, const StructureMotion& model,
                             const MatchSet& track) {
  for (int32_t k = 0; k < track.GetObservationCount(); ++k) {
    const TrackObservation& o = *track.GetObservation(k);
    const VideoFrame* frame = model.GetFrame(o.frame);
    if (!frame) continue;
    // PixelToNormalized changes its arguments in place, so it is given copies and the track keeps
    // its pixel coordinates.
    double x = o.x, y = o.y;
    frame->PixelToNormalized(x, y);
    // The mean focal length in pixels, which relates a normalised offset to a pixel distance. With
    // diagonal entries 1000 and 1200 and a focal_scale of 1 the weight is 1100, so an offset of
    // 0.01 counts as about 11 pixels.
    fit.weights.push_back((std::fabs(frame->K(0, 0) * frame->focal_scale) +
                           std::fabs(frame->K(1, 1) * frame->focal_scale)) /
                          2.0);
    fit.normalised.emplace_back(x, y);
    fit.poses.push_back(frame->pose);
  }
}

// Starts from fit.X and leaves the result there, so a repeated call after more views were added
// continues from the previous solution. Without views it returns NaN, which fails a "less than"
// test against an error limit.
double FitSharedPoint(SharedPointFit& fit) {
  if (fit.ViewCount() == 0) return std::numeric_limits<double>::quiet_NaN();
  ZReprojective_NonLinearExpress cost;
  cost.cameras = fit.poses;
  cost.observations = fit.normalised;
  cost.weights = fit.weights;
  VecX x = fit.X;
  double final_cost = 0.0;
  ZOptimizerLM optimizer;
  optimizer.Optimize(&cost, x, &final_cost);
  fit.X = x;
  // The mean is taken per view, not per coordinate: a final cost of 16 over 4 views gives 2.
  return std::sqrt(final_cost / static_cast<double>(fit.ViewCount()));
}

// Thins the partner's observations to limit the number of terms while still covering the track
// from its first to its last observation. The constraints are used after the partner has been
// unloaded, so they name `own`, the registered video's track, and not the partner's.
void AddFixedCameraConstraints(const StructureMotion& partner, MatchSet* own,
                               const MatchSet& partner_track,
                               std::vector<FixedCameraObservation>& constraints) {
  const int32_t count = partner_track.GetObservationCount();
  if (count <= 0) return;
  // A minimum track length of 1 or 2 would give a step of 0: sample every observation then.
  const int32_t step = std::max(1, (partner.min_track_length - 1) / 2);
  const int32_t last = count - 1;
  // The last observation is visited even when the step would jump over it. A minimum track length
  // of 7 gives a step of 3: 11 observations are sampled at 0, 3, 6, 9 and 10, and 9 observations
  // at 0, 3, 6 and 8.
  for (int32_t p = 0;; p = p + step < count ? p + step : last) {
    const TrackObservation& o = *partner_track.GetObservation(p);
    if (const VideoFrame* frame = partner.GetFrame(o.frame)) {
      FixedCameraObservation c;
      c.x = o.x;
      c.y = o.y;
      frame->PixelToNormalized(c.x, c.y);
      c.track = own;
      c.K = frame->GetIntrinsicMatrix();
      c.R = frame->GetRotation();
      c.t = frame->GetTranslation();
      constraints.push_back(c);
    }
    // This test stands outside the frame check, so the loop also ends when the last observation's
    // frame is missing.
    if (p == last) break;
  }
}

// Three angles come first, then the translation: the order in which the fixed-camera terms below
// receive their camera.
void PoseParametersFromRT(double out6[6], const Eigen::Matrix3d& R, const Eigen::Vector3d& t) {
  const Eigen::Vector3d angles = EulerZYXFromRotation(R);
  for (int k = 0; k < 3; ++k) {
    out6[k] = angles[k];
    out6[3 + k] = t[k];
  }
}

// Adjusts the kept key frames and their points together, with the partners' cameras entering as
// constants. It overwrites the `index` of the model's automatic tracks, so a caller must not rely
// on earlier values there. NaN is returned, and the model's poses and points stay as they were,
// when no key frame can be kept.
double LocalBundleAdjustWithFixedCameras(StructureMotion* model, const std::vector<int32_t>& keys,
                                         const std::vector<FixedCameraObservation>& constraints,
                                         int32_t iterations) {
  // A key frame that sees no track of the adjustment would leave its pose free and the solve
  // singular (key frames are picked over the whole frame range, observed or not): keep only the
  // key frames that see a selected track with a point, itself seen in another kept key frame.
  const std::vector<int32_t> keys_used = KeyFramesHoldingTracks(*model, keys);
  if (keys_used.empty()) return std::numeric_limits<double>::quiet_NaN();
  MetricBundleProblem problem(model, keys_used);
  for (size_t p = 0; p < keys_used.size(); ++p) {
    problem.SetRole(p, {problem.AddCameraBlock(keys_used[p], false), -1, false});
  }
  if (model->linker) {
    // Here -1 means that a track has no variables in this problem. The constraint loop relies on
    // it to skip tracks that did not enter, so stale values have to be cleared first.
    for (MatchSet* track : model->linker->all_tracks) track->index = -1;
  }
  const std::unordered_set<const MatchSet*> manual(model->manual_tracks.begin(),
                                                   model->manual_tracks.end());
  TrackEntry entry;
  // Manual tracks stay out, and so do tracks seen in fewer than two of the kept key frames, which
  // a single view could not fix in depth.
  entry.enters = [&](const MatchSet& track) {
    return !manual.count(&track) && track.CountObservedFrames(keys_used) > 1;
  };
  problem.AddTracks(entry);
  // From here on a track's `index` is the position of its X coordinate among the variables; the
  // constraint terms take Y and Z from the two positions after it.
  for (size_t i = 0; i < problem.variables.size(); ++i) {
    const BAVariable& v = problem.variables[i];
    if (v.track && v.kind == kPointXKind) v.track->index = static_cast<int32_t>(i);
  }
  // Partner observations: the point seen from a camera held where the partner solved it.
  for (const FixedCameraObservation& c : constraints) {
    if (!c.track || c.track->index < 0) continue;
    VecX camera(6);
    PoseParametersFromRT(camera.data(), c.R, c.t);
    const int point = c.track->index;
    // The camera is passed by SetCamera as a constant, so the positions that matter are the last
    // three. A track whose X is variable 40 refers to variables 40, 41 and 42.
    const int list[9] = {0, 0, 0, 0, 0, 0, point, point + 1, point + 2};
    auto* x_term = new ReprojectionFixCam_XSparseExpress;
    auto* y_term = new ReprojectionFixCam_YSparseExpress;
    x_term->SetCamera(camera);
    x_term->SetObservation(c.x, c.y, 1.0);
    x_term->SetIndices(list);
    y_term->SetCamera(camera);
    y_term->SetObservation(c.x, c.y, 1.0);
    y_term->SetIndices(list);
    // The terms are handed over as raw pointers. ReleaseTerms must therefore come after the last
    // use of problem.terms, which is the error printed after the solve.
    problem.terms.push_back(x_term);
    problem.terms.push_back(y_term);
  }
  VecX x = problem.Parameters();
  const int count = problem.ObservationCount();
  std::printf("LBA_focal known!\n");
  std::printf("view:%d\tpoint:%d\tvariable:%d\tprojection:%d\n", static_cast<int>(keys_used.size()),
              problem.entered_tracks, static_cast<int>(x.size()), count);
  std::printf("key frames:");
  for (int32_t key : keys_used) std::printf("%d\t", key);
  std::printf("\n");
  PrintAdjustmentError("before", problem.terms, x, count, model->fx);
  std::printf("iterCount:%d\n", iterations);
  // Without observations there is nothing to solve, and the write-back below is skipped under the
  // same condition, so the model keeps its values.
  if (count > 0) SolveAdjustment(problem.terms, x, iterations, SolvePlan::kPlain);
  const double after = PrintAdjustmentError("after", problem.terms, x, count, model->fx);
  if (count > 0) {
    WriteBackTrackPoints(model, x, problem.variables);
    problem.WriteBackCameras(x);
  }
  problem.ReleaseTerms();
  return after;
}

// Adds to whatever `frames` already holds and returns the size of the whole set. If it held frames
// 1 and 2 and the tracks are seen in 2 and 3, the result is 3. A position without a track is
// reported and skipped.
int32_t CollectObservedFrames(std::set<int32_t>& frames, const StructureMotion& model,
                              const std::vector<int32_t>& tracks) {
  for (int32_t index : tracks) {
    const MatchSet* track = TrackAt(model, index);
    if (!track) {
      std::printf("error");
      continue;
    }
    for (int32_t k = 0; k < track->GetObservationCount(); ++k) {
      frames.insert(track->GetObservation(k)->frame);
    }
  }
  return static_cast<int32_t>(frames.size());
}

// Works in two rounds over the related videos. The first collects their views of the shared tracks
// as constraints on video v, which is then refined; the second writes the refined points back into
// them. Video v stays loaded throughout, while partners are loaded one at a time to limit memory.
// The result tells whether v itself was saved; a partner's failed save appears in the report
// alone.
bool RegisterVideo(VideoSet& set, int32_t v, RegistrationReport& report) {
  std::string problem;
  if (!LoadVideo(set, v, &problem)) {
    report.skipped.push_back(FormatC("video %d not registered: ", v) + problem);
    std::printf("%s\n", report.skipped.back().c_str());
    UnloadVideo(set, v);
    return false;
  }
  CameraMotion& video = set.Video(v);

  // Each match of v raises the counter of v as well as that of the other video, which is why v is
  // excluded when the related videos are picked. Relatedness is judged on the full match list,
  // while the constraints come from the good matches.
  std::vector<int32_t> counters(static_cast<size_t>(set.VideoCount()), 0);
  for (const VideoTrackMatch& m : set.matches) {
    if (m.video_a != v && m.video_b != v) continue;
    ++counters[static_cast<size_t>(m.video_a)];
    ++counters[static_cast<size_t>(m.video_b)];
  }
  std::printf("the videos related to %d\n", v);
  std::vector<int32_t> related;
  for (int32_t i = 0; i < set.VideoCount(); ++i) {
    std::printf("%d,%d\n", i, counters[static_cast<size_t>(i)]);
    if (i != v && counters[static_cast<size_t>(i)] >= kMinRelatedMatches) related.push_back(i);
  }

  std::vector<MatchSet*> tracks = video.linker ? video.linker->all_tracks : std::vector<MatchSet*>();
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i]->index = static_cast<int32_t>(i);
  // Parallel to `tracks`, so a match's own track number indexes both. An entry stays null until a
  // usable match needs it, and null later marks a track that is not shared.
  std::vector<std::unique_ptr<SharedPointFit>> fits(tracks.size());
  std::vector<FixedCameraObservation> constraints;

  std::vector<int32_t> partners;  // related videos whose projects loaded
  for (int32_t c : related) {
    // A partner that cannot be loaded is reported and left out; the registration goes on with the
    // others.
    if (!LoadVideo(set, c, &problem)) {
      report.skipped.push_back(FormatC("video %d left out of the registration of video %d: ", c, v) +
                               problem);
      std::printf("%s\n", report.skipped.back().c_str());
      UnloadVideo(set, c);
      continue;
    }
    partners.push_back(c);
    const CameraMotion& partner = set.Video(c);
    for (VideoTrackMatch& m : set.good_matches) {
      m.good = true;
      int32_t own = 0, other = 0;
      if (!MatchJoins(m, v, c, own, other)) continue;
      MatchSet* mine = TrackAt(video, own);
      const MatchSet* theirs = TrackAt(partner, other);
      if (!mine || !theirs || !mine->HasPoint() || !theirs->HasPoint()) continue;
      std::unique_ptr<SharedPointFit>& fit = fits[static_cast<size_t>(own)];
      if (!fit) {
        // The first fit starts from the registered video's own point.
        fit = std::make_unique<SharedPointFit>();
        fit->X = Eigen::Vector3d(mine->X, mine->Y, mine->Z);
        GatherTrackObservations(*fit, video, *mine);
      }
      // The partner's views join those of the registered video in one fit, which presumes that
      // both projects already lie in a common frame.
      GatherTrackObservations(*fit, partner, *theirs);
      if (FitSharedPoint(*fit) < kMaxSharedPointError) {
        AddFixedCameraConstraints(partner, mine, *theirs, constraints);
      } else {
        m.good = false;
      }
    }
    std::printf("motion:%d\n", c);
    // Pointers into the partner's tracks end here. What is kept for later is its number in
    // `partners`, its views in the fits and its constraints.
    UnloadVideo(set, c);
  }

  // Key frames stored with the project are reused; a selection is made just when there are none.
  if (video.linked_key_frames.empty()) video.SelectKeyFrames();
  const std::vector<int32_t> keys = video.linked_key_frames;
  std::printf("keyframes:\n");
  for (int32_t key : keys) std::printf("%d\t", key);
  std::printf("\n");
  std::printf("additional constraints:%d\n", static_cast<int32_t>(constraints.size()));

  for (size_t k = 0; k < tracks.size(); ++k) {
    if (!fits[k]) continue;
    MatchSet* track = tracks[k];
    // The last fit starts again from the track's own point, now with the views of the partners
    // gathered together. Its result is the value from which the joint adjustment starts.
    fits[k]->X = Eigen::Vector3d(track->X, track->Y, track->Z);
    FitSharedPoint(*fits[k]);
    track->X = fits[k]->X.x();
    track->Y = fits[k]->X.y();
    track->Z = fits[k]->X.z();
  }
  fits.clear();

  LocalBundleAdjustWithFixedCameras(&video, keys, constraints, kRegistrationIterations);
  // Has to follow the adjustment, which writes back the cameras of the kept key frames alone; the
  // video is passed on with its refined points in place.
  SolveFramePosesFocalKnown(&video);
  constraints.clear();

  // The partners take the refined points of the tracks they share.
  for (int32_t c : partners) {
    // A partner that fails to load this time is passed over without an entry in the report, and
    // its project keeps its old points.
    if (!LoadVideo(set, c, &problem)) continue;
    const CameraMotion& partner = set.Video(c);
    for (const VideoTrackMatch& m : set.good_matches) {
      int32_t own = 0, other = 0;
      if (!m.good || !MatchJoins(m, v, c, own, other)) continue;
      const MatchSet* mine = TrackAt(video, own);
      MatchSet* theirs = TrackAt(partner, other);
      if (!mine || !theirs || !mine->HasPoint()) continue;
      // Just the position is copied. The partner's camera poses are not touched here; they change
      // when the partner is itself the registered video.
      theirs->X = mine->X;
      theirs->Y = mine->Y;
      theirs->Z = mine->Z;
    }
    if (SaveVideoBack(set, c, report)) std::printf("Save:%s\n", set.ProjectPath(c).c_str());
  }
  // Video v is saved last because SaveVideoBack unloads it, and the loop above still reads its
  // tracks.
  const bool saved = SaveVideoBack(set, v, report);
  if (saved) ++report.registered;
  return saved;
}

// Each registration saves its results before the next begins, so later videos build on the refined
// points of earlier ones, and a further repetition carries changes back to the first videos.
// `registered` counts successful registrations, not videos: 2 repetitions over 3 videos can give
// 6. Failures do not stop the loop.
void RegisterRepeatedly(VideoSet& set, int32_t repetitions, RegistrationReport& report) {
  for (int32_t r = 0; r < repetitions; ++r) {
    for (int32_t v = 0; v < set.VideoCount(); ++v) RegisterVideo(set, v, report);
  }
}

RegistrationReport RegisterAll(VideoSet& set, const std::string& path, int32_t repetitions) {
  RegistrationReport report;
  if (!set.Load(path, &report.problem)) return report;
  report.read = true;
  // The reader's warnings are put in before the registrations start, because this assignment
  // replaces the list and later entries are appended to it.
  report.skipped = set.warnings;
  RegisterRepeatedly(set, repetitions, report);
  return report;
}

}  // namespace tirn
