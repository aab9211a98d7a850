// CTrackFileParser: the text project file (".tir"), written from and read into the project model.
#include "model/track_file_parser.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/camera_value_limits.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace {

constexpr char kHeader[] = "#camera track project file";
constexpr size_t kHeaderCompared = 26;
// The line after the header in the files this program writes: they always hold a <Feature Tracks>
// section (empty when there are no tracks), so a reader requires it. Older files have no such line
// and leave the section out when they hold no tracks. Readers look only for sections after the
// header, so older ones read these files too.
constexpr char kRevisionLine[] = "#revision 1.1";
constexpr char kRevisionKey[] = "#revision ";

constexpr char kUnposedFramesSection[] = "Unposed Frames";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Saving

void CTrackFileParser::WriteTrack(std::FILE* file, const MatchSet& track,
                                  int32_t descriptor_length) const {
  const int32_t count = track.GetObservationCount();
  std::fprintf(file, "%d\t%d\t%d\t%.7f\t%.7f\t%.7f\n", count, track.state, track.status,
               tirn::FiniteOrZero(track.X), tirn::FiniteOrZero(track.Y), tirn::FiniteOrZero(track.Z));
  for (int32_t i = 0; i < count; ++i) {
    const TrackObservation* observation = track.GetObservation(i);
    std::fprintf(file, "%d %.5f %.5f\t", observation->frame, tirn::FiniteOrZero(observation->x),
                 tirn::FiniteOrZero(observation->y));
    if ((i + 1) % 8 == 0) std::fputc('\n', file);
  }
  std::fputc('\n', file);
  if (descriptor_length >= 0) {
    for (float value : tirn::DescriptorValuesForSave(track, descriptor_length)) {
      std::fprintf(file, "%f\t", value);
    }
  }
  std::fputs("\n\n", file);
}

void CTrackFileParser::WriteProjectText(std::FILE* file, const std::string& pattern) const {
  tirn::ScopedCLocale c_locale;
  const CameraMotion& model = *model_;
  std::fprintf(file, "%s\n%s\n", kHeader, kRevisionLine);
  std::fprintf(file, "<Image Sequence>\n");
  std::fprintf(file, "Sequence:%s\n", pattern.c_str());
  std::fprintf(file, "start:%d\n", model.first_frame);
  std::fprintf(file, "step:%d\n", model.frame_step);
  std::fprintf(file, "end:%d\n", model.last_frame);
  std::fprintf(file, "</Image Sequence>\n\n");

  std::fprintf(file, "<Motion Type>\n");
  model.WriteModelKeywords(file);
  std::fprintf(file, "</Motion Type>\n\n");

  std::fprintf(file, "<intrinsic parameter>\n");
  for (double value : {model.fx, model.fy, model.cx, model.cy, model.skew_ratio, model.aspect_ratio}) {
    std::fprintf(file, "%.7lf\t", tirn::FiniteOrZero(value));
  }
  std::fprintf(file, "\n</intrinsic parameter>\n\n");

  {
    static const std::vector<MatchSet*> kNoTracks;
    const std::vector<MatchSet*>& tracks = model.linker ? model.linker->all_tracks : kNoTracks;
    std::fprintf(file, "<Feature Tracks>\n");
    const int32_t descriptor_length = tirn::SavedDescriptorLength(model);
    if (descriptor_length >= 0) std::fprintf(file, "kpts: %d\n", descriptor_length);
    std::fprintf(file, "%d\n\n", static_cast<int32_t>(tracks.size()));
    for (const MatchSet* track : tracks) WriteTrack(file, *track, descriptor_length);
    std::fprintf(file, "</Feature Tracks>\n");
  }
  if (!model.manual_tracks.empty()) {
    std::fprintf(file, "\n<Manual Tracks>\n");
    std::fprintf(file, "%d\n\n", static_cast<int32_t>(model.manual_tracks.size()));
    for (const MatchSet* track : model.manual_tracks) WriteTrack(file, *track, -1);
    std::fprintf(file, "</Manual Tracks>\n\n");
  }
  if (!model.track_colors.empty()) {
    std::fprintf(file, "\n<Track Color>\n");
    std::fprintf(file, "%d\n", static_cast<int32_t>(model.track_colors.size()));
    for (const TrackColor& color : model.track_colors) {
      std::fprintf(file, "%d %d %d\n", color.red, color.green, color.blue);
    }
    std::fprintf(file, "</Track Color>\n\n");
  }
  std::fprintf(file, "<Match Link>\nMin Track Length: %d\n</Match Link>\n\n", model.min_track_length);

  std::fprintf(file, "<Camera Track>\n");
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const tirn::StoredCamera camera = tirn::CameraForProjectFile(model, *model.GetFrame(i));
    std::fprintf(file, "<FRAME%d>\n", i);
    std::fprintf(file, "%lf\n", tirn::FiniteOrZero(camera.focal));
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        std::fprintf(file, "%.10lf\t", tirn::FiniteOrZero(camera.pose[row * 4 + column]));
      }
      std::fputc('\n', file);
    }
    std::fprintf(file, "</FRAME%d>\n", i);
  }
  std::fprintf(file, "</Camera Track>\n\n");
  // Written only when a solve left frames unposed, so a project without such frames is stored as
  // before. Older readers never look at a section they do not know: they load the frames' stored
  // cameras as posed.
  const std::vector<int32_t> unposed = tirn::UnposedFrameNumbers(model);
  if (!unposed.empty()) {
    std::fprintf(file, "<%s>\n%d\n", kUnposedFramesSection, static_cast<int32_t>(unposed.size()));
    for (size_t k = 0; k < unposed.size(); ++k) {
      std::fprintf(file, "%d%c", unposed[k], (k + 1) % 16 == 0 || k + 1 == unposed.size() ? '\n' : ' ');
    }
    std::fprintf(file, "</%s>\n\n", kUnposedFramesSection);
  }
}

