// The Maya ASCII scene: render resolution, the standard cameras, the tracked camera with an image
// plane showing the sequence, its animation curves and one locator per reconstructed point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/math_types.h"
#include "base/string_helpers.h"
#include "base/text_numbers.h"
#include "export/export_files.h"
#include "export/maya_ascii_file.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/picture_size.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"

namespace {

// Film back of the tracked camera: 30 mm wide, in inches, as Maya measures apertures.
constexpr double kMayaApertureInches = 1.1811;
constexpr double kMayaFilmWidthMm = 30.0;
// Depth of a scene without points, so the image plane still sits behind the camera's far end.
constexpr double kMayaNoPointDepth = -1000000.0;

void WriteMayaStringValue(MayaASCIIFile& maya, const char* attribute, const std::string& value,
                          bool keyable = true) {
  MayaAttrOptions options;
  options.keyable = keyable;
  maya.WriteStringAttr(attribute, {value}, options);
}

void WriteMayaQuotedString(MayaASCIIFile& maya, const char* attribute, const std::string& value) {
  MayaAttrOptions options;
  options.type = "string";
  options.quoted = true;
  maya.WriteStringAttr(attribute, {value}, options);
}

void WriteMayaTyped(MayaASCIIFile& maya, const char* attribute, const char* type,
                    const std::vector<double>& values) {
  MayaAttrOptions options;
  options.type = type;
  maya.WriteDoubleAttr(attribute, values, options);
}

void WriteMayaLocks(MayaASCIIFile& maya, const std::string& node, const std::vector<const char*>& attributes) {
  MayaAttrOptions options;
  options.lock = true;
  for (const char* attribute : attributes) maya.WriteDoubleAttr(node + "." + attribute, {}, options);
}

// The shape attributes every standard camera shares after its visibility.
void WriteMayaViewCamera(MayaASCIIFile& maya, const std::string& name, double focal_or_zero,
                         double centre_of_interest, bool orthographic) {
  WriteMayaStringValue(maya, ".v", "no", false);
  WriteMayaStringValue(maya, ".rnd", "no");
  if (!orthographic) maya.WriteDoubleAttr(".fl", {focal_or_zero});
  maya.WriteDoubleAttr(".ncp", {0.00001});
  maya.WriteDoubleAttr(".fcp", {10000000});
  maya.WriteDoubleAttr(".coi", {centre_of_interest});
  if (orthographic) maya.WriteDoubleAttr(".ow", {30});
  WriteMayaQuotedString(maya, ".imn", name);
  WriteMayaQuotedString(maya, ".den", name + "_depth");
  WriteMayaQuotedString(maya, ".man", name + "_mask");
  WriteMayaQuotedString(maya, ".hc", "viewSet -p %camera");
  if (orthographic) WriteMayaStringValue(maya, ".o", "yes");
}

void WriteMayaStandardCameras(MayaASCIIFile& maya) {
  maya.WriteCreateNode("transform", false, "tirn_data", "");
  maya.WriteCreateNode("transform", true, "persp", "");
  WriteMayaStringValue(maya, ".v", "no");
  WriteMayaTyped(maya, ".t", "double3", {28, 21, 8});
  WriteMayaTyped(maya, ".r", "double3", {-0.4876, 0.7854, 0});
  maya.WriteCreateNode("camera", true, "perspShape", "persp");
  WriteMayaViewCamera(maya, "persp", 35, 44.8219, false);
  const struct {
    const char* name;
    std::vector<double> translate, rotate;
  } orthographic[] = {
      {"top", {0, 100, 0}, {-1.5708, 0, 0}},
      {"front", {0, 0, 1.7453}, {0, 0, 0}},  // 1.7453 as the scene always had it, not 100
      {"side", {100, 0, 0}, {0, 1.5708, 0}},
  };
  for (const auto& camera : orthographic) {
    const std::string name = camera.name;
    maya.WriteCreateNode("transform", true, name, "");
    WriteMayaStringValue(maya, ".v", "no");
    WriteMayaTyped(maya, ".t", "double3", camera.translate);
    WriteMayaTyped(maya, ".r", "double3", camera.rotate);
    maya.WriteCreateNode("camera", true, name + "Shape", name);
    WriteMayaViewCamera(maya, name, 0, 100, true);
  }
}

// One animation curve of the tracked camera: its node, then each key as time (the frame's number),
// value.
void WriteMayaCurve(MayaASCIIFile& maya, const char* type, const std::string& name,
                    const std::vector<int32_t>& times, const std::vector<double>& keys) {
  const int32_t count = static_cast<int32_t>(keys.size());
  maya.WriteCreateNode(type, false, name, "");
  std::vector<double> values;
  for (int32_t i = 0; i < count; ++i) {
    values.push_back(times[i]);
    values.push_back(keys[i]);
  }
  MayaAttrOptions options;
  options.size = count;
  maya.WriteDoubleAttr(tirn::FormatC(".ktv[0:%d]", count - 1), values, options);
}

}  // namespace

