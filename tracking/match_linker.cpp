// CMatchLinker: tracks from feature links, selection by length, and the key-frame walk.
#include "tracking/match_linker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "estimation/feature_point.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace {

// Shared-track threshold of the key-frame walk: 30 % of an average track count, never below 36.
int32_t SharedTrackThreshold(int32_t average) {
  const double wanted = 0.3 * average;
  return wanted <= 36 ? 36 : static_cast<int32_t>(wanted);
}

// The interval k - c shrunk to 66 %, but never below one frame.
int32_t ShrinkInterval(int32_t length) {
  const double shrunk = 0.66 * length;
  return shrunk > 1 ? static_cast<int32_t>(shrunk) : 1;
}

}  // namespace

bool CMatchLinker::LinkTracks(bool select) {
  DeleteAllTracks();
  if (owner) {
    // Features may still point at the tracks just deleted; only the members of a chain get a new
    // one, so every other feature must forget its old track here.
    for (VideoFrame* frame : owner->frames)
      for (FeaturePoint& p : frame->features) p.track = nullptr;
    for (int32_t f = 0; f < owner->GetFrameCount(); ++f) {
      const std::vector<FeaturePoint>& features = owner->frames[f]->features;
      for (int32_t j = 0; j < static_cast<int32_t>(features.size()); ++j) {
        // A chain starts where a feature was not tracked from the previous frame but into the next.
        if (features[j].previous == -1 && features[j].next != -1)
          all_tracks.push_back(BuildTrackFromChain(f, j));
      }
    }
  }
  for (size_t i = 0; i < all_tracks.size(); ++i) all_tracks[i]->index = static_cast<int32_t>(i);
  if (select) {
    SelectTracks(owner ? owner->min_track_length : 0);
  } else {
    selected_tracks.clear();
    for (MatchSet* t : all_tracks)
      if (t->state >= 0 && t->state <= 2) selected_tracks.push_back(t);
  }
  return true;
}

MatchSet* CMatchLinker::BuildTrackFromChain(int32_t f, int32_t j) {
  auto* track = new SIFTMatchSet(owner);
  int32_t frame = f;
  int32_t index = j;
  while (true) {
    VideoFrame* current = owner->frames[frame];
    FeaturePoint& feature = current->features[index];
    track->AddFeatureObservation(*current, index);
    feature.track = track;
    const int32_t next = feature.next;
    if (next == -1) break;
    // A link into a missing frame or past the next array (a damaged project) ends the chain.
    const VideoFrame* following = owner->GetFrame(frame + 1);
    if (!following || next < 0 || next >= static_cast<int32_t>(following->features.size())) break;
    ++frame;
    index = next;
  }
  return track;
}

bool CMatchLinker::SelectTracks(int32_t min_length) {
  selected_tracks.clear();
  for (MatchSet* t : all_tracks) {
    t->status = -1;
    if (t->GetObservationCount() < min_length) {
      t->state = -1;
    } else {
      t->state = 0;
      selected_tracks.push_back(t);
    }
  }
  return true;
}

int32_t CMatchLinker::HalfWindow() const {
  const int32_t length = owner ? owner->min_track_length : 0;
  // With a half window of 0 the frame sampling and the key walk would never advance.
  return std::max<int32_t>((length - 1) / 2, 1);
}

int32_t CMatchLinker::CountSharedTracks(int32_t a, int32_t b) const {
  return owner ? owner->CountSharedTracks(a, b) : 0;
}

int32_t CMatchLinker::CountSharedTracksAnyState(int32_t a, int32_t b) const {
  return owner ? owner->CountSharedTracksAnyState(a, b) : 0;
}

double CMatchLinker::AverageTwoFrameTracks() const {
  const int32_t n = owner ? owner->GetFrameCount() : 0;
  if (n <= 0) return 0.0;
  const int32_t s = HalfWindow();
  double sum = 0.0;
  int32_t sampled = 0;
  for (int32_t i = 0; i < n - 1; i += s) {
    sum += owner->frames[i]->CountTrackedFeatures();
    ++sampled;
  }
  sum += owner->frames[n - 1]->CountTrackedFeatures();
  ++sampled;
  return sum / sampled;
}