bool CTrackFileParser::SaveProject(const std::string& path) {
  problem_.clear();
  tirn::AtomicFileWriter file(path);
  return WriteProject(file, path) && tirn::CommitProjectFile(file, problem_);
}

bool CTrackFileParser::WriteProject(tirn::AtomicFileWriter& file, const std::string& path) {
  if (tirn::RefuseUnstorableProject(*model_, path, problem_)) return false;
  std::printf("Begin Save project File\n");
  if (model_->GetFrameCount() == 0) {
    tirn::ShowProjectMessage("数据为空,无法保存!");
    problem_ = "the project has no frames";
    return false;
  }
  const std::string pattern = tirn::PatternForProjectFile(model_->sequence_pattern, path);
  // A line end inside the pattern would split its line and the file would not read back.
  if (!file.IsOpen() || pattern.find_first_of("\r\n") != std::string::npos) {
    if (!file.Error().empty()) std::printf("%s\n", file.Error().c_str());
    tirn::ShowProjectMessage("无法保存工程文件！");
    problem_ = file.IsOpen() ? tirn::kPatternWithLineEnd : file.Error();
    return false;
  }
  WriteProjectText(file.Stream(), pattern);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Loading

bool CTrackFileParser::LoadProject(const std::string& path, bool load_descriptors) {
  problem_shown_ = false;
  if (!Load(path)) {
    problem_ = LoadError();
    return false;
  }
  const bool parsed = ParseProject(path, load_descriptors);
  contents_.clear();  // the staged records hold what is needed; free the file's bytes
  contents_.shrink_to_fit();
  file_size_ = 0;
  if (!parsed) {
    if (!header_matched_) {
      tirn::ShowProjectMessage("This is not camera track Project File!");
    } else {
      tirn::ShowProjectMessage("Cannot load the project file " + path + ": " + problem_);
    }
    problem_shown_ = true;
    return false;
  }
  tirn::CommitProjectData(*model_, std::move(staged_));
  staged_ = tirn::ProjectData();
  // Relative names resolve from the project's folder from now on; the folder stays current.
  const std::string folder = ExtractDirectory(path);
  if (!folder.empty() && chdir(folder.c_str()) != 0) std::printf("cannot enter %s\n", folder.c_str());
  return true;
}

bool CTrackFileParser::ParseProject(const std::string& project_path, bool load_descriptors) {
  staged_ = tirn::ProjectDataFromModel(*model_);
  staged_.sync_play_range = true;
  project_path_ = project_path;
  problem_.clear();
  line_starts_.clear();
  feature_section_found_ = false;
  read_position_ = 0;
  ReadLine();
  header_matched_ = Line().compare(0, kHeaderCompared, kHeader) == 0 && Line().size() >= kHeaderCompared;
  if (!header_matched_) return Fail("the header is missing");
  header_end_ = read_position_;
  ReadLine();
  feature_section_written_ = Line().rfind(kRevisionKey, 0) == 0;
  if (!(ReadImageSequence() && ReadMotionType() && ReadIntrinsics() &&
        ReadFeatureTracks(load_descriptors) && ReadTrackColors() && ReadManualTracks() &&
        ReadMatchLink() && ReadCameraTrack() && ReadUnposedFrames() && NothingAfterLastSection())) {
    return false;
  }
  // The checks of values that the binary reader makes as well, so both formats load the same.
  if (const std::string problem = tirn::ProjectDataProblem(staged_); !problem.empty()) return Fail(problem);
  return true;
}

bool CTrackFileParser::NothingAfterLastSection() {
  // Every section ends with its closing tag on a line of its own; text after the last one is no
  // part of the project (a copy that appended to the file, a damaged end), as in a binary file.
  int32_t end = file_size_;
  while (end > 0 && (IsBlank(contents_[static_cast<size_t>(end - 1)]))) --end;
  int32_t line_start = end;
  while (line_start > 0 && contents_[static_cast<size_t>(line_start - 1)] != '\n') --line_start;
  const std::string_view last(contents_.data() + line_start, static_cast<size_t>(end - line_start));
  if (last.starts_with("</") && last.ends_with(">")) return true;
  return FailAt(line_start, "text follows the last section");
}

bool CTrackFileParser::ReadUnposedFrames() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  bool found = false;
  if (!LocateSection(kUnposedFramesSection, begin, end, found)) return false;
  if (!found) return true;  // every frame holds its camera
  read_position_ = begin;
  int32_t count = 0;
  if (!IntBefore(end, count, "the unposed frame count")) return false;
  if (count < 0 || count > frame_count_) {
    return FailAt(token_start_, "the unposed frame count " + std::to_string(count) + " is not from 0 to " +
                                    std::to_string(frame_count_));
  }
  std::vector<int32_t> frames;
  frames.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t frame = 0;
    if (!IntBefore(end, frame, "unposed frame " + std::to_string(i))) return false;
    if (frame < 0 || frame >= frame_count_) {
      return FailAt(token_start_, "the unposed frame " + std::to_string(frame) + " is no frame of a sequence of " +
                                      std::to_string(frame_count_) + " frames");
    }
    if (!frames.empty() && frame <= frames.back()) {
      return FailAt(token_start_, "the unposed frames are not in rising order at frame " + std::to_string(frame));
    }
    frames.push_back(frame);
  }
  if (!NothingMoreBefore(end, "the " + std::to_string(count) + " unposed frames the section announces")) {
    return false;
  }
  staged_.unposed_frames = std::move(frames);
  return true;
}

