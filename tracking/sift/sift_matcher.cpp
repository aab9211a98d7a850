// The SIFT sequence tracker: keys per frame, matches per frame pair, links and tracks.
#include "tracking/sift/sift_matcher.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/printed_text.h"
#include "base/vformat.h"
#include "image/picture.h"
#include "model/current_frame.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "tracking/matching/keypoint_matching.h"
#include "tracking/run_pictures.h"
#include "tracking/sift/sift_keygen.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/worker_threads.h"

namespace tirn {

double TrackerProgressStep(int32_t first, int32_t last) {
  return last > first ? 1.0 / (last - first) : 1.0;
}

void ClampTrackerRange(int32_t frame_count, int32_t& first, int32_t& last) {
  if (first < 0) first = 0;
  if (first >= frame_count) first = frame_count - 1;
  if (last < 0 || last >= frame_count) last = frame_count - 1;
  if (last < first) std::swap(first, last);
}

std::string FormatMessageText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = tirn::VFormatC(format, args);
  va_end(args);
  return text;
}

void GenerateFrameKeys(const FloatGrayImage& image, OwnedKeyList& keys, SiftWorkers workers) {
  keys.Clear();
  SIFT::SIFTKeyGen generator(workers);
  generator.GenerateKeys(image, keys.keys);
  for (size_t i = 0; i < keys.keys.size(); ++i) keys.keys[i]->index = static_cast<int32_t>(i);
}

FeaturePoint* LinkMatch(VideoFrame& previous, VideoFrame& current, const CMatch& match) {
  const int32_t a = match.first_key->index;
  const int32_t b = match.second_key->index;
  if (a < 0 || b < 0 || a >= static_cast<int32_t>(previous.features.size()) ||
      b >= static_cast<int32_t>(current.features.size())) {
    return nullptr;
  }
  FeaturePoint& target = current.features[b];
  if (target.previous != -1) return nullptr;  // an earlier match already took b
  previous.features[a].next = b;
  target.previous = a;
  return &target;
}

void CloseFrameTracks(StructureMotion* model, VideoFrame& frame,
                      const std::vector<SIFT::CKeypoint*>& keys) {
  ExtendTracksWithFrame(model, frame, keys);
  FinishEndingTrackDescriptors(frame);
}

namespace {

// Workers making the keys of upcoming frames at most. Each also bounds the frames held ahead of
// the tracking thread (each a picture and its keys): at most one more than the workers.
constexpr int32_t kMaxSiftKeyWorkers = 3;

// One frame's picture, read ahead of the tracking thread, and when a worker made them, its keys
// with the lines the detector printed while making them.
struct SiftFrameAhead {
  Picture picture;
  bool loaded = false;
  std::string failure;  // why a picture that was read got no keys
  bool has_keys = false;
  OwnedKeyList keys;
  std::string printed;
};

}  // namespace

void GeneratePictureKeys(const Picture& picture, OwnedKeyList& keys, SiftWorkers workers) {
  FloatGrayImage image;
  ConvertImageToFloatGray(picture, image);
  GenerateFrameKeys(image, keys, workers);
}

bool RunSiftFrameLoop(StructureMotion* model, int32_t first, int32_t last,
                      const std::function<void(const SiftFrameStep&)>& step) {
  model->ClearFeatureTracks();
  const int32_t n = model->GetFrameCount();
  if (n > 0) {
    ClampTrackerRange(n, first, last);
    TrackingRunReport& report = model->tracking_report;
    report = TrackingRunReport{first, last, 0, false, {}};
    TaskProgress* progress = model->progress.get();
    if (progress) {
      progress->SetStep(TrackerProgressStep(first, last));
      progress->SetPos(0.0);
    }
    RunPictureReader pictures;
    // With more than one thread, workers read the pictures and make their keys ahead, each frame
    // on one thread (the detector's own two halves run inline there). The detector's lines are
    // held back per frame and printed when the tracking thread takes the frame, so the output
    // reads as a one-thread run's; a frame it never takes (a stop, a failed read before it)
    // prints nothing. With one thread, each picture is read when taken and its keys made in
    // place, as the detector always did.
    std::vector<std::string> paths;
    for (int32_t f = first; f <= last; ++f) paths.push_back(model->GetFrame(f)->image_file_name);
    const int32_t workers = std::clamp(TrackingThreads() - 1, 0, kMaxSiftKeyWorkers);
    if (workers > 0) PrepareSiftDetectorTables();
    FramePrefetch<SiftFrameAhead> ahead(
        static_cast<int32_t>(paths.size()), workers, workers, [&paths, workers](int32_t k) {
          SiftFrameAhead p;
          p.loaded = p.picture.Load(paths[k]);
          if (p.loaded && workers > 0) {
            HeldBackText hold(p.printed);
            // Running out of memory is this frame's failure: the run ends there.
            try {
              GeneratePictureKeys(p.picture, p.keys, SiftWorkers::kInline);
              p.has_keys = true;
            } catch (const std::bad_alloc&) {
              p.keys = OwnedKeyList();
              p.failure = kNoMemoryToPrepareFrame;
            }
          }
          return p;
        });
    OwnedKeyList previous_keys;
    for (int32_t f = first; f <= last; ++f) {
      if (!model->KeepRunning()) {
        model->ClearFeatureTracks();
        report.frames_tracked = 0;
        report.ended_early = true;
        break;
      }
      VideoFrame& frame = *model->GetFrame(f);
      SiftFrameAhead next = ahead.Take();
      Picture& picture = next.picture;
      auto end_here = [&] {
        if (f > first) CloseFrameTracks(model, *model->GetFrame(f - 1), previous_keys.keys);
        report.ended_early = true;
        report.end_reason = pictures.Refusal();
      };
      if (!pictures.Accept(frame, picture, next.loaded, next.failure)) {
        end_here();
        break;
      }
      OwnedKeyList keys;
      if (next.has_keys) {
        PrintHeldBackText(next.printed);
        keys = std::move(next.keys);
      } else {
        try {
          GeneratePictureKeys(picture, keys, SiftWorkers::kThreads);
        } catch (const std::bad_alloc&) {
          // Refused as the workers refuse a frame whose keys they could not make.
          keys = OwnedKeyList();
          pictures.Accept(frame, picture, true, kNoMemoryToPrepareFrame);
          end_here();
          break;
        }
      }
      step({f, f == first, frame, picture, previous_keys, keys});
      if (f == last) CloseFrameTracks(model, frame, keys.keys);
      previous_keys = std::move(keys);
      report.frames_tracked = f - first + 1;
      CurrentFrameService().SetCurrentFrame(f);
      if (progress) progress->Step();
    }
  }
  model->ApplyIntrinsicsToAllFrames();
  SIFTMatcher::NumberTracks(model);
  return model->SelectTracks();
}

}  // namespace tirn

