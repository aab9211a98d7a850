// Transforms between the frames of videos of one scene, from their shared 3D points.
#include "advanced/video_set_alignment.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text_numbers.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"

namespace tirn {

namespace {

// Three pairs already determine a similarity, so a three-point sample agrees with itself; a fourth
// pair is the first that can confirm or contradict it.
constexpr int kMinSharedPoints = 4;
constexpr int kSimilaritySamples = 300;
// Agreement of a shared point, as a fraction of the spread of the target points.
constexpr double kPointTolerance = 0.02;

// The linear block is s R with determinant s^3, hence the cube root, and the last column is s t
// because SimilarityTransform scales after translating. A matrix of scale 2 (determinant 8) with
// last column (4, 0, 0) gives s = 2 and t = (2, 0, 0).
SimilarityTransform FromMatrix(const Eigen::Matrix4d& m) {
  SimilarityTransform t;
  const Eigen::Matrix3d sR = m.topLeftCorner<3, 3>();
  t.s = std::cbrt(sR.determinant());
  t.R = sR / t.s;
  t.t = m.topRightCorner<3, 1>() / t.s;
  return t;
}

Eigen::Vector3d Apply(const SimilarityTransform& t, const Eigen::Vector3d& X) {
  return t.s * (t.R * X + t.t);
}

// `use` holds positions valid in both lists, so column k of `a` and of `b` are partners. The last
// argument of Eigen::umeyama asks for a scale as well as a rotation and translation.
Eigen::Matrix4d Umeyama(const std::vector<Eigen::Vector3d>& from,
                        const std::vector<Eigen::Vector3d>& to, const std::vector<int>& use) {
  Eigen::Matrix3Xd a(3, use.size()), b(3, use.size());
  for (size_t k = 0; k < use.size(); ++k) {
    a.col(static_cast<Eigen::Index>(k)) = from[static_cast<size_t>(use[k])];
    b.col(static_cast<Eigen::Index>(k)) = to[static_cast<size_t>(use[k])];
  }
  return Eigen::umeyama(a, b, true);
}

// The distance is measured in the units of `to`. The positions returned can be passed straight to
// Umeyama as `use`.
std::vector<int> Agreeing(const std::vector<Eigen::Vector3d>& from,
                          const std::vector<Eigen::Vector3d>& to, const SimilarityTransform& t,
                          double tolerance) {
  std::vector<int> inliers;
  for (size_t k = 0; k < from.size(); ++k) {
    if ((Apply(t, from[k]) - to[k]).norm() <= tolerance) inliers.push_back(static_cast<int>(k));
  }
  return inliers;
}

// The composition: first `inner`, then `outer`.
SimilarityTransform Compose(const SimilarityTransform& outer, const SimilarityTransform& inner) {
  SimilarityTransform t;
  t.s = outer.s * inner.s;
  t.R = outer.R * inner.R;
  // Expanding outer(inner(X)) leaves a constant term that already carries both scales, so it is
  // divided by their product to fit the s (R X + t) form. With identity rotations, outer s = 2,
  // inner s = 3 and both translations (1, 0, 0), the origin goes to 3 and then to 2 (3 + 1) = 8,
  // so t.x is 8 / 6.
  t.t = (outer.s * (outer.R * (inner.s * inner.t) + outer.t)) / t.s;
  return t;
}

// The median distance from the centroid, so that a few far points do not set the scale of the
// tolerance. The list must not be empty: its size is a divisor and the middle element is read.
double Spread(const std::vector<Eigen::Vector3d>& points) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  std::vector<double> distances;
  for (const Eigen::Vector3d& p : points) distances.push_back((p - mean).norm());
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  return distances[distances.size() / 2];
}

}  // namespace

bool FitSimilarityRobustly(const std::vector<Eigen::Vector3d>& from,
                           const std::vector<Eigen::Vector3d>& to, double tolerance,
                           SimilarityTransform& transform, int* inliers) {
  // The lower limit on the size also lets the sampling loop below end, since it needs three
  // different positions.
  if (from.size() != to.size() || static_cast<int>(from.size()) < kMinSharedPoints) return false;
  Random15 random;
  // A fixed seed makes repeated runs on the same points draw the same samples and give the same
  // transform.
  random.Seed(1);
  const int n = static_cast<int>(from.size());
  std::vector<int> best;
  for (int sample = 0; sample < kSimilaritySamples; ++sample) {
    // Random15 draws 0..32767: combined twice to reach any index of a long list.
    std::vector<int> use;
    while (use.size() < 3) {
      // The largest combined value is 32767 * 32768 + 32767 = 1073741823, which still fits a
      // 32-bit int.
      const int k = (random.Next() * 32768 + random.Next()) % n;
      if (std::find(use.begin(), use.end(), k) == use.end()) use.push_back(k);
    }
    const SimilarityTransform candidate = FromMatrix(Umeyama(from, to, use));
    // A degenerate sample, such as three coinciding source points, can yield no usable scale; it
    // is dropped before it can compete.
    if (!std::isfinite(candidate.s) || candidate.s <= 0.0) continue;
    std::vector<int> agreeing = Agreeing(from, to, candidate, tolerance);
    if (agreeing.size() > best.size()) best = std::move(agreeing);
  }
  if (static_cast<int>(best.size()) < kMinSharedPoints) return false;
  // Refit on the agreeing points, then once more on those that agree with the refit.
  SimilarityTransform refit = FromMatrix(Umeyama(from, to, best));
  const std::vector<int> final_set = Agreeing(from, to, refit, tolerance);
  // When the refit loses too many points, the first refit and its larger set stand. The count
  // reported is that of the set the returned transform was fitted on.
  if (static_cast<int>(final_set.size()) >= kMinSharedPoints) {
    refit = FromMatrix(Umeyama(from, to, final_set));
    best = final_set;
  }
  transform = refit;
  if (inliers) *inliers = static_cast<int>(best.size());
  return true;
}