bool CTrackFileParser::Fail(const std::string& problem) {
  if (problem_.empty()) problem_ = problem;
  return false;
}

int64_t CTrackFileParser::LineAt(int32_t position) {
  if (line_starts_.empty()) {
    line_starts_.push_back(0);
    for (int32_t i = 0; i < file_size_; ++i) {
      if (contents_[static_cast<size_t>(i)] == '\n') line_starts_.push_back(i + 1);
    }
  }
  const auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), position);
  return after - line_starts_.begin();
}

bool CTrackFileParser::FailAt(int32_t position, const std::string& problem) {
  return Fail("line " + std::to_string(LineAt(position)) + ": " + problem);
}

bool CTrackFileParser::GetSectionRange(const std::string& name, int32_t& begin, int32_t& end) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  open_tag_found_ = false;
  if (!FindPattern(open)) return false;
  open_tag_found_ = true;
  const int32_t section_begin = read_position_ + static_cast<int32_t>(open.size());
  read_position_ = section_begin;
  if (!FindPattern(close)) return false;
  begin = section_begin;
  end = read_position_ - 1;
  return true;
}

bool CTrackFileParser::GetSectionRangeIn(const std::string& name, int32_t from, int32_t to,
                                         int32_t& begin, int32_t& end) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  open_tag_found_ = false;
  if (!FindPatternInRange(open, from, to)) return false;
  open_tag_found_ = true;
  const int32_t section_begin = read_position_ + static_cast<int32_t>(open.size());
  if (!FindPatternInRange(close, from, to)) return false;
  if (read_position_ < section_begin) return false;  // a closing tag before the opening one
  begin = section_begin;
  end = read_position_ - 1;
  return true;
}

