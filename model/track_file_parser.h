// CTrackFileParser: the text project file (".tir"), written from and read into the project model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_parser.h"
#include "model/project_data.h"

class CameraMotion;
namespace tirn {
class AtomicFileWriter;
}

// Reads and writes the tagged text project file. A load reads the file into staged records,
// checks every count, index and length against the file and the frame count, and only then
// replaces the model's content; a bad file leaves the model as it was.
class CTrackFileParser : public CFileParser {
 public:
  explicit CTrackFileParser(CameraMotion* model) : model_(model) {}

  // Writes the model into `file`, whose target is `path` (the stored sequence is named from
  // there), without committing it; false (with a message) when it has no frames or the file
  // cannot be written.
  // Writes the model to `path` through a temporary file that replaces it only when complete, so
  // a failed save leaves the previous file; false (with a message) when nothing was saved.
  bool SaveProject(const std::string& path);
  bool WriteProject(tirn::AtomicFileWriter& file, const std::string& path);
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
  // The optional "Unposed Frames" section: how many frames the last solve left unposed and their
  // numbers in rising order. A file without it has every frame posed.
  bool ReadUnposedFrames();
  // Reads the focal length and the 16 pose values of a frame block that ends at block_end;
  // anything else in the block is refused.
  bool ReadFrameCamera(int32_t frame, int32_t block_end);

  // Readers the load does not use: a "Keyframes" section appended to the model's linked key
  // frames, and the frame blocks of a "Match Points" section, which hold nothing kept.
  bool ReadKeyframes();
  bool ReadMatchPoints();

 private:
  bool Fail(const std::string& problem);
  // Refuses words after the closing tag of the last section.
  bool NothingAfterLastSection();
  // Fail with the line that holds the byte at position named first.
  bool FailAt(int32_t position, const std::string& problem);
  // The line (from 1) that holds the byte at position.
  int64_t LineAt(int32_t position);
  // GetSectionRange that also refuses an opening tag without its closing tag.
  bool LocateSection(const std::string& name, int32_t& begin, int32_t& end, bool& found);
  // LocateSection for a section that every save writes: a missing one is refused too.
  bool LocateWrittenSection(const std::string& name, int32_t& begin, int32_t& end);
  // The next word, when it starts at or before `end`; token_start_ is where it starts.
  bool WordBefore(int32_t end);
  // The next word as a whole decimal integer, or as a finite decimal real; a missing word or
  // any other text is refused naming its line and `what`.
  bool IntBefore(int32_t end, int32_t& value, const std::string& what);
  bool FiniteBefore(int32_t end, double& value, const std::string& what);
  bool FiniteFloatBefore(int32_t end, float& value, const std::string& what);
  // Refuses a word left before `end` after a section's announced content.
  bool NothingMoreBefore(int32_t end, const std::string& content);
  bool ReadTrack(int32_t end, tirn::TrackRecord& track, int32_t descriptor_length, bool keep_descriptor,
                 const std::string& what);
  // The rest of the line after a key found within [begin, end]; false when the key is absent.
  // value_start_ is where the value starts.
  bool ValueAfterKey(const std::string& key, int32_t begin, int32_t end, std::string& value);
  // A whole number after a key, blanks around it allowed; false (refused) for anything else.
  bool IntAfterKey(const std::string& key, int32_t begin, int32_t end, int32_t& value, bool& found);

  void WriteTrack(std::FILE* file, const MatchSet& track, int32_t descriptor_length) const;

  CameraMotion* model_;
  tirn::ProjectData staged_;
  int64_t frame_count_ = 0;
  int32_t header_end_ = 0;
  bool feature_section_found_ = false;
  bool feature_section_written_ = false;  // the header's revision says every save writes it
  bool header_matched_ = false;
  bool problem_shown_ = false;
  bool open_tag_found_ = false;  // set by the last section search
  int32_t token_start_ = 0;
  int32_t value_start_ = 0;
  std::vector<int32_t> line_starts_;  // built on the first message that names a line
  std::string project_path_;
  std::string problem_;
};
