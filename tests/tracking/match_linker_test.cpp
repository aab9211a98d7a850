// Track linking, selection by length and the key-frame walk on hand-built link patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "link_patterns.h"
#include "model/match_set.h"
#include "tracking/match_linker.h"

namespace {

using link_test::AddChains;
using link_test::CaptureStdout;
using link_test::Linker;
using link_test::LinkerModel;
using link_test::TracksStartingAt;

std::vector<int32_t> ObservedFrames(const MatchSet& t) {
  std::vector<int32_t> frames;
  for (int32_t k = 0; k < t.GetObservationCount(); ++k) frames.push_back(t.GetObservation(k)->frame);
  return frames;
}

TEST(MatchLinker, LinkTracksBuildsOneTrackPerChainInFrameOrder) {
  auto m = LinkerModel(3, 2);
  const auto long_chain = AddChains(*m, 0, 2, 1);  // frame 0 element 0
  AddChains(*m, 0, 0, 1);                          // isolated: no track
  const auto short_chain = AddChains(*m, 0, 1, 1);
  const auto late_chain = AddChains(*m, 1, 2, 1);
  AddChains(*m, 2, 2, 1);

  EXPECT_TRUE(m->LinkTracks(false));
  auto& tracks = m->linker->all_tracks;
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0], m->GetFrame(0)->features[long_chain[0]].track);
  EXPECT_EQ(tracks[1], m->GetFrame(0)->features[short_chain[0]].track);
  EXPECT_EQ(tracks[2], m->GetFrame(1)->features[late_chain[0]].track);
  EXPECT_EQ(ObservedFrames(*tracks[0]), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(ObservedFrames(*tracks[1]), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(ObservedFrames(*tracks[2]), (std::vector<int32_t>{1, 2}));
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i]->index, static_cast<int32_t>(i));
    EXPECT_EQ(tracks[i]->state, -1);
    EXPECT_EQ(tracks[i]->status, -1);
    EXPECT_EQ(tracks[i]->owner, m.get());
    EXPECT_NE(dynamic_cast<SIFTMatchSet*>(tracks[i]), nullptr);
  }
  // Each observation names the feature that points back at the track, with its position.
  for (MatchSet* t : tracks) {
    for (int32_t k = 0; k < t->GetObservationCount(); ++k) {
      const TrackObservation* r = t->GetObservation(k);
      const FeaturePoint& p = m->GetFrame(r->frame)->features[r->feature_index];
      EXPECT_EQ(p.track, t);
      EXPECT_FLOAT_EQ(r->x, static_cast<float>(p.x));
      EXPECT_FLOAT_EQ(r->y, static_cast<float>(p.y));
    }
  }
  EXPECT_EQ(m->GetFrame(0)->features[1].track, nullptr);
  EXPECT_EQ(m->GetFrame(2)->features.back().track, nullptr);
  EXPECT_TRUE(m->linker->selected_tracks.empty());  // fresh tracks have state -1
}

TEST(MatchLinker, LinkWithSelectUsesTheOwnersMinimumLength) {
  auto m = LinkerModel(4, 3);
  const auto three = AddChains(*m, 0, 2, 2);
  const auto two = AddChains(*m, 2, 3, 1);
  m->LinkTracks(true);
  const auto selected = TracksStartingAt(*m, 0, three);
  EXPECT_EQ(m->linker->selected_tracks, selected);
  EXPECT_EQ(TracksStartingAt(*m, 2, two)[0]->state, -1);
}

TEST(MatchLinker, RelinkingForgetsEveryPreviousTrack) {
  auto m = LinkerModel(3, 2);
  AddChains(*m, 0, 2, 3);
  m->LinkTracks(true);
  // Cut the first chain after frame 0: its features in frames 0 and 1 now form no chain start.
  m->GetFrame(0)->features[0].next = -1;
  m->GetFrame(1)->features[0].previous = 5;  // a stale link that starts nothing
  m->LinkTracks(true);
  const std::set<MatchSet*> live(m->linker->all_tracks.begin(), m->linker->all_tracks.end());
  EXPECT_EQ(live.size(), 2u);
  for (int32_t f = 0; f < 3; ++f) {
    for (const FeaturePoint& p : m->GetFrame(f)->features) {
      if (p.track) {
        EXPECT_TRUE(live.count(p.track)) << "frame " << f << " keeps a deleted track";
      }
    }
  }
  EXPECT_EQ(m->GetFrame(0)->features[0].track, nullptr);
  EXPECT_EQ(m->GetFrame(2)->features[0].track, nullptr);
}