double CMatchLinker::AverageTripleFrameTracks() const {
  const int32_t n = owner ? owner->GetFrameCount() : 0;
  const int32_t s = HalfWindow();
  std::vector<int32_t> sampled;
  int32_t i = 0;
  for (; i < n - 1; i += s) sampled.push_back(i);
  // The next multiple of s closes the list even when it lies past the last frame: it then counts
  // for no track but still counts in the divisor.
  sampled.push_back(i);
  int32_t sum = 0;
  for (const MatchSet* t : selected_tracks) {
    const int32_t seen = t->CountObservedFrames(sampled);
    if (seen >= 3) sum += seen;
  }
  std::printf("tracks:%d", sum);
  return static_cast<double>(sum) / static_cast<double>(sampled.size());
}

void CMatchLinker::AddTracksBetween(int32_t a, int32_t b) {
  if (VideoFrame* frame = owner ? owner->GetFrame(a) : nullptr) {
    for (FeaturePoint& p : frame->features) {
      MatchSet* t = p.track;
      if (!t || (t->state >= 0 && t->state <= 2) || !t->FindObservation(b)) continue;
      t->state = 1;
      selected_tracks.push_back(t);
    }
  }
  std::printf("add tracks between %d and %d\n", a, b);
}

void CMatchLinker::SelectTracksBetween(int32_t a, int32_t b) {
  VideoFrame* frame = owner ? owner->GetFrame(a) : nullptr;
  if (!frame) return;
  for (FeaturePoint& p : frame->features) {
    MatchSet* t = p.track;
    if (!t || t->state == 0 || !t->FindObservation(b)) continue;
    t->state = 0;
    selected_tracks.push_back(t);
  }
}

bool CMatchLinker::SelectKeyFrames(std::vector<int32_t>& keys) {
  keys.clear();
  // After a tracking run the frames past the last one it tracked (it ended early, or tracked a
  // range) hold no observations: the walk stays within the tracked frames.
  int32_t last = owner ? owner->GetFrameCount() - 1 : -1;
  if (owner && owner->tracking_report.Ran()) {
    last = std::min(last, owner->tracking_report.LastTrackedFrame());
  }
  if (last < 1) {
    // One frame cannot make a key-frame pair, and the walk would never reach its end.
    if (owner) owner->solve_key_frames.clear();
    std::printf("Key frames need at least two frames: no key frames selected.\n");
    return false;
  }
  const int32_t s = HalfWindow();
  const auto a2 = static_cast<int32_t>(AverageTwoFrameTracks());
  const auto a3 = static_cast<int32_t>(AverageTripleFrameTracks());
  const int32_t t2 = SharedTrackThreshold(a2);
  const int32_t t3 = SharedTrackThreshold(a3);
  std::printf("two frames avg tracks:%d\n", a2);
  std::printf("triple frames avg tracks:%d\n", a3);

  keys.push_back(0);
  SelectFirstInterval(last, s, t2, t3, keys);
  while (keys.back() != last) {
    // A walk over a long shot takes a while: Stop ends it with no key frames, as if never run.
    if (owner->StopRequested()) {
      keys.clear();
      owner->solve_key_frames.clear();
      std::printf("Key-frame selection stopped.\n");
      return false;
    }
    keys.push_back(SelectNextKey(keys, last, s, t2, t3));
  }

  std::printf("key frames:");
  for (int32_t k : keys) std::printf("%d\t", k);
  std::printf("\n");
  owner->solve_key_frames = keys;
  return true;
}

void CMatchLinker::SelectFirstInterval(int32_t last, int32_t s, int32_t t2, int32_t t3,
                                       std::vector<int32_t>& keys) {
  // Proposed twice as long as the later intervals; shrinks while too few tracks span it.
  int32_t d = 2 * s < last ? 2 * s : last;
  bool shrunk = false;
  if (d != 1) {
    while (true) {
      if (owner->CountSharedTracks(0, d) >= t2) break;
      AddTracksBetween(0, d);
      if (owner->CountSharedTracksAnyState(0, d) >= t3) break;
      shrunk = true;
      d = ShrinkInterval(d);
      AddTracksBetween(0, d);
      if (d == 1) break;
    }
  }
  if (!shrunk) {
    // It spans two key intervals: the middle key halves its motion, and each half keeps the
    // share of its first key's tracks that one interval keeps.
    d = GrowInterval(0, 0, d, last, 2.0 * KeyMotionPx(), kKeptTrackShare * kKeptTrackShare, t2,
                     t3);
  }
  if (d > 1) keys.push_back(d / 2);
  keys.push_back(d);
}

