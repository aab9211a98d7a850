// CTrackFileParser: the text project file (".tir"), written from and read into the project model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/file_parser.h"
#include "model/project_data.h"

class CameraMotion;

// Reads and writes the tagged text project file. A load reads the file into staged records,
// checks every count, index and length against the file and the frame count, and only then
// replaces the model's content; a bad file leaves the model as it was.
class CTrackFileParser : public CFileParser {
 public:
  explicit CTrackFileParser(CameraMotion* model) : model_(model) {}

  // Writes the model; false (with a message) when it has no frames or the file cannot be written.
  // The previous file stays intact on failure.
  bool SaveProject(const std::string& path);
  // The text of the project file, with the sequence named by `pattern`.
  void WriteProjectText(std::FILE* file, const std::string& pattern) const;
  // Reads a project into the model. An unreadable file fails silently, a wrong header or a
  // damaged file with a message.
  bool LoadProject(const std::string& path, bool load_descriptors);

  // Reads the loaded contents into staged records without touching the model. The project path
  // anchors a relative sequence pattern. On failure Problem() says why.
  bool ParseProject(const std::string& project_path, bool load_descriptors);
  tirn::ProjectData& Staged() { return staged_; }
  const std::string& Problem() const { return problem_; }
  // True when the last load's failure was shown to the user already.
  bool ProblemShown() const { return problem_shown_; }
  bool HeaderMatched() const { return header_matched_; }

  // Finds "<name>" from the read position and "</name>" after it: begin is the byte after the
  // opening tag, end the byte before the closing one. False (outputs unchanged) unless both exist.
  bool GetSectionRange(const std::string& name, int32_t& begin, int32_t& end);
  // The same between from and to.
  bool GetSectionRangeIn(const std::string& name, int32_t from, int32_t to, int32_t& begin,
                         int32_t& end);

  // Section readers of ParseProject, in the order it calls them.
  bool ReadImageSequence();
  bool ReadMotionType();
  bool ReadIntrinsics();
  bool ReadFeatureTracks(bool load_descriptors);
  bool ReadTrackColors();
  bool ReadManualTracks();
  bool ReadMatchLink();
  bool ReadCameraTrack();
  bool ReadFrameCamera(int32_t frame, int32_t block_end);

  // Readers the load does not use: a "Keyframes" section appended to the model's linked key
  // frames, and the frame blocks of a "Match Points" section, which hold nothing kept.
  bool ReadKeyframes();
  bool ReadMatchPoints();

 private:
  bool Fail(const std::string& problem);
  // GetSectionRange that also refuses an opening tag without its closing tag.
  bool LocateSection(const std::string& name, int32_t& begin, int32_t& end, bool& found);
  // LocateSection for a section that every save writes: a missing one is refused too.
  bool LocateWrittenSection(const std::string& name, int32_t& begin, int32_t& end);
  // The next word, when it starts at or before `end`.
  bool WordBefore(int32_t end);
  bool IntBefore(int32_t end, int32_t& value, const char* what);
  bool DoubleBefore(int32_t end, double& value, const char* what);
  bool ReadTrack(int32_t end, tirn::TrackRecord& track, int32_t descriptor_length, bool keep_descriptor,
                 const char* what);
  // The rest of the line after a key found within [begin, end]; false when the key is absent.
  bool ValueAfterKey(const std::string& key, int32_t begin, int32_t end, std::string& value);

  void WriteTrack(std::FILE* file, const MatchSet& track, int32_t descriptor_length) const;

  CameraMotion* model_;
  tirn::ProjectData staged_;
  int64_t frame_count_ = 0;
  int32_t header_end_ = 0;
  bool feature_section_found_ = false;
  bool header_matched_ = false;
  bool problem_shown_ = false;
  bool open_tag_found_ = false;  // set by the last section search
  std::string project_path_;
  std::string problem_;
};
