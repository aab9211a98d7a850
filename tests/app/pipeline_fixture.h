// The running application with rendered kit sequences, and the steps a user takes with the
// process dialog, the option dialogs and the import sheet, driven through scripted dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_fixture.h"
#include "app/controls/button_controls.h"
#include "app/import_sheet.h"
#include "app/track_dialog.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "platform/resource_ids.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "tracking/feature_tracking_manager.h"
#include "solve/solve_services.h"
#include "tracking/tracking_services.h"

namespace tirn::test {

class PipelineFixture : public AppFixture {
 protected:
  // The services the application's entry point installs before it starts.
  PipelineFixture() : saved_manager_(*FeatureTrackingManager::Instance()) {
    InstallTrackingServices();
    InstallSolveServices();
  }
  ~PipelineFixture() override {
    // The tracking manager lives as long as the process: give the next test its settings back.
    FeatureTrackingManager& manager = *FeatureTrackingManager::Instance();
    manager.mode = saved_manager_.mode;
    manager.quality = saved_manager_.quality;
    manager.maxFeatureCount = saved_manager_.maxFeatureCount;
    manager.minFeatureDistance = saved_manager_.minFeatureDistance;
    manager.filterEnabled = saved_manager_.filterEnabled;
    manager.presmoothSigma = saved_manager_.presmoothSigma;
    manager.startOctaveSigma = saved_manager_.startOctaveSigma;
    manager.useGPU = saved_manager_.useGPU;
    manager.maskMode = saved_manager_.maskMode;
    manager.ApplyParameters();
  }

  // A kit preset rendered once per process into a folder of its own (frame0000.png ...).
  static std::string RenderedPreset(const std::string& preset, const std::string& size,
                                    const std::string& project = std::string()) {
    static ScratchDir folder("tirn-pipeline-kit");
    const std::string target = folder.File(preset + "-" + size);
    const std::string first = target + "/frame0000.png";
    if (!std::filesystem::exists(first)) {
      std::vector<std::string> args = {"--size", size, "--supersampling", "1"};
      if (!project.empty()) {
        args.push_back("--project");
        args.push_back(target + "/" + project);
      }
      args.push_back(preset);
      args.push_back(target);
      std::FILE* quiet = std::fopen("/dev/null", "w");
      const int code = kit::RunSceneTool(args, quiet, stderr);
      std::fclose(quiet);
      EXPECT_EQ(code, 0) << "rendering " << preset;
    }
    return first;
  }
  // 40 frames moving sideways past the set.
  static std::string TruckFirstFrame() { return RenderedPreset("truck", "320x180", "truth.tir"); }
  static std::string TruckTruthProject() {
    return std::filesystem::path(TruckFirstFrame()).parent_path() / "truth.tir";
  }
  // The bundled sample's 60 frames, small.
  static std::string SampleFirstFrame() { return RenderedPreset("sample", "160x90"); }

  static CameraMotion& Model() { return *GlobalModel(); }

  // Starts the application in a window of 800 x 600: the view draws every tracked frame, and
  // software OpenGL under Xvfb takes about ten times as long for a maximised window.
  void StartSmall() {
    Start();
    frame()->showNormal();
    frame()->setGeometry(0, 0, 800, 600);
    QCoreApplication::processEvents();
  }

  // Serves the worker's calls until the run is over (at most 60 s).
  static void WaitForRun(CTrackDlg& dialog) {
    QElapsedTimer clock;
    clock.start();
    // Generous: a loaded machine runs the adjustment of a whole truck shot for over a minute.
    while (dialog.IsRunning() && clock.elapsed() < 240000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_FALSE(dialog.IsRunning()) << "the run did not end";
  }

  // Imports frames `first`..`last` of the numbered sequence of `first_image` through the sheet.
  void ImportThroughSheet(const std::string& first_image, int first, int last, int step = 1) {
    prompts_.QueueFile(FileAnswer{first_image, true});
    dialogs_.Queue([=](Dialog& dialog) {
      auto& sheet = dynamic_cast<CImportSeqSheet&>(dialog);
      sheet.page().OnBrowse();
      sheet.page().start_frame = first;
      sheet.page().end_frame = last;
      sheet.page().step = step;
      sheet.page().UpdateData(false);
      sheet.ClickOk();
    });
    ASSERT_TRUE(frame()->Execute(kIdImportSequence));
  }

  // The mean of the model's reconstructed points that the view turns its scene about.
  static Eigen::Vector3d MeanScenePoint() {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    int count = 0;
    for (const MatchSet* track : Model().linker->all_tracks) {
      if (track->HasPoint() && (track->GetPoint().array().abs() < 10000.0).all()) {
        sum += track->GetPoint();
        ++count;
      }
    }
    return count > 0 ? Eigen::Vector3d(sum / count) : Eigen::Vector3d::Zero();
  }

  // Opens the process dialog with the command, presses "Process", waits for the run and exits.
  void RunCommand(int command_id) {
    dialogs_.Queue([](Dialog& dialog) {
      auto& process = dynamic_cast<CTrackDlg&>(dialog);
      process.OnProcess();
      WaitForRun(process);
      process.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(command_id));
  }

  // The manager's settings at the start of the test (its trackers are not copied).
  struct ManagerSettings {
    explicit ManagerSettings(const FeatureTrackingManager& m)
        : mode(m.mode),
          quality(m.quality),
          maxFeatureCount(m.maxFeatureCount),
          minFeatureDistance(m.minFeatureDistance),
          filterEnabled(m.filterEnabled),
          presmoothSigma(m.presmoothSigma),
          startOctaveSigma(m.startOctaveSigma),
          useGPU(m.useGPU),
          maskMode(m.maskMode) {}
    int32_t mode, quality, maxFeatureCount, minFeatureDistance;
    bool filterEnabled;
    float presmoothSigma, startOctaveSigma;
    bool useGPU;
    int32_t maskMode;
  };
  ManagerSettings saved_manager_;
  // Project loads move the current folder; the next test starts where this one did.
  CurrentDirectoryGuard directory_guard_;
};

}  // namespace tirn::test
