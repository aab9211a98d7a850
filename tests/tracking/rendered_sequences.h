// Short rendered sequences of the scene kit for the tracker tests, drawn once per test program,
// and a model whose frames show them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/scene_kit.h"
#include "support/temp_folder.h"
#include "support/track_accuracy.h"
#include "tracking/match_linker.h"

namespace tracking_test {

struct RenderedSequence {
  tirn::kit::SyntheticSequence sequence;
  std::vector<std::string> files;  // one picture per frame
};

// "truck": 12 frames moving sideways with a fixed orientation (translation only);
// "orbit": 12 frames turning about the set. Both 640x360, a few pixels of motion per frame, drawn
// with the kit's default 3 x 3 samples per pixel. "creep": the truck's move slowed down, 24
// frames of a fraction of a pixel each, as a long shot moves.
inline const RenderedSequence& Rendered(const std::string& name) {
  static tirn::kit::TempFolder folder("tirn-tracking-test");
  static std::map<std::string, RenderedSequence> rendered;
  auto found = rendered.find(name);
  if (found != rendered.end()) return found->second;

  tirn::kit::PathSpec path;
  path.frames = 12;
  if (name == "creep") {
    path.kind = tirn::kit::PathKind::kTruck;
    path.frames = 24;
    path.start = Eigen::Vector3d(-0.1, 2.0, 9.0);
    path.end = Eigen::Vector3d(0.1, 2.0, 9.0);
  } else if (name == "truck") {
    path.kind = tirn::kit::PathKind::kTruck;
    path.start = Eigen::Vector3d(-0.6, 2.0, 9.0);
    path.end = Eigen::Vector3d(0.6, 2.0, 9.0);
  } else {
    path.kind = tirn::kit::PathKind::kOrbit;
    path.sweep_deg = 14.0;
  }
  RenderedSequence out;
  out.sequence = tirn::kit::MakeSequence(tirn::kit::SceneSpec(), path, tirn::kit::Intrinsics());
  const std::filesystem::path where = folder.path() / name;
  tirn::kit::RenderReport report;
  std::string error;
  EXPECT_TRUE(tirn::kit::RenderSequence(out.sequence.scene, out.sequence.cameras,
                                        out.sequence.render, where, &report, &error))
      << error;
  for (const auto& camera : out.sequence.cameras) out.files.push_back((where / camera.name).string());
  return rendered.emplace(name, std::move(out)).first->second;
}

// A model with one frame per picture (named directly, without the sequence set-up) and a
// CMatchLinker.
inline std::unique_ptr<CameraMotion> ModelShowing(const std::vector<std::string>& files,
                                                  int32_t min_track_length = 5) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(static_cast<int32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) model->frames[i]->image_file_name = files[i];
  model->linker = std::make_unique<CMatchLinker>();
  model->linker->SetOwner(model.get());
  model->min_track_length = min_track_length;
  return model;
}

// The model's automatic tracks as tracked positions for the accuracy measurement.
inline std::vector<tirn::kit::TrackedFeature> TrackedFeatures(const CameraMotion& model) {
  std::vector<tirn::kit::TrackedFeature> out;
  for (const MatchSet* t : model.linker->all_tracks) {
    tirn::kit::TrackedFeature track;
    for (int32_t k = 0; k < t->GetObservationCount(); ++k) {
      const TrackObservation* r = t->GetObservation(k);
      track.push_back({r->frame, r->x, r->y});
    }
    out.push_back(std::move(track));
  }
  return out;
}

}  // namespace tracking_test