bool CTrackFileParser::LocateSection(const std::string& name, int32_t& begin, int32_t& end,
                                     bool& found) {
  found = GetSectionRange(name, begin, end);
  // An opening tag without its closing one: the file was cut or damaged.
  if (!found && open_tag_found_) return Fail("the section <" + name + "> is not closed");
  if (!found) return true;
  // Every save writes each section once. A second copy is a damaged or pasted-together file:
  // which copy holds the project cannot be told, and reading the first would hide the other.
  const std::string open = "<" + name + ">";
  const std::string_view text(contents_.data(), contents_.size());
  const size_t first = text.find(open);
  const size_t second = first == std::string_view::npos ? first : text.find(open, first + 1);
  if (second != std::string_view::npos) {
    return FailAt(static_cast<int32_t>(second), "the section " + open + " is given twice");
  }
  return true;
}

bool CTrackFileParser::LocateWrittenSection(const std::string& name, int32_t& begin, int32_t& end) {
  bool found = false;
  if (!LocateSection(name, begin, end, found)) return false;
  // Every save writes this section; a file without it was cut short (an interrupted copy or
  // save) or damaged, and reading on would load a project that silently lacks what followed.
  if (!found) return Fail("the section <" + name + "> is missing: the file is cut short or damaged");
  return true;
}

bool CTrackFileParser::WordBefore(int32_t end) {
  int32_t start = read_position_ < 0 ? 0 : read_position_;
  while (start < file_size_ && IsBlank(contents_[static_cast<size_t>(start)])) ++start;
  if (start > end || start >= file_size_) return false;
  token_start_ = start;
  return ReadToken();
}

bool CTrackFileParser::IntBefore(int32_t end, int32_t& value, const std::string& what) {
  if (!WordBefore(end)) return FailAt(end, "the section ends before " + what);
  const std::optional<int32_t> parsed = tirn::ParseIntToken(Token());
  if (!parsed) return FailAt(token_start_, what + " is \"" + Token() + "\", not a whole number");
  value = *parsed;
  return true;
}

bool CTrackFileParser::FiniteBefore(int32_t end, double& value, const std::string& what) {
  if (!WordBefore(end)) return FailAt(end, "the section ends before " + what);
  const std::optional<double> parsed = tirn::ParseFiniteToken(Token());
  if (!parsed) return FailAt(token_start_, what + " is \"" + Token() + "\", not a finite number");
  value = *parsed;
  return true;
}

bool CTrackFileParser::FiniteFloatBefore(int32_t end, float& value, const std::string& what) {
  double wide = 0.0;
  if (!FiniteBefore(end, wide, what)) return false;
  // Observations and descriptors are kept in single precision, where 1e300 is infinite.
  value = static_cast<float>(wide);
  if (!std::isfinite(value)) {
    return FailAt(token_start_, what + " is \"" + Token() + "\", too large for a single-precision number");
  }
  return true;
}

bool CTrackFileParser::NothingMoreBefore(int32_t end, const std::string& content) {
  if (!WordBefore(end)) return true;
  return FailAt(token_start_, "\"" + Token() + "\" follows " + content);
}

bool CTrackFileParser::ValueAfterKey(const std::string& key, int32_t begin, int32_t end,
                                     std::string& value) {
  if (!FindPatternInRange(key, begin, end)) return false;
  value_start_ = read_position_;
  ReadLine();
  value = Line().substr(key.size());
  return true;
}

bool CTrackFileParser::IntAfterKey(const std::string& key, int32_t begin, int32_t end,
                                   int32_t& value, bool& found) {
  std::string text;
  found = ValueAfterKey(key, begin, end, text);
  if (!found) return true;
  const std::optional<int32_t> parsed = tirn::ParseIntToken(Trim(text));
  if (!parsed) return FailAt(value_start_, "\"" + key + Trim(text) + "\" holds no whole number");
  value = *parsed;
  return true;
}

bool CTrackFileParser::ReadImageSequence() {
  read_position_ = header_end_;
  int32_t begin = 0;
  int32_t end = -1;
  if (!LocateWrittenSection("Image Sequence", begin, end)) return false;
  std::string value;
  if (ValueAfterKey("Sequence:", begin, end, value)) {
    staged_.pattern = tirn::PatternFromProjectFile(Trim(value), project_path_);
  }
  bool found = false;
  if (!IntAfterKey("start:", begin, end, staged_.first, found)) return false;
  if (!IntAfterKey("step:", begin, end, staged_.step, found)) return false;
  // Every save writes a step of at least 1; a smaller one is a damaged number, not a step.
  if (found && staged_.step < 1) return FailAt(value_start_, "the step " + std::to_string(staged_.step) + " is below 1");
  if (!IntAfterKey("end:", begin, end, staged_.last, found)) return false;
  frame_count_ = tirn::SequenceFrameCount(staged_.first, staged_.last, staged_.step);
  if (!tirn::IsAcceptableSequenceRange(staged_.first, staged_.last, staged_.step)) {
    return Fail("the sequence range " + std::to_string(staged_.first) + " to " +
                std::to_string(staged_.last) + " holds too many frames");
  }
  // A project of no frames is never saved in this format.
  if (frame_count_ == 0) {
    return Fail("the sequence range " + std::to_string(staged_.first) + " to " +
                std::to_string(staged_.last) + " holds no frame");
  }
  staged_.cameras.assign(static_cast<size_t>(frame_count_), tirn::CameraRecord());
  return true;
}