namespace {

// The numbers of the scene that come from the project, computed and checked before anything is
// written: a scene holding "nan" or "inf" does not open.
struct MayaSceneValues {
  double width = 0.0;
  double height = 0.0;
  double depth = kMayaNoPointDepth;  // along the world Z axis, beyond the farthest point
  // One key per posed frame, at the frame's number: a frame left unposed gets none, and Maya
  // fills it in from the keys around it.
  std::vector<int32_t> times;
  std::vector<double> focal, tx, ty, tz, rx, ry, rz;
  std::vector<std::pair<size_t, Eigen::Vector3d>> locators;  // position in the selected list, place
};

// The scene is the project's world turned half a turn about X, F = diag(1, -1, -1): the camera
// sits at F C s with rotation F R F, which negates the Y and Z angles of R.
MayaSceneValues ComputeMayaSceneValues(const CameraMotion& model, int32_t flags, double scale,
                                       tirn::ExportValueCheck& check) {
  MayaSceneValues values;
  const VideoFrame& first = *model.GetFrame(0);
  values.width = first.width;
  values.height = first.height;
  check.Finite({scale}, "the scale", "", -1);
  const std::vector<MatchSet*>& tracks = tirn::SelectedAutomaticTracks(model);
  for (size_t k = 0; k < tracks.size(); ++k) {
    const MatchSet* track = tracks[k];
    if (!track->HasPoint()) continue;
    const Eigen::Vector3d point(track->X * scale, -(track->Y * scale), -(track->Z * scale));
    check.Finite(point.data(), 3, "the scaled 3D point", "track", track->index);
    values.depth = std::max(values.depth, std::fabs(point.z()));
    if (flags & 2) values.locators.emplace_back(k, point);
  }
  check.Finite({values.depth * 6 / 5}, "the image-plane depth (1.2 times the farthest point)", "", -1);
  if (!(flags & 1)) return values;
  for (int32_t i : tirn::PosedFrames(model)) {
    const VideoFrame* frame = model.GetFrame(i);
    values.times.push_back(i);
    values.focal.push_back(std::fabs(frame->K(0, 0) * frame->focal_scale) * kMayaFilmWidthMm / frame->width);
    const Eigen::Vector3d c = frame->GetCameraCenter();
    values.tx.push_back(c.x() * scale);
    values.ty.push_back(-(c.y() * scale));
    values.tz.push_back(-(c.z() * scale));
    double x, y, z;
    tirn::FactorEulerZYX(frame->GetInverseRotation(), &x, &y, &z);
    values.rx.push_back(x);
    values.ry.push_back(-y);
    values.rz.push_back(-z);
    check.Finite({values.focal.back()}, "the focal length", "frame", i);
    check.Finite({values.tx.back(), values.ty.back(), values.tz.back()}, "the scaled camera centre", "frame", i);
    check.Finite({x, y, z}, "the rotation", "frame", i);
  }
  return values;
}

}  // namespace