TEST(MatchLinker, LinksOutsideTheNextArrayEndTheChain) {
  auto m = LinkerModel(2, 2);
  AddChains(*m, 0, 1, 1);
  m->GetFrame(0)->features[0].next = 7;  // frame 1 holds one feature
  AddChains(*m, 1, 1, 1);
  m->GetFrame(1)->features[1].next = 0;  // past the last frame
  m->LinkTracks(false);
  ASSERT_EQ(m->linker->all_tracks.size(), 2u);
  EXPECT_EQ(ObservedFrames(*m->linker->all_tracks[0]), std::vector<int32_t>{0});
  EXPECT_EQ(ObservedFrames(*m->linker->all_tracks[1]), std::vector<int32_t>{1});
}

TEST(MatchLinker, SelectTracksSplitsAtTheMinimumLengthAndResetsStatuses) {
  auto m = LinkerModel(15, 15);
  const auto fourteen = AddChains(*m, 0, 13, 1);
  const auto fifteen = AddChains(*m, 0, 14, 1);
  m->LinkTracks(false);
  for (MatchSet* t : m->linker->all_tracks) t->status = 2;
  EXPECT_TRUE(m->SelectTracks());
  MatchSet* short_track = TracksStartingAt(*m, 0, fourteen)[0];
  MatchSet* long_track = TracksStartingAt(*m, 0, fifteen)[0];
  EXPECT_EQ(short_track->state, -1);
  EXPECT_EQ(short_track->status, -1);
  EXPECT_EQ(long_track->state, 0);
  EXPECT_EQ(long_track->status, -1);
  EXPECT_EQ(m->linker->selected_tracks, std::vector<MatchSet*>{long_track});
}