void SIFTMatcher::SetParameters(int32_t quality, int32_t max_count, int32_t min_distance,
                                int32_t filter) {
  SetSiftQuality(quality);
  SiftSettings().maxcount = max_count;
  SiftSettings().mindistance = min_distance;
  SiftSettings().enableadvanced = filter != 0;
  SiftSettings().showtimings = true;
}

void SIFTMatcher::AddKeysToFrame(VideoFrame& frame, const std::vector<SIFT::CKeypoint*>& keys) {
  for (const SIFT::CKeypoint* key : keys) frame.AddFeature(FeaturePoint(key->x, key->y));
}

void SIFTMatcher::LinkMatches(VideoFrame& previous, VideoFrame& current,
                              const std::vector<CMatch*>& matches) {
  for (const CMatch* m : matches) tirn::LinkMatch(previous, current, *m);
}

void SIFTMatcher::NumberTracks(StructureMotion* model) {
  std::vector<MatchSet*>& tracks = model->linker->all_tracks;
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i]->index = static_cast<int32_t>(i);
}

bool SIFTMatcher::TrackFeatures(StructureMotion* model, int32_t first, int32_t last) {
  PrintSiftParameters();
  first_frame = first;
  last_frame = last;
  return tirn::RunSiftFrameLoop(model, first, last, [&](const tirn::SiftFrameStep& s) {
    std::printf("frameno:%d, feature count:%d\n", s.frame_number,
                static_cast<int>(s.keys.keys.size()));
    AddKeysToFrame(s.frame, s.keys.keys);
    if (s.is_first) return;
    CMatchKeys matching;
    std::vector<CMatch*> matches = MatchKeypoints(s.previous_keys.keys, s.keys.keys, nullptr);
    const std::vector<CMatch*> good =
        FilterMatchesByFundamental(s.frame.image_file_name, matches, 1.5, 0.95);
    VideoFrame& before = *model->GetFrame(s.frame_number - 1);
    LinkMatches(before, s.frame, good);
    tirn::CloseFrameTracks(model, before, s.previous_keys.keys);
    tirn::DeleteMatches(matches);
  });
}

void ConvertImageToFloatGray(const tirn::Picture& picture, FloatGrayImage& image) {
  const int32_t w = picture.Width(), h = picture.Height();
  image.Create(h, w);
  if (w <= 0 || h <= 0) return;
  const int32_t bytes = picture.RowBytes() / w;
  const float kb = static_cast<float>(0.114 / 255.0);
  const float kg = static_cast<float>(0.587 / 255.0);
  const float kr = static_cast<float>(0.299 / 255.0);
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* src = picture.StoredRow(i);
    float* dst = image.rowTable[h - 1 - i];  // stored rows run bottom-up
    if (bytes == 3) {
      for (int32_t x = 0; x < w; ++x) {
        dst[x] = src[3 * x] * kb + src[3 * x + 1] * kg + src[3 * x + 2] * kr;
      }
    } else if (bytes == 1) {
      for (int32_t x = 0; x < w; ++x) dst[x] = src[x] / 255.0f;
    }
  }
}

void ConvertFloatGrayToImage(const FloatGrayImage& image, tirn::Picture& picture) {
  FloatGrayImage copy = image;
  copy.NormalizeRange();
  picture.Create(copy.width, copy.height);
  for (int32_t k = 0; k < copy.height && k < picture.Height(); ++k) {
    uint8_t* row = picture.StoredRow(k);
    for (int32_t x = 0; x < copy.width; ++x) {
      const auto v = static_cast<uint8_t>(static_cast<int>(copy.rowTable[k][x] * 255.0f));
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
}
