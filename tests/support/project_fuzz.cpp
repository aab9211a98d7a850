// One fuzz input through the three readers of outside project data (text, binary, tracks).
#include "support/project_fuzz.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera_motion.h"
#include "model/feature_track_import.h"
#include "model/match_set.h"
#include "model/project_data.h"
#include "model/track_binary_file_parser.h"
#include "model/track_file_parser.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/loaded_model_checks.h"

namespace tirn::test {
namespace {

// Project paths in a folder that does not exist, so no picture is found.
constexpr char kTextPath[] = "/nonexistent-tirn-fuzz/fuzz.tir";
constexpr char kBinaryPath[] = "/nonexistent-tirn-fuzz/fuzz.tirb";
constexpr int64_t kMaxFuzzFrames = 64;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckTracks(const CameraMotion& model, const std::vector<MatchSet*>& tracks, bool manual) {
  for (const MatchSet* track : tracks) {
    for (int32_t i = 0; i < track->GetObservationCount(); ++i) {
      const TrackObservation& observation = *track->GetObservation(i);
      const VideoFrame* frame = model.GetFrame(observation.frame);
      Check(frame != nullptr);
      const std::vector<FeaturePoint>& features = manual ? frame->manual_features : frame->features;
      Check(observation.feature_index >= 0 &&
            observation.feature_index < static_cast<int32_t>(features.size()));
      Check(features[static_cast<size_t>(observation.feature_index)].track == track);
    }
  }
}

void CheckModel(const CameraMotion& model) {
  CheckTracks(model, model.linker->all_tracks, false);
  CheckTracks(model, model.manual_tracks, true);
  for (const VideoFrame* frame : model.frames) Check(frame->pose.allFinite() && std::isfinite(frame->focal_scale));
  Check(FindUnsoundValue(model).empty());
}

bool SmallEnough(const ProjectData& data) {
  return SequenceFrameCount(data.first, data.last, data.step) <= kMaxFuzzFrames;
}

// The bytes a writer gives into a stream.
template <typename Write>
std::string Written(Write write) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  Check(memory != nullptr);
  write(memory);
  std::fclose(memory);
  std::string bytes(text, size);
  std::free(text);
  return bytes;
}

// What one reader accepted, the other format must accept too: both make the same checks, so a
// conversion never writes a file that does not load. Patterns the other format cannot hold (a
// line end, a tag or a key of the text's image-sequence section in its pattern line) and projects without frames (never written as text)
// are no such case.
bool Convertible(const CameraMotion& model) {
  return model.GetFrameCount() > 0 && model.sequence_pattern.size() < 4000 &&
         model.sequence_pattern.find_first_of(std::string("<:\r\n\0", 5)) == std::string::npos;
}

void CheckTextReadsBack(CameraMotion& model) {
  if (!Convertible(model)) return;
  const std::string text =
      Written([&](std::FILE* file) { CTrackFileParser(&model).WriteProjectText(file, model.sequence_pattern); });
  CameraMotion again;
  CTrackFileParser parser(&again);
  parser.LoadFromMemory(text.data(), text.size());
  Check(parser.ParseProject(kTextPath, true));
}

void CheckBinaryReadsBack(CameraMotion& model) {
  if (!Convertible(model)) return;
  const std::string bytes =
      Written([&](std::FILE* file) { CTrackBinaryFileParser(&model).WriteProjectBytes(file, model.sequence_pattern); });
  CameraMotion again;
  CTrackBinaryFileParser parser(&again);
  Check(parser.ParseProject(bytes, kBinaryPath, true));
}

}  // namespace

int FuzzProjectReaders(const uint8_t* data, size_t size) {
  int accepted = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    CameraMotion model;
    CTrackFileParser parser(&model);
    parser.LoadFromMemory(bytes.data(), bytes.size());
    if (parser.ParseProject(kTextPath, true) && SmallEnough(parser.Staged())) {
      CommitProjectData(model, std::move(parser.Staged()));
      CheckModel(model);
      CheckBinaryReadsBack(model);
      ++accepted;
    }
  }
  {
    CameraMotion model;
    CTrackBinaryFileParser parser(&model);
    if (parser.ParseProject(bytes, kBinaryPath, true) && SmallEnough(parser.Staged())) {
      CommitProjectData(model, std::move(parser.Staged()));
      CheckModel(model);
      CheckTextReadsBack(model);
      ++accepted;
    }
  }
  {
    CameraMotion model;
    model.SetupImageSequence({"/nonexistent-tirn-fuzz/img01.png", 1, 4, 1});
    std::vector<TrackRecord> tracks;
    std::string problem;
    if (ParseFeatureTrackText(bytes, model.GetFrameCount(), 3, tracks, problem) ==
        TrackFileResult::kTracks) {
      AppendAutomaticTracks(model, std::move(tracks));
      CheckModel(model);
      ++accepted;
    }
  }
  return accepted;
}

}  // namespace tirn::test