int EstimateGlobalTransforms(VideoSet& set, std::vector<std::string>* notes) {
  const int32_t n = set.VideoCount();
  // Transforms already in the set are discarded. A video that stays unplaced keeps the identity,
  // so has_transform must be consulted before its transform is used.
  set.transforms.assign(static_cast<size_t>(n), SimilarityTransform());
  set.has_transform.assign(static_cast<size_t>(n), false);
  if (n == 0) return 0;
  set.has_transform[0] = true;
  int placed = 1;
  // Why each video could not be placed yet; said once at the end.
  std::vector<std::string> why(static_cast<size_t>(n));
  // Place videos one at a time, each through the placed video it shares most matches with.
  for (bool progress = true; progress;) {
    // A video placed in this pass can serve later ones at once, but an earlier one has to wait for
    // the next pass. If video 1 shares points just with video 2, and video 2 with video 0, the
    // first pass places 2 and the second places 1.
    progress = false;
    for (int32_t i = 1; i < n; ++i) {
      if (set.has_transform[static_cast<size_t>(i)]) continue;
      std::vector<int32_t> shared(static_cast<size_t>(n), 0);
      for (const VideoTrackMatch& m : set.matches) {
        if (m.video_a == i && set.has_transform[static_cast<size_t>(m.video_b)]) ++shared[static_cast<size_t>(m.video_b)];
        if (m.video_b == i && set.has_transform[static_cast<size_t>(m.video_a)]) ++shared[static_cast<size_t>(m.video_a)];
      }
      // On a tie the lowest video number wins. With no shared match the result is 0 with a count
      // of 0, which the next test rejects.
      const int32_t j = static_cast<int32_t>(std::max_element(shared.begin(), shared.end()) - shared.begin());
      if (shared[static_cast<size_t>(j)] < kMinSharedPoints) continue;
      std::string problem;
      if (!LoadVideo(set, i, &problem) || !LoadVideo(set, j, &problem)) {
        why[static_cast<size_t>(i)] = problem;
        UnloadVideo(set, i);
        UnloadVideo(set, j);
        continue;
      }
      const auto& tracks_i = set.Video(i).linker->all_tracks;
      const auto& tracks_j = set.Video(j).linker->all_tracks;
      std::vector<Eigen::Vector3d> from, to;
      for (const VideoTrackMatch& m : set.matches) {
        int32_t ti = -1, tj = -1;
        if (m.video_a == i && m.video_b == j) {
          ti = m.track_a;
          tj = m.track_b;
        } else if (m.video_a == j && m.video_b == i) {
          ti = m.track_b;
          tj = m.track_a;
        } else {
          continue;
        }
        // Track numbers come from the set's match list and may not fit the loaded projects, so
        // they are checked before indexing.
        if (ti < 0 || tj < 0 || ti >= static_cast<int32_t>(tracks_i.size()) ||
            tj >= static_cast<int32_t>(tracks_j.size())) {
          continue;
        }
        const MatchSet& a = *tracks_i[static_cast<size_t>(ti)];
        const MatchSet& b = *tracks_j[static_cast<size_t>(tj)];
        if (!a.HasPoint() || !b.HasPoint()) continue;
        from.emplace_back(a.X, a.Y, a.Z);
        to.emplace_back(b.X, b.Y, b.Z);
      }
      // The points are held by value in `from` and `to`, so neither project is needed during the
      // fit.
      UnloadVideo(set, i);
      UnloadVideo(set, j);
      SimilarityTransform into_j;
      int agreeing = 0;
      // The size test must come first, as Spread cannot take an empty list. The tolerance follows
      // the size of video j's points: a spread of 5 units allows a distance of 0.1.
      if (from.size() < static_cast<size_t>(kMinSharedPoints) ||
          !FitSimilarityRobustly(from, to, kPointTolerance * Spread(to), into_j, &agreeing)) {
        why[static_cast<size_t>(i)] = FormatC("too few of its %d shared points with video %d agree",
                                              static_cast<int>(from.size()), j);
        continue;
      }
      // The fit leads into video j's own frame; composing it with j's transform carries it on to
      // the frame of video 0.
      set.transforms[static_cast<size_t>(i)] = Compose(set.transforms[static_cast<size_t>(j)], into_j);
      set.has_transform[static_cast<size_t>(i)] = true;
      ++placed;
      progress = true;
      std::printf("video %d placed through video %d: %d of %d shared points agree, scale %f\n", i, j,
                  agreeing, static_cast<int>(from.size()), set.transforms[static_cast<size_t>(i)].s);
    }
  }
  for (int32_t i = 1; i < n; ++i) {
    if (set.has_transform[static_cast<size_t>(i)]) continue;
    const std::string& reason = why[static_cast<size_t>(i)];
    const std::string text =
        FormatC("video %d not placed: ", i) +
        (reason.empty() ? std::string("it shares too few tracks with the placed videos") : reason);
    std::printf("%s\n", text.c_str());
    if (notes) notes->push_back(text);
  }
  // Video 0 is included in the count, so a set in which nothing else could be placed returns 1.
  return placed;
}

}  // namespace tirn