void CameraMotion::ParseModelKeyword(const std::string& word) {
  tirn::ApplyModelKeyword(word, motion_type, camera_model, focal_estimated);
}

bool CTrackFileParser::ReadMotionType() {
  staged_.motion_type = FREE_MOVE;
  staged_.camera_model = tirn::kCameraFocalConstant;
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!LocateWrittenSection("Motion Type", begin, end)) return false;
  read_position_ = begin;
  while (read_position_ < end && WordBefore(end)) {
    tirn::ApplyModelKeyword(Token(), staged_.motion_type, staged_.camera_model,
                            staged_.focal_estimated);
  }
  return true;
}

bool CTrackFileParser::ReadIntrinsics() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!LocateWrittenSection("intrinsic parameter", begin, end)) return false;
  read_position_ = begin;
  double values[5];
  int32_t value_starts[5];
  static const char* const kNames[5] = {"the intrinsic fx", "the intrinsic fy", "the intrinsic cx",
                                        "the intrinsic cy", "the intrinsic skew"};
  for (int i = 0; i < 5; ++i) {
    if (!FiniteBefore(end, values[i], kNames[i])) return false;
    value_starts[i] = token_start_;
  }
  // Beyond the limits a projection or an export overflows; a save never writes such values.
  for (int i = 0; i < 4; ++i) {
    const bool focal = i < 2;
    if (focal && !(values[i] > 0.0)) continue;  // refused below, once the aspect ratio is read
    const std::string problem =
        focal ? tirn::FocalLengthProblem(values[i]) : tirn::PrincipalPointProblem(values[i]);
    if (!problem.empty()) return FailAt(value_starts[i], std::string(kNames[i]) + " " + problem);
  }
  staged_.has_intrinsics = true;
  staged_.fx = values[0];
  staged_.fy = values[1];
  staged_.cx = values[2];
  staged_.cy = values[3];
  staged_.skew_ratio = values[4];
  // Older files hold five values; a sixth inside the section is the aspect ratio, and fy follows it.
  if (WordBefore(end)) {
    read_position_ = token_start_;
    if (!FiniteBefore(end, staged_.aspect_ratio, "the aspect ratio")) return false;
    staged_.fy = staged_.aspect_ratio * staged_.fx;
    if (!NothingMoreBefore(end, "the six intrinsic values")) return false;
  }
  // A focal length of zero or below projects nothing; every normalisation would divide by it.
  if (!(staged_.fx > 0.0)) return FailAt(begin, "the focal length fx " + tirn::FormatC("%g", staged_.fx) + " is not above 0");
  if (!(staged_.fy > 0.0) || !std::isfinite(staged_.fy)) {
    return FailAt(begin, "the focal length fy " + tirn::FormatC("%g", staged_.fy) + " is not a number above 0");
  }
  if (const std::string fy = tirn::FocalLengthProblem(staged_.fy); !fy.empty()) {
    return FailAt(begin, "the focal length fy " + fy + " (the aspect ratio times fx)");
  }
  return true;
}