int32_t CMatchLinker::SelectNextKey(const std::vector<int32_t>& keys, int32_t last, int32_t s,
                                    int32_t t2, int32_t t3) {
  const int32_t c = keys.back();
  const int32_t p = keys[keys.size() - 2];
  const int32_t w = c + s < last ? c + s : last;
  bool few_pair = owner->CountSharedTracksAnyState(c, w) < t2;
  bool few_triple = owner->CountSharedTracksAnyState(p, w) < t3;
  if (!few_pair && !few_triple) {
    return GrowInterval(p, c, w, last, KeyMotionPx(), kKeptTrackShare, t2, t3);
  }
  int32_t k = w;
  int32_t candidate = w;
  // An interval of one frame is accepted whatever the counts.
  while ((few_pair || few_triple) && k != c + 1) {
    k = candidate;
    AddTracksBetween(c, k);
    few_pair = owner->CountSharedTracksAnyState(c, k) < t2;
    few_triple = owner->CountSharedTracksAnyState(p, k) < t3;
    candidate = c + ShrinkInterval(k - c);
  }
  return k;
}

double CMatchLinker::KeyMotionPx() const {
  return kKeyMotionOfWidth * (owner ? owner->image_width : 0);
}

double CMatchLinker::MedianMotionPx(int32_t a, int32_t b) const {
  std::vector<FeatureCorrespondence> pairs;
  owner->GetCorrespondences(a, b, pairs);
  if (pairs.empty()) return 0.0;
  std::vector<double> moves;
  moves.reserve(pairs.size());
  for (const FeatureCorrespondence& pair : pairs) {
    moves.push_back(std::hypot(pair.second->x - pair.first->x, pair.second->y - pair.first->y));
  }
  std::nth_element(moves.begin(), moves.begin() + moves.size() / 2, moves.end());
  return moves[moves.size() / 2];
}

int32_t CMatchLinker::GrowInterval(int32_t p, int32_t c, int32_t k, int32_t last, double motion_px,
                                   double kept_share, int32_t t2, int32_t t3) const {
  // The plain walk never lengthens an interval: it proposes the next key s frames on (2s for the
  // first interval) and only shrinks the proposal, to 66 % at a time, while too few tracks span
  // it. Here an interval accepted as proposed (the first one: accepted without shrinking) grows
  // by a quarter at a time while the features' median motion between its keys stays under the
  // key motion (kKeyMotionOfWidth, 4.5 % of the picture width; twice that for the first interval,
  // whose middle key halves it), as long as the longer interval still shares T2 tracks with its
  // first key and T3 with the key before (the counts that accept a proposed key) and at least
  // `kept_share` of its first key's tracks reach its new end (kKeptTrackShare, 70 %; its square
  // for the first interval, which spans two).
  // Why: a camera that moves slowly over many frames would otherwise get a key frame every s
  // frames whatever it did: key frames with little parallax between them, many more of them than
  // the same motion over fewer frames gets, and a solve that drifts along the chain and costs more
  // than linearly in frames. In the unit test's slow walk (features moving 1 px a frame, tracks of
  // 200 frames, s = 7) the plain walk puts 58 key frames into 400 frames, one every 7; this one
  // puts 8 (0, 48, 96, 159, 210, 273, 336, 399).
  // The kept share bounds the growth by what the frames between the keys need: they are posed
  // against the points of the tracks the keys share. A slow forward walk, whose features barely
  // move near the centre of the picture while those at its edges leave,
  // grew its first interval over the whole of a 1,000-frame shot without it (keys 0, 499 and
  // 999): only the tracks that lived for half the shot held the frames between them, and its
  // whole run (tracking and solve) took 501 s and 1,942 MiB. With the kept share (and the sampled
  // adjustment of long shots) it takes 27.3 s and 381 MiB, 1.16 times the 1,000-frame orbit's
  // time, centres 0.034 % of the path off at most, focal length 0.178 % off.
  const double own = owner->CountSharedTracksAnyState(c, c);
  while (k < last && MedianMotionPx(c, k) < motion_px) {
    const int32_t next = std::min(last, c + std::max(k - c + 1, (k - c) * 5 / 4));
    if (owner->CountSharedTracksAnyState(c, next) < kept_share * own) break;
    if (owner->CountSharedTracksAnyState(c, next) < t2) break;
    if (p != c && owner->CountSharedTracksAnyState(p, next) < t3) break;
    k = next;
  }
  return k;
}

namespace tirn {

void InstallMatchLinkerFactory() {
  SetTrackLinkerFactory([] { return std::make_unique<CMatchLinker>(); });
}

}  // namespace tirn