TEST(MatchLinker, SampleListsEndAtTheLastFrameOrTheNextMultiplePastIt) {
  // Half window s = 4. With 10 frames the two-frame samples are 0, 4, 8 and 9 and the triple-frame
  // samples 0, 4, 8 and 12 (past the last frame, still in the divisor); with 9 frames both are
  // 0, 4, 8.
  struct Case {
    int32_t frames;
    double two_frame, triple_frame;
    const char* printed;
  };
  const Case cases[] = {{10, 8.0 / 4, 3.0 / 4, "tracks:3"}, {9, 5.0 / 3, 3.0 / 3, "tracks:3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    auto m = LinkerModel(c.frames, 9);
    AddChains(*m, 0, c.frames - 1, 1);
    const auto tail = AddChains(*m, 5, c.frames - 1, 2);
    m->LinkTracks(true);
    for (MatchSet* t : TracksStartingAt(*m, 5, tail)) t->state = 2;  // counted, not selected
    EXPECT_DOUBLE_EQ(Linker(*m).AverageTwoFrameTracks(), c.two_frame);
    double triple = 0;
    EXPECT_EQ(CaptureStdout([&] { triple = Linker(*m).AverageTripleFrameTracks(); }), c.printed);
    EXPECT_DOUBLE_EQ(triple, c.triple_frame);
  }
}

TEST(MatchLinker, TwoFramesGiveKeysZeroAndOneWithoutSharedTrackTests) {
  auto m = LinkerModel(2, 15);
  AddChains(*m, 0, 1, 5);
  m->LinkTracks(true);
  m->solve_key_frames = {3};
  bool selected = false;
  const std::string printed = CaptureStdout([&] { selected = m->SelectKeyFrames(); });
  EXPECT_TRUE(selected);
  EXPECT_EQ(printed,
            "tracks:0two frames avg tracks:0\ntriple frames avg tracks:0\nkey frames:0\t1\t\n");
  EXPECT_EQ(m->linked_key_frames, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(m->solve_key_frames, (std::vector<int32_t>{0, 1}));
}

TEST(MatchLinker, LongTracksGiveKeysEveryHalfWindow) {
  auto m = LinkerModel(31, 15);  // s = 7
  AddChains(*m, 0, 30, 100);
  m->LinkTracks(true);
  const std::string printed = CaptureStdout([&] { m->SelectKeyFrames(); });
  // A3 = 5 sampled frames x 100 tracks / 6 entries (0, 7, 14, 21, 28, 35).
  EXPECT_EQ(printed,
            "tracks:500two frames avg tracks:100\ntriple frames avg tracks:83\n"
            "key frames:0\t7\t14\t21\t28\t30\t\n");
  EXPECT_EQ(m->linked_key_frames, (std::vector<int32_t>{0, 7, 14, 21, 28, 30}));
  EXPECT_EQ(m->linker->selected_tracks.size(), 100u);
}

TEST(MatchLinker, ShortIntervalsPromoteTheTracksThatSpanThem) {
  // 31 frames, s = 7, thresholds 36. Selected: A (20 tracks, 0..30) and E (40, 9..30). Rejected:
  // C (30, 0..12) and D (20, 5..14). Frame 0 shares only A with frame 14, so the first interval
  // shrinks to 9 and promotes C; from key 9, frame 4 (the key before) shares too little with 16 and
  // 13 until D is promoted and the interval reaches 11.
  auto m = LinkerModel(31, 15);
  const auto a = AddChains(*m, 0, 30, 20);
  const auto c = AddChains(*m, 0, 12, 30);
  const auto d = AddChains(*m, 5, 14, 20);
  const auto e = AddChains(*m, 9, 30, 40);
  m->LinkTracks(true);
  const std::string printed = CaptureStdout([&] { EXPECT_TRUE(m->SelectKeyFrames()); });
  EXPECT_EQ(printed,
            "tracks:220two frames avg tracks:46\ntriple frames avg tracks:36\n"
            "add tracks between 0 and 14\n"
            "add tracks between 0 and 9\n"
            "add tracks between 0 and 9\n"
            "add tracks between 9 and 16\n"
            "add tracks between 9 and 13\n"
            "add tracks between 9 and 11\n"
            "key frames:0\t4\t9\t11\t18\t25\t30\t\n");
  EXPECT_EQ(m->solve_key_frames, (std::vector<int32_t>{0, 4, 9, 11, 18, 25, 30}));

  // Selected by length first, then the promoted tracks in the order of the features that found
  // them, each once and with state 1.
  std::vector<MatchSet*> want = TracksStartingAt(*m, 0, a);
  for (const auto& group : {TracksStartingAt(*m, 9, e), TracksStartingAt(*m, 0, c),
                            TracksStartingAt(*m, 5, d)})
    want.insert(want.end(), group.begin(), group.end());
  EXPECT_EQ(m->linker->selected_tracks, want);
  for (MatchSet* t : TracksStartingAt(*m, 0, c)) EXPECT_EQ(t->state, 1);
  for (MatchSet* t : TracksStartingAt(*m, 5, d)) EXPECT_EQ(t->state, 1);
  for (MatchSet* t : TracksStartingAt(*m, 9, e)) EXPECT_EQ(t->state, 0);

  // A second walk finds nothing left to promote.
  CaptureStdout([&] { m->SelectKeyFrames(); });
  EXPECT_EQ(m->linker->selected_tracks.size(), want.size());
}

// The user's Stop, asked while the walk waits at its check, ends the walk with no key frames; a
// Stop outside a processing run does not touch a selection.
TEST(MatchLinker, AStopDuringTheRunEndsTheKeyWalkWithNoKeyFrames) {
  auto m = LinkerModel(31, 15);
  AddChains(*m, 0, 30, 100);
  m->LinkTracks(true);
  m->Stop();
  CaptureStdout([&] { EXPECT_TRUE(m->SelectKeyFrames()); });
  EXPECT_EQ(m->linked_key_frames, (std::vector<int32_t>{0, 7, 14, 21, 28, 30}));

  m->BeginStoppableRun();
  m->RequestPause();
  std::atomic<bool> done{false};
  bool selected = true;
  bool held = false;
  const std::string printed = CaptureStdout([&] {
    std::thread walk([&] {
      selected = m->SelectKeyFrames();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = !done.load();
    m->Stop();
    m->Resume();
    walk.join();
  });
  m->EndStoppableRun();
  EXPECT_TRUE(held) << "the walk waits at its check while the user is asked";
  EXPECT_FALSE(selected);
  EXPECT_NE(printed.find("Key-frame selection stopped.\n"), std::string::npos) << printed;
  EXPECT_TRUE(m->linked_key_frames.empty());
  EXPECT_TRUE(m->solve_key_frames.empty());
}

TEST(MatchLinker, SelectTracksBetweenSelectsTheSpanningTracksOnce) {
  auto m = LinkerModel(6, 15);
  const auto spanning = AddChains(*m, 0, 5, 3);
  AddChains(*m, 0, 2, 2);
  m->LinkTracks(true);  // everything is shorter than 15
  Linker(*m).SelectTracksBetween(0, 4);
  Linker(*m).SelectTracksBetween(0, 4);
  EXPECT_EQ(m->linker->selected_tracks, TracksStartingAt(*m, 0, spanning));
  EXPECT_EQ(Linker(*m).CountSharedTracks(0, 4), 3);
  EXPECT_EQ(Linker(*m).CountSharedTracksAnyState(0, 1), 3);
}

TEST(MatchLinker, WalksThatUsedToLoopFinish) {
  // A minimum track length below 3 gives a half window of 0, which never advanced.
  for (int32_t min_length : {-4, 0, 1, 2}) {
    SCOPED_TRACE(min_length);
    auto m = LinkerModel(5, min_length);
    AddChains(*m, 0, 4, 40);
    m->LinkTracks(true);
    CaptureStdout([&] { EXPECT_TRUE(m->SelectKeyFrames()); });
    EXPECT_EQ(m->linked_key_frames, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  }
  // Two frames with a window longer than the sequence.
  auto two = LinkerModel(2, 2);
  CaptureStdout([&] { EXPECT_TRUE(two->SelectKeyFrames()); });
  EXPECT_EQ(two->linked_key_frames, (std::vector<int32_t>{0, 1}));
}

// A slow walk forward: the features move a pixel a frame, far less than the key motion of a
// picture 4,000 px wide (180 px), while tracks of 200 frames begin every 10 frames and leave as
// steadily. The intervals still grow past the half window, but end while most of a key frame's
// tracks reach the next one, so that the frames between them see enough of the keys' points;
// only the shared-track thresholds (30% of the average count) used to stop them, 140 frames on.
TEST(MatchLinker, ASlowWalkGetsKeyFramesSpacedByWhatItsTracksShare) {
  constexpr int32_t kFrames = 400, kLife = 200, kStagger = 10;
  auto m = LinkerModel(kFrames, 15);  // s = 7
  m->image_width = 4000;
  for (int32_t start = kStagger - kLife; start < kFrames; start += kStagger)
    AddChains(*m, std::max(start, 0), std::min(start + kLife - 1, kFrames - 1), 10);
  m->LinkTracks(true);
  CaptureStdout([&] { EXPECT_TRUE(m->SelectKeyFrames()); });
  const std::vector<int32_t>& keys = m->linked_key_frames;
  ASSERT_GE(keys.size(), 7u);
  EXPECT_EQ(keys.front(), 0);
  EXPECT_EQ(keys.back(), kFrames - 1);
  for (size_t i = 0; i + 2 < keys.size(); ++i) {  // the last interval ends where the shot does
    SCOPED_TRACE(keys[i]);
    const int32_t interval = keys[i + 1] - keys[i];
    EXPECT_GT(interval, 14);         // lengthened past the half window ...
    EXPECT_LE(interval, kLife / 3);  // ... while two thirds of the key's tracks go on
  }
}

TEST(MatchLinker, FewerThanTwoFramesFailWithBothKeyListsEmpty) {
  for (int32_t frames : {0, 1}) {
    auto m = LinkerModel(frames, 15);
    if (frames == 1) AddChains(*m, 0, 0, 3);
    m->LinkTracks(true);
    m->linked_key_frames = {0, 4};
    m->solve_key_frames = {0, 4};
    bool selected = true;
    const std::string printed = CaptureStdout([&] { selected = m->SelectKeyFrames(); });
    EXPECT_FALSE(selected);
    EXPECT_NE(printed.find("at least two frames"), std::string::npos);
    EXPECT_TRUE(m->linked_key_frames.empty());
    EXPECT_TRUE(m->solve_key_frames.empty());
  }
}

TEST(MatchLinker, NewModelsGetAMatchLinkerOnceInstalled) {
  tirn::InstallMatchLinkerFactory();
  CameraMotion m;
  tirn::SetTrackLinkerFactory(nullptr);
  ASSERT_NE(dynamic_cast<CMatchLinker*>(m.linker.get()), nullptr);
  EXPECT_EQ(m.linker->owner, &m);
}

}  // namespace
