// The video-set file's reader and the move of each video into the set's common frame.
#include "advanced/video_set.h"

#include <cmath>
#include <cstdio>

#include "base/text_numbers.h"
#include "model/camera_motion.h"

namespace tirn {

void VideoSet::Clear() {
  ClearVideoList();
  transforms.clear();
  has_transform.clear();
  matches.clear();
  good_matches.clear();
  warnings.clear();
}

bool VideoSet::Load(const std::string& path, std::string* problem) {
  CVideoSetParser parser(this);
  if (parser.Parse(path)) return true;
  if (problem) *problem = path + " cannot be read: " + parser.LoadError() + ".";
  return false;
}

Eigen::Matrix3d TransformRotation(double x, double y, double z) {
  Eigen::Matrix3d rz, ry, rx;
  rz << std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1;
  ry << std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y);
  rx << 1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x);
  return rz * ry * rx;
}

bool CVideoSetParser::Parse(const std::string& path) {
  set_->Clear();
  if (!Load(path)) return false;
  std::printf("%s\n", path.c_str());
  ReadCameraTracks();
  ReadGlobalTransformations();
  ReadTrackMatches();
  ReadGoodTrackMatches();
  return true;
}

void CVideoSetParser::ReadCameraTracks() {
  for (const std::string& line : ReadListSection("Camera Tracks")) set_->AddVideo(path_, line);
  set_->transforms.resize(static_cast<size_t>(set_->VideoCount()));
  set_->has_transform.resize(static_cast<size_t>(set_->VideoCount()), false);
}

bool CVideoSetParser::ReadTransformValues(const TaggedSection& section, int32_t number) {
  double v[7];
  for (double& value : v) {
    if (!ReadSectionToken(section)) return false;
    value = ParseDoubleC(token_);
  }
  if (number >= set_->VideoCount()) {
    set_->warnings.push_back(FormatC("transform %d skipped: the set has %d videos", number,
                                     set_->VideoCount()));
    std::printf("%s\n", set_->warnings.back().c_str());
    return true;
  }
  SimilarityTransform& transform = set_->transforms[static_cast<size_t>(number)];
  transform.s = v[0];
  transform.R = TransformRotation(v[1], v[2], v[3]);
  transform.t = Eigen::Vector3d(v[4], v[5], v[6]);
  set_->has_transform[static_cast<size_t>(number)] = true;
  std::printf("scale:%f, rotate: %f, %f, %f, translate:%f, %f, %f\n", v[0], v[1], v[2], v[3], v[4],
              v[5], v[6]);
  return true;
}

void CVideoSetParser::ReadGlobalTransformations() {
  read_position_ = 0;
  const TaggedSection section = FindSection("Global Transformations");
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadTransformValues(section, i)) break;
  }
}

void CVideoSetParser::ReadMatchSection(const std::string& name, std::vector<VideoTrackMatch>& out) {
  out.clear();
  read_position_ = 0;
  const TaggedSection section = FindSection(name);
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  int32_t outside = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[4];
    bool complete = true;
    for (int32_t& value : v) {
      complete = complete && ReadSectionToken(section);
      if (complete) value = ParseIntLenient(token_);
    }
    if (!complete) break;
    if (v[0] < 0 || v[0] >= set_->VideoCount() || v[1] < 0 || v[1] >= set_->VideoCount()) {
      ++outside;
      continue;
    }
    out.push_back({v[0], v[1], v[2], v[3], false});
  }
  if (outside > 0) {
    set_->warnings.push_back(FormatC("%d entries of \"%s\" skipped: they name videos outside the "
                                     "list of %d",
                                     outside, name.c_str(), set_->VideoCount()));
    std::printf("%s\n", set_->warnings.back().c_str());
  }
}

void CVideoSetParser::ReadTrackMatches() {
  ReadMatchSection("Track Matches", set_->matches);
  std::printf("all matches:%d\n", static_cast<int32_t>(set_->matches.size()));
}

void CVideoSetParser::ReadGoodTrackMatches() {
  ReadMatchSection("Good Track Matches", set_->good_matches);
  std::printf("good matches:%d\n", static_cast<int32_t>(set_->good_matches.size()));
}

void CVideoSetParser::ReadVideoTransformations() {
  read_position_ = 0;
  const TaggedSection section = FindSection("Video Transformations");
  int32_t count = 0;
  if (!ReadSectionCount(section, count)) return;
  std::printf("count:%d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadSectionToken(section)) break;
    const int32_t flag = ParseIntLenient(token_);
    if (!ReadSectionToken(section)) break;
    const int32_t number = ParseIntLenient(token_);
    if (flag == 0 && number >= 0) {
      if (!ReadTransformValues(section, number)) break;
    } else {
      for (int32_t k = 0; k < 7; ++k) ReadSectionToken(section);
    }
    ReadSectionToken(section);
    ReadSectionToken(section);
  }
}

GlobalTransformReport ApplyGlobalTransforms(VideoSet& set, const std::string& path) {
  GlobalTransformReport report;
  if (!set.Load(path, &report.problem)) return report;
  report.read = true;
  report.skipped = set.warnings;
  ApplyLoadedTransforms(set, report);
  return report;
}

void ApplyLoadedTransforms(VideoSet& set, GlobalTransformReport& report) {
  for (int32_t i = 0; i < set.VideoCount(); ++i) {
    if (!set.has_transform[static_cast<size_t>(i)]) {
      report.skipped.push_back(FormatC("video %d left as it was: the set gives it no transform", i));
      std::printf("%s\n", report.skipped.back().c_str());
      continue;
    }
    std::string problem;
    if (!LoadVideo(set, i, &problem)) {
      report.skipped.push_back(FormatC("video %d left as it was: ", i) + problem);
      std::printf("%s\n", report.skipped.back().c_str());
      UnloadVideo(set, i);
      continue;
    }
    CameraMotion& video = set.Video(i);
    const SimilarityTransform& transform = set.transforms[static_cast<size_t>(i)];
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M.topLeftCorner<3, 3>() = transform.R;
    M.topRightCorner<3, 1>() = transform.t;
    video.TransformScene(M);
    video.ScaleScene(transform.s);
    if (video.SaveProject(set.ProjectPath(i))) {
      ++report.saved;
    } else {
      report.skipped.push_back(FormatC("video %d not saved: ", i) + set.ProjectPath(i) +
                               " cannot be written");
      std::printf("%s\n", report.skipped.back().c_str());
    }
    UnloadVideo(set, i);
  }
}

}  // namespace tirn
