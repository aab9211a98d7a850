// The project object: the one concrete model, with project path, sequence set-up and clearing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/structure_motion.h"

class CTrackFileParser;
namespace tirn {
class AtomicFileWriter;
}

// Sequence settings passed to SetupImageSequence.
struct ImageSequenceSettings {
  std::string pattern;  // file name whose digit run before the extension is the base number
  int32_t first = 0;
  int32_t last = 0;
  int32_t step = 1;
};

// Colour of one automatic track, indexed like the linker's track list.
struct TrackColor {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};

class CameraMotion : public StructureMotion {
 public:
  CameraMotion();
  ~CameraMotion() override;

  bool Initialize() override;

  // Turns a numbered file name and a frame range into frames. Always reports success.
  virtual bool SetupImageSequence(ImageSequenceSettings settings);
  // Points the project at pictures that moved: the sequence's folder and every frame's folder
  // become `folder`, the file names stay. Refused (false, nothing changed) when frame 0's picture
  // is not in that folder. Frames without a size take the size of frame 0's picture.
  bool RelinkPictures(const std::string& folder);
  // The folder the sequence's pictures are read from.
  std::string PictureFolder() const;
  // Clear, then `count` new CameraFrames numbered 0..count-1.
  virtual bool CreateFrames(int32_t count);
  // Deletes frames, automatic and manual tracks, empties the linked key frames and the track
  // colours: what belongs to one project. Solve key frames, intrinsics, options and the status
  // word stay.
  virtual bool Clear();

  // Writes the motion-type and camera-model keyword lines of the text project file.
  void WriteModelKeywords(std::FILE* file) const;
  // Derives the project title from the project path.
  void UpdateProjectTitle();
  // True when the last frame's pose is not exactly the identity.
  bool IsCameraSolved() const;
  bool HasProjectPath() const { return !project_path.empty(); }
  // Solves every frame's pose from the key frames with the solve of the camera-model flag word.
  void SolveByCameraModel();

  // Exports, defined in export/. The camera writers read the camera of every posed frame
  // (PosedFrames) and the points of the selected tracks that have one; a frame left unposed gets
  // no camera, and the others keep their frame numbers (the text file then names each block's
  // frame in a comment line before it). Flags bit 0 writes the cameras, bit 1 the points, and
  // every world-space length is multiplied by `scale`. Export picks the writer by the exact text
  // after the path's last '.': "txt" camera text file, "ms" 3ds max script, "ma" Maya ASCII
  // scene; any other extension, and a file that cannot be written, give false with a printed
  // reason and leave any previous file as it was.
  bool Export(const std::string& path, int32_t flags, double scale) const;
  bool ExportCameraText(const std::string& path, int32_t flags, double scale) const;
  bool Export3dsMaxScript(const std::string& path, int32_t flags, double scale) const;
  // Also false, after writing the header statements, when the project has no frame.
  bool ExportMayaAscii(const std::string& path, int32_t flags, double scale) const;
  // Writes the feature-track text file; a file that cannot be written is reported.
  bool ExportFeatureTracks(const std::string& path) const;
  // Writes the focal length of the first posed frame, then the reliable track points with colour,
  // descriptor and observations, and the frame list. Refused (false, nothing written) while the
  // KLT tracker is current, without frames, without solved cameras, or when a reliable track has
  // no descriptor; all but the first and write failures are reported.
  bool Export3DPoints(const std::string& path) const;

  // Project files: the binary format for a path ending exactly in ".tirb", the text format
  // otherwise. On success the path and title are remembered; a failed load leaves the model as
  // it was.
  bool LoadProject(const std::string& path, bool load_descriptors);
  bool SaveProject(const std::string& path);
  // Writes the project into `file`, whose target is `path` (which chooses the format and from
  // which the stored sequence is named), without committing it: for a caller that puts several
  // files in place together. False, with a message, when the project or the file cannot be
  // written; the caller discards the file.
  bool WriteProject(tirn::AtomicFileWriter& file, const std::string& path);
  // A digest of everything a project file keeps (sequence, motion and camera model, intrinsics,
  // tracks, colours, cameras): equal digests mean a save would write the same project.
  uint64_t ContentDigest() const;
  // Why the last LoadProject failed ("it is a folder", "No such file or directory", what is
  // damaged), and whether the reader already showed that to the user (a damaged file is shown; a
  // file that cannot be read at all, or a binary file of another kind, is not), so a caller adds
  // a message of its own only when none was shown.
  const std::string& LoadProblem() const { return load_problem_; }
  bool LoadProblemShown() const { return load_problem_shown_; }
  // Why the last SaveProject failed (the file cannot be made or written, the project has no
  // frames, a value cannot be stored); empty after a success.
  const std::string& SaveProblem() const { return save_problem_; }
  // Appends the tracks of a feature-track file as automatic tracks; a bad file adds nothing.
  bool ImportFeatureTracks(const std::string& path);
  // Applies one motion-type or camera-model keyword of the text project file.
  void ParseModelKeyword(const std::string& word);

  // Gives every automatic track the mean picture colour under its features over the whole
  // sequence (yellow for a track with none), indexed like the linker's track list. Nothing
  // without a linker.
  void EstimateTrackColors();
  // Turns a sequence imported with a step above 1 into the full sequence: creates the missing
  // frames, makes the imported frames the linked key frames, carries the tracks through the new
  // frames with the installed KLT tracker of existing features, sets the step to 1 and solves the
  // poses again. Refused, with a printed line, when the frames do not match first, last and step.
  void InterpolateTracks();
  // Recreates every frame's automatic features from the observations of the automatic tracks;
  // nothing when `rebuild` is false.
  void RebuildFeaturesFromTracks(bool rebuild);

  std::string project_path;
  std::string project_title;
  bool save_descriptors = true;  // "Feature Descriptor" choice of the save dialog
  // Owned; created by Initialize, deleted by the destructor.
  CTrackFileParser* text_parser = nullptr;
  std::vector<TrackColor> track_colors;

 private:
  std::string load_problem_;
  bool load_problem_shown_ = false;
  std::string save_problem_;
};