bool CTrackFileParser::ReadTrack(int32_t end, tirn::TrackRecord& track, int32_t descriptor_length,
                                 bool keep_descriptor, const std::string& what) {
  int32_t count = 0;
  if (!IntBefore(end, count, "the observation count of " + what)) return false;
  if (count < 0) return FailAt(token_start_, what + " has a negative observation count");
  if (!IntBefore(end, track.state, "the state of " + what) ||
      !IntBefore(end, track.status, "the status of " + what) ||
      !FiniteBefore(end, track.X, "the 3D point of " + what) ||
      !FiniteBefore(end, track.Y, "the 3D point of " + what) ||
      !FiniteBefore(end, track.Z, "the 3D point of " + what)) {
    return false;
  }
  // Reserve only what the rest of the section can hold (three words of two bytes at least). A
  // word that runs into the closing tag leaves the cursor past the end: nothing is left then.
  const int64_t section_left = std::max<int64_t>(0, int64_t{end} - read_position_ + 1);
  track.observations.reserve(std::min<size_t>(static_cast<size_t>(count),
                                              static_cast<size_t>(section_left) / 6 + 1));
  for (int32_t i = 0; i < count; ++i) {
    TrackObservation observation;
    const std::string observation_name = "observation " + std::to_string(i) + " of " + what;
    if (!IntBefore(end, observation.frame, "the frame of " + observation_name)) return false;
    if (observation.frame < 0 || observation.frame >= frame_count_) {
      return FailAt(token_start_, observation_name + " names frame " + std::to_string(observation.frame) +
                                      " of a sequence of " + std::to_string(frame_count_) + " frames");
    }
    if (!FiniteFloatBefore(end, observation.x, "x of " + observation_name) ||
        !FiniteFloatBefore(end, observation.y, "y of " + observation_name)) {
      return false;
    }
    track.observations.push_back(observation);
  }
  if (descriptor_length < 0) return true;
  track.has_descriptor = keep_descriptor;
  if (keep_descriptor) track.descriptor.reserve(std::min<size_t>(static_cast<size_t>(descriptor_length), 4096));
  for (int32_t i = 0; i < descriptor_length; ++i) {
    float value = 0.0f;
    if (!FiniteFloatBefore(end, value, "descriptor value " + std::to_string(i) + " of " + what)) return false;
    if (keep_descriptor) track.descriptor.push_back(value);
  }
  return true;
}

bool CTrackFileParser::ReadFeatureTracks(bool load_descriptors) {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  bool found = false;
  if (!LocateSection("Feature Tracks", begin, end, found)) return false;
  if (!found) {
    // Files of this revision always hold the section; older ones leave it out without tracks.
    if (feature_section_written_) {
      return Fail("the section <Feature Tracks> is missing: the file is cut short or damaged");
    }
    read_position_ = file_size_;  // the colour section is searched from here
    return true;
  }
  feature_section_found_ = true;
  read_position_ = begin;
  int32_t descriptor_length = -1;
  if (!WordBefore(end)) return FailAt(begin, "the feature tracks have no count");
  if (Token() == "kpts:") {
    if (!IntBefore(end, descriptor_length, "the descriptor length")) return false;
    if (descriptor_length < 0 || descriptor_length % 16 != 0) {
      return FailAt(token_start_, "descriptor length " + std::to_string(descriptor_length) +
                                      " is not a multiple of 16");
    }
  } else {
    read_position_ = token_start_;
  }
  int32_t count = 0;
  if (!IntBefore(end, count, "the feature track count")) return false;
  if (count < 0) return FailAt(token_start_, "the feature track count " + std::to_string(count) + " is negative");
  for (int32_t i = 0; i < count; ++i) {
    tirn::TrackRecord track;
    if (!ReadTrack(end, track, descriptor_length, load_descriptors, "feature track " + std::to_string(i))) {
      return false;
    }
    staged_.tracks.push_back(std::move(track));
  }
  // A count smaller than the tracks that follow would silently drop the rest.
  return NothingMoreBefore(end, "the " + std::to_string(count) + " feature tracks the section announces");
}

bool CTrackFileParser::ReadTrackColors() {
  // Found only after the feature tracks, where the writer puts it.
  if (!feature_section_found_) return true;
  int32_t begin = 0;
  int32_t end = -1;
  bool found = false;
  if (!LocateSection("Track Color", begin, end, found)) return false;
  if (!found) return true;
  read_position_ = begin;
  int32_t count = 0;
  if (!IntBefore(end, count, "the colour count")) return false;
  if (count < 0) return FailAt(token_start_, "the colour count " + std::to_string(count) + " is negative");
  std::vector<TrackColor> colors;
  colors.reserve(std::min<size_t>(static_cast<size_t>(count), static_cast<size_t>(end - begin + 1) / 6 + 1));
  for (int32_t i = 0; i < count; ++i) {
    int32_t rgb[3];
    for (int32_t& channel : rgb) {
      if (!IntBefore(end, channel, "track colour " + std::to_string(i))) return false;
      if (channel < 0 || channel > 255) {
        return FailAt(token_start_, "track colour " + std::to_string(i) + " holds " +
                                        std::to_string(channel) + ", outside 0 to 255");
      }
    }
    TrackColor color;
    color.red = static_cast<uint8_t>(rgb[0]);
    color.green = static_cast<uint8_t>(rgb[1]);
    color.blue = static_cast<uint8_t>(rgb[2]);
    colors.push_back(color);
  }
  if (!NothingMoreBefore(end, "the " + std::to_string(count) + " track colours the section announces")) {
    return false;
  }
  staged_.colors = std::move(colors);
  return true;
}