bool CameraMotion::ExportMayaAscii(const std::string& path, int32_t flags, double scale) const {
  const char* const what = "Maya ASCII scene";
  const std::string unsolved = tirn::UnsolvedCameras(*this);
  if (!unsolved.empty()) return tirn::RefuseExport(path, what, unsolved);
  const int32_t count = GetFrameCount();
  // Maya puts the image plane's frame extension into the number of the sequence's file name, so
  // the plate of frame i is the picture numbered first_picture + i * step: the same picture the
  // camera key of frame i was solved from, whatever number the sequence starts at.
  const int64_t first_picture = FileNameFrameNumber(sequence_pattern) + first_frame;
  const int64_t step = frame_step;
  auto picture_of = [&](int64_t frame) { return static_cast<double>(first_picture + frame * step); };
  MayaSceneValues values;
  if (GetFrame(0) != nullptr) {
    // The render resolution, film back and focal lengths need the picture size.
    const std::string missing = tirn::MissingPictureSize(*this);
    if (!missing.empty()) return tirn::RefuseExport(path, what, missing);
    tirn::ExportValueCheck check;
    values = ComputeMayaSceneValues(*this, flags, scale, check);
    if (!check.Passed()) return tirn::RefuseExport(path, what, check.Problem());
  }
  MayaASCIIFile maya;
  if (!maya.Open(path)) return false;
  maya.WriteComment(" The image sequence file name was " + sequence_pattern);
  maya.WriteComment(tirn::FormatC(" frame 0 is image sequence file %.0f", picture_of(0)));
  maya.WriteComment(tirn::FormatC(" frame %d is image sequence file %.0f", count - 1,
                                  picture_of(count - 1)));
  maya.WriteComment(" One frame for every image sequence frame");
  maya.WriteComment(tirn::FormatC(" Exporting camera data for frames 0 to %d", count - 1));
  maya.WriteComment(" First frame indexed to animation frame 0");
  maya.WriteRequires("maya", "4.0");
  maya.WriteCurrentUnit("centimeter", "radian", "film");
  maya.WriteComment(" the five next lines set global render attributes");
  maya.WriteComment(" comment or edit these lines as necessary");
  maya.WriteSelect(true, "defaultResolution");
  if (GetFrame(0) == nullptr) {
    std::printf("Cannot export a Maya scene of a project without frames\n");
    maya.Close();
    tirn::RecordExportFailure("the project has no frames");
    return false;
  }

  const double width = values.width;
  const double height = values.height;
  maya.WriteDoubleAttr(".w", {width});
  maya.WriteDoubleAttr(".h", {height});
  maya.WriteDoubleAttr(".dar", {width / height});
  WriteMayaStringValue(maya, ".ldar", "yes");
  WriteMayaStandardCameras(maya);

  const double depth = values.depth;
  const std::vector<double> aperture = {kMayaApertureInches, kMayaApertureInches * height / width};
  maya.WriteCreateNode("transform", false, "Camera_1_1", "tirn_data");
  maya.WriteCreateNode("camera", false, "Camera_1_Shape1", "Camera_1_1");
  MayaAttrOptions hidden;
  hidden.keyable = false;
  maya.WriteDoubleAttr(".v", {}, hidden);
  WriteMayaTyped(maya, ".cap", "double2", aperture);
  maya.WriteDoubleAttr(".ff", {0});
  maya.WriteDoubleAttr(".ncp", {0.00001});
  maya.WriteDoubleAttr(".fcp", {10000000});
  maya.WriteDoubleAttr(".ow", {30});
  WriteMayaQuotedString(maya, ".imn", "Camera_1_1");
  WriteMayaQuotedString(maya, ".den", "Camera_1_1_depth");
  WriteMayaQuotedString(maya, ".man", "Camera_1_1_mask");
  maya.WriteCreateNode("imagePlane", false, "Camera_1_ImagePlane1", "");
  maya.WriteDoubleAttr(".f", {4});
  WriteMayaStringValue(maya, ".ufe", "yes");
  std::string pictures = sequence_pattern;
  std::replace(pictures.begin(), pictures.end(), '\\', '/');
  WriteMayaQuotedString(maya, ".imn", pictures);
  WriteMayaTyped(maya, ".cov", "short2", {width, height});
  WriteMayaTyped(maya, ".s", "double2", aperture);
  maya.WriteDoubleAttr(".ag", {1});
  maya.WriteDoubleAttr(".d", {depth * 6 / 5});

  if (flags & 1) {
    maya.WriteCreateNode("animCurveTU", false, "Camera_1_ImagePlane1_frameExtension", "");
    MayaAttrOptions two_keys;
    two_keys.size = 2;
    // Two keys of a straight line: time t shows picture first_picture + t * step.
    maya.WriteDoubleAttr(".ktv[0:1]", {0, picture_of(0), static_cast<double>(count), picture_of(count)},
                         two_keys);
    maya.WriteConnectAttr("Camera_1_ImagePlane1_frameExtension.o", "Camera_1_ImagePlane1.fe");
    maya.WriteConnectAttr("Camera_1_ImagePlane1.msg", "Camera_1_Shape1.ip", true);

    WriteMayaCurve(maya, "animCurveTU", "Camera_1_1_focalLength", values.times, values.focal);
    maya.WriteConnectAttr("Camera_1_1_focalLength.o", "Camera_1_Shape1.fl");
    WriteMayaCurve(maya, "animCurveTL", "Camera_1_1_translateX", values.times, values.tx);
    WriteMayaCurve(maya, "animCurveTL", "Camera_1_1_translateY", values.times, values.ty);
    WriteMayaCurve(maya, "animCurveTL", "Camera_1_1_translateZ", values.times, values.tz);
    WriteMayaCurve(maya, "animCurveTA", "Camera_1_1_rotateX", values.times, values.rx);
    WriteMayaCurve(maya, "animCurveTA", "Camera_1_1_rotateY", values.times, values.ry);
    WriteMayaCurve(maya, "animCurveTA", "Camera_1_1_rotateZ", values.times, values.rz);
    maya.WriteConnectAttr("Camera_1_1_translateX.o", "Camera_1_1.tx");
    maya.WriteConnectAttr("Camera_1_1_translateY.o", "Camera_1_1.ty");
    maya.WriteConnectAttr("Camera_1_1_translateZ.o", "Camera_1_1.tz");
    maya.WriteConnectAttr("Camera_1_1_rotateX.o", "Camera_1_1.rx");
    maya.WriteConnectAttr("Camera_1_1_rotateY.o", "Camera_1_1.ry");
    maya.WriteConnectAttr("Camera_1_1_rotateZ.o", "Camera_1_1.rz");
    WriteMayaLocks(maya, "Camera_1_1", {"tx", "ty", "tz", "rx", "ry", "rz"});
    WriteMayaLocks(maya, "Camera_1_Shape1", {"fl"});
    maya.WriteCreateNode("", false, "animationScriptNode", "", true);
    MayaAttrOptions script;
    script.type = "string";
    script.quoted = true;
    script.parenthesised = true;
    maya.WriteStringAttr(".a",
                         {tirn::FormatC("playbackOptions -min 0 -max %d -animationStartTime 0 "
                                        "-animationEndTime %d;",
                                        count - 1, count - 1)},
                         script);
    maya.WriteSelect(true, ":time1");
    maya.WriteDoubleAttr(".o", {0});
  }

  if (flags & 2) {
    maya.WriteCreateNode("transform", false, "reference_points", "tirn_data");
    WriteMayaLocks(maya, "reference_points", {"tx", "ty", "tz", "rx", "ry", "rz"});
    const double locator_scale = depth * 0.0025;
    // Locators are numbered by position in the selected list, so gaps show tracks without a point.
    for (const auto& [k, point] : values.locators) {
      const std::string name = tirn::FormatC("auto_%d", static_cast<int>(k));
      maya.WriteCreateNode("transform", false, name, "reference_points");
      WriteMayaTyped(maya, ".t", "double3", {point.x(), point.y(), point.z()});
      WriteMayaTyped(maya, ".s", "double3", {locator_scale, locator_scale, locator_scale});
      maya.WriteCreateNode("locator", false, name + "_Shape", name);
      maya.WriteDoubleAttr(".v", {}, hidden);
    }
  }
  return maya.Close();
}
