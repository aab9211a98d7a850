// A project file read into plain records, checked whole, then committed to the model in one step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "estimation/feature_point.h"
#include "model/camera_motion.h"

namespace tirn {

class AtomicFileWriter;

// Largest frame count a project file may announce. The frames are created before any picture is
// read, so a damaged range must not allocate without bound; a million frames is hours of film.
constexpr int64_t kMaxProjectFrames = 1000000;

// One track as stored in a project or feature-track file.
struct TrackRecord {
  int32_t state = -1;
  int32_t status = -1;
  double X = 0.0;
  double Y = 0.0;
  double Z = 1.0;
  std::vector<TrackObservation> observations;  // frame and x, y; feature indices come at commit
  bool has_descriptor = false;  // a descriptor is attached at commit (possibly of 0 values)
  std::vector<float> descriptor;
};

// One frame block of the camera track.
struct CameraRecord {
  bool present = false;
  double focal = 0.0;  // effective focal length; the frame's focal scale becomes focal / fx
  double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // world to camera, row order
};

// Everything a project load changes. Seeded from the model, so what a file leaves out keeps the
// value the model had (or the image-sequence set-up gives).
struct ProjectData {
  std::string pattern;
  int32_t first = 0;
  int32_t last = 0;
  int32_t step = 1;
  int32_t motion_type = FREE_MOVE;
  int32_t camera_model = kCameraFocalConstant;
  int32_t focal_estimated = 1;
  bool has_intrinsics = false;  // false keeps the intrinsics of the image-sequence set-up
  double fx = 0.0;
  double fy = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  double skew_ratio = 0.0;
  double aspect_ratio = 1.0;
  std::vector<TrackRecord> tracks;
  std::vector<TrackRecord> manual_tracks;
  std::optional<std::vector<TrackColor>> colors;  // absent: the set-up leaves none
  std::optional<int32_t> min_track_length;        // absent: the set-up's value stays
  bool rebuild_selected_tracks = false;
  std::vector<CameraRecord> cameras;  // indexed by frame; frames without a record keep theirs
  std::vector<int32_t> unposed_frames;  // frames the last solve left unposed, in rising order
  bool sync_play_range = false;       // the text reader tells the shell the new frame count
};

ProjectData ProjectDataFromModel(const CameraMotion& model);

// The number of frames the image-sequence set-up makes of a range (0 when it makes none).
int64_t SequenceFrameCount(int64_t first, int64_t last, int64_t step);
// Whether a project may announce the range: its frame count is at most kMaxProjectFrames and
// last - first fits in int32, as the set-up computes it.
bool IsAcceptableSequenceRange(int32_t first, int32_t last, int32_t step);

// Replaces the model's content by the data: image-sequence set-up, camera model, intrinsics,
// tracks with their features, colours, minimum track length, cameras, refreshed inverse poses
// and intrinsic matrices. The data must have been checked against the frame count; nothing here
// can fail. The set-up empties the model's manual tracks, so the file's replace them.
void CommitProjectData(CameraMotion& model, ProjectData&& data);

// Applies one keyword of the Motion Type section: a motion type, or the nibble of the camera
// model it names (the other three kept, 16 bits). A focal keyword also sets whether the focal
// length must be estimated. Other words change nothing.
void ApplyModelKeyword(const std::string& word, int32_t& motion_type, int32_t& camera_model,
                       int32_t& focal_estimated);

// Appends the records as automatic tracks (SIFTMatchSet) after the linker's tracks, numbering
// them on, and appends one automatic feature per observation to its frame. Frames must exist.
void AppendAutomaticTracks(CameraMotion& model, std::vector<TrackRecord>&& tracks);

// The first steps and the last of every project save. RefuseUnstorableProject: when the model
// holds a camera value the readers would refuse, tells the user and sets `problem`, and returns
// true (nothing is written then). CommitProjectFile: puts the written file in place of the
// target; on failure tells the user, sets `problem` and leaves the target as it was.
bool RefuseUnstorableProject(const CameraMotion& model, const std::string& path, std::string& problem);
bool CommitProjectFile(AtomicFileWriter& file, std::string& problem);

// Tells the user about a project or track file, through the message-box service.
void ShowProjectMessage(const std::string& text);

// The sequence pattern as a project file stores it: relative to the project file ("./seq/a.png",
// "../b/a.png") when both are known, as stored otherwise.
std::string PatternForProjectFile(const std::string& pattern, const std::string& project_path);
// Why a project whose sequence pattern holds a line end is not saved: the line would split.
inline constexpr char kPatternWithLineEnd[] = "the sequence pattern holds a line end";
// A stored pattern made absolute against the project's folder. Patterns written on Windows may
// use '\' as separator; it is read as '/'.
std::string PatternFromProjectFile(const std::string& stored, const std::string& project_path);

// The descriptor length a save writes after "kpts:" (text) or in the header (binary), or -1
// when descriptors are not saved: the save-descriptors flag is set and the first automatic track
// has a descriptor. The length is that descriptor's, raised to a multiple of 16 so that the file
// reads back.
int32_t SavedDescriptorLength(const CameraMotion& model);
// Exactly `length` values of the track's descriptor: cut, or padded with zeros (all zeros when
// the track has none), so every track of a file has the announced length.
std::vector<float> DescriptorValuesForSave(const MatchSet& track, int32_t length);

// The absolute value of frame i's effective focal length, K00 times its focal scale.
double EffectiveFocal(const VideoFrame& frame);

// The camera a project file stores for a frame: its effective focal length and its pose, row by
// row. A frame left unposed whose camera a reader would refuse (a solve that never placed it
// leaves any numbers there) stores the plain camera, fx at the origin looking down the axis, so
// the file loads; the file's unposed marks keep that camera from being used.
struct StoredCamera {
  double focal = 0.0;
  double pose[16] = {};
};
StoredCamera CameraForProjectFile(const CameraMotion& model, const VideoFrame& frame);

// The frames of the model left unposed, in rising order: what a project file's unposed marks hold.
std::vector<int32_t> UnposedFrameNumbers(const CameraMotion& model);

}  // namespace tirn