bool CTrackFileParser::ReadManualTracks() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  bool found = false;
  if (!LocateSection("Manual Tracks", begin, end, found)) return false;
  if (!found) return true;
  read_position_ = begin;
  int32_t count = 0;
  if (!IntBefore(end, count, "the manual track count")) return false;
  if (count < 0) return FailAt(token_start_, "the manual track count " + std::to_string(count) + " is negative");
  for (int32_t i = 0; i < count; ++i) {
    tirn::TrackRecord track;
    if (!ReadTrack(end, track, -1, false, "manual track " + std::to_string(i))) return false;
    staged_.manual_tracks.push_back(std::move(track));
  }
  return NothingMoreBefore(end, "the " + std::to_string(count) + " manual tracks the section announces");
}

bool CTrackFileParser::ReadMatchLink() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!LocateWrittenSection("Match Link", begin, end)) return false;
  int32_t length = 0;
  bool found = false;
  if (!IntAfterKey("Min Track Length:", begin, end, length, found)) return false;
  if (found) {
    if (length < 0) return FailAt(value_start_, "the minimum track length " + std::to_string(length) + " is negative");
    staged_.min_track_length = length;
  }
  staged_.rebuild_selected_tracks = true;
  return true;
}

namespace {

// One "<FRAMEi>" or "</FRAMEi>" tag of the camera track.
struct FrameTag {
  bool closing = false;
  int64_t index = 0;
  int32_t start = 0;  // the '<'
  int32_t after = 0;  // the byte after the '>'
};

// Every frame tag between begin and end in file order. A tag whose index is no plain number
// ("<FRAME-1>", "<FRAME007>", "<FRAME5") is returned as bad_tag, the position of its '<'.
std::vector<FrameTag> FindFrameTags(const std::vector<char>& contents, int32_t begin, int32_t end,
                                    int32_t& bad_tag) {
  std::vector<FrameTag> tags;
  bad_tag = -1;
  const std::string_view text(contents.data(), contents.size());
  for (size_t at = text.find("FRAME", static_cast<size_t>(begin));
       at != std::string_view::npos && at <= static_cast<size_t>(end); at = text.find("FRAME", at + 1)) {
    const bool closing = at >= 2 && text[at - 1] == '/' && text[at - 2] == '<';
    if (!closing && (at < 1 || text[at - 1] != '<')) continue;
    FrameTag tag;
    tag.closing = closing;
    tag.start = static_cast<int32_t>(at - (closing ? 2 : 1));
    size_t digit = at + 5;
    while (digit < text.size() && digit - at - 5 < 10 && text[digit] >= '0' && text[digit] <= '9') {
      tag.index = tag.index * 10 + (text[digit++] - '0');
    }
    // The writer prints the plain number: "<FRAME007>" is no tag of frame 7.
    const bool plain = digit > at + 5 && !(text[at + 5] == '0' && digit > at + 6);
    if (!plain || digit >= text.size() || text[digit] != '>') {
      bad_tag = tag.start;
      return tags;
    }
    tag.after = static_cast<int32_t>(digit + 1);
    tags.push_back(tag);
  }
  return tags;
}

}  // namespace

bool CTrackFileParser::ReadCameraTrack() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!LocateWrittenSection("Camera Track", begin, end)) return false;
  // Every save writes one block per frame, in order. A block that is missing, repeated, names no
  // frame or is not closed means a damaged file: reading on would leave frames with the cameras
  // of the set-up and say nothing.
  int32_t bad_tag = -1;
  const std::vector<FrameTag> tags = FindFrameTags(contents_, begin, end, bad_tag);
  if (bad_tag >= 0) {
    read_position_ = bad_tag;
    ReadLine();
    return FailAt(bad_tag, "\"" + Trim(Line()) + "\" is no frame tag of the camera track");
  }
  std::vector<bool> seen(static_cast<size_t>(frame_count_), false);
  int32_t outside_from = begin;  // words between blocks are refused too
  for (size_t t = 0; t < tags.size(); t += 2) {
    const FrameTag& open = tags[t];
    const std::string name = "<FRAME" + std::to_string(open.index) + ">";
    if (open.closing) return FailAt(open.start, "</FRAME" + std::to_string(open.index) + "> closes no block");
    read_position_ = outside_from;
    if (!NothingMoreBefore(open.start - 1, "a frame block")) return false;
    if (t + 1 >= tags.size() || !tags[t + 1].closing || tags[t + 1].index != open.index) {
      return FailAt(open.start, "the block " + name + " is not closed");
    }
    if (open.index >= frame_count_) {
      return FailAt(open.start, name + " names no frame of a sequence of " + std::to_string(frame_count_) + " frames");
    }
    if (seen[static_cast<size_t>(open.index)]) {
      return FailAt(open.start, "a second block " + name + " of frame " + std::to_string(open.index));
    }
    seen[static_cast<size_t>(open.index)] = true;
    read_position_ = open.after;
    if (!ReadFrameCamera(static_cast<int32_t>(open.index), tags[t + 1].start - 1)) return false;
    outside_from = tags[t + 1].after;
  }
  read_position_ = outside_from;
  if (!NothingMoreBefore(end, tags.empty() ? "<Camera Track>, outside any frame block" : "the last frame block")) {
    return false;
  }
  // A section without any block stores no camera (as a binary file with a camera count of 0):
  // the frames keep the cameras of the set-up. Some blocks but not all is a damaged file.
  const auto missing = std::find(seen.begin(), seen.end(), false);
  if (!tags.empty() && missing != seen.end()) {
    return Fail("the camera track has no block <FRAME" + std::to_string(missing - seen.begin()) +
                "> of a sequence of " + std::to_string(frame_count_) + " frames");
  }
  return true;
}

bool CTrackFileParser::ReadFrameCamera(int32_t frame, int32_t block_end) {
  if (frame < 0 || frame >= static_cast<int32_t>(staged_.cameras.size())) return Fail("no such frame");
  tirn::CameraRecord& camera = staged_.cameras[static_cast<size_t>(frame)];
  const std::string name = "frame " + std::to_string(frame);
  if (!FiniteBefore(block_end, camera.focal, "the focal length of " + name)) return false;
  // A camera without a positive focal length projects nothing.
  if (!(camera.focal > 0.0)) {
    return FailAt(token_start_, "the focal length of " + name + " is " + Token() + ", not above 0");
  }
  if (const std::string focal = tirn::FocalLengthProblem(camera.focal); !focal.empty()) {
    return FailAt(token_start_, "the focal length of " + name + " " + focal);
  }
  int32_t value_starts[16];
  for (int k = 0; k < 16; ++k) {
    if (!FiniteBefore(block_end, camera.pose[k], "the camera pose of " + name)) return false;
    value_starts[k] = token_start_;
  }
  if (!NothingMoreBefore(block_end, "the focal length and 16 pose values of " + name)) return false;
  // A pose that is no rotation and translation would project every track wrongly, and a translation
  // near the double range overflows in the exports.
  const tirn::CameraPoseProblem pose = tirn::CheckCameraPose(camera.pose);
  if (!pose.problem.empty()) {
    return FailAt(value_starts[pose.value_index], "the camera pose of " + name + ": " + pose.problem);
  }
  camera.present = true;
  return true;
}

bool CTrackFileParser::ReadKeyframes() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!GetSectionRange("Keyframes", begin, end)) return false;
  read_position_ = begin;
  int32_t count = 0;
  if (!IntBefore(end, count, "the key-frame count") || count < 0) return false;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < count; ++i) {
    int32_t frame = 0;
    if (!IntBefore(end, frame, "a key frame")) return false;
    if (!model_->IsValidFrameIndex(frame)) return Fail("a key frame names no frame");
    keys.push_back(frame);
  }
  model_->linked_key_frames.insert(model_->linked_key_frames.end(), keys.begin(), keys.end());
  return true;
}

bool CTrackFileParser::ReadMatchPoints() {
  read_position_ = 0;
  int32_t begin = 0;
  int32_t end = -1;
  if (!GetSectionRange("Match Points", begin, end)) return false;
  int32_t from = begin;
  for (int32_t i = 0; i < model_->GetFrameCount(); ++i) {
    int32_t block_begin = 0;
    int32_t block_end = -1;
    if (GetSectionRangeIn("FRAME" + std::to_string(i), from, end, block_begin, block_end)) from = block_end;
  }
  return true;
}
