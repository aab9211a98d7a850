// A rendered synthetic sequence with its true cameras and points, loaded as the global project,
// and a main view inside a window that has a tool stack, with listener windows that log what the
// view tells them.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <memory>
#include <tuple>
#include <vector>

#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "platform/private_messages.h"
#include "support/gui_test_app.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "views/object_tools.h"
#include "views/play_control.h"
#include "views/tirn_view.h"
#include "views/tool_manager.h"

namespace tirn::test {

// Logs every private message it receives.
class SpyWindow : public QObject, public MessageReceiver {
 public:
  using Entry = std::tuple<uint32_t, uintptr_t, intptr_t>;
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    log.emplace_back(message, wparam, lparam);
    return 0;
  }
  std::vector<Entry> log;
};

// A main window with a tool stack whose factory knows the object tools.
class ToolHostWindow : public QMainWindow,
                       public ToolManagerNS::CToolManagerFrame,
                       public ToolManagerNS::CToolManagerApp {
 public:
  ToolHostWindow() {
    RegisterToolsets();
    SetToolManagerApp(this);
  }
  bool RegisterToolsets() override {
    toolset = new ToolManagerNS::CStdToolset();
    toolset->AddTool(2002, new C3DObjTransformNS::CObjSelectionTool);
    toolset->AddTool(2101, new C3DObjTransformNS::CObjTranslateTool);
    CreateToolFactory().AddToolset(toolset);
    return true;
  }
  ToolManagerNS::CStdToolset* toolset = nullptr;  // owned by the factory; tests add tools
};

class ViewSceneTest : public ::testing::Test, protected WithGuiApplication {
 protected:
  // Five 640 x 480 frames orbiting the textured set, saved as a project with the true cameras
  // and points (every track status 1), rendered and loaded once for the whole run.
  static void SetUpTestSuite() {
    static std::unique_ptr<ScratchDir> folder;
    static std::unique_ptr<CameraMotion> model;
    if (model) return;
    folder = std::make_unique<ScratchDir>("tirn-view-scene");
    const std::string project = folder->File("truth.tir");
    ASSERT_EQ(kit::RunSceneTool({"--frames", "5", "--size", "640x480", "--project", project,
                                 "orbit", folder->path().string()},
                                stdout, stderr),
              0);
    auto loaded = std::make_unique<CameraMotion>();
    CurrentDirectoryGuard keep_directory;
    ASSERT_TRUE(loaded->LoadProject(project, false));
    model = std::move(loaded);
    folder_ = folder.get();
    model_ = model.get();
  }

  ViewSceneTest() {
    SetGlobalModel(model_);
    SetPromptService(&prompts_);
    view_ = new CTirnView(&play_);
    host_.setCentralWidget(view_);
    view_->AddListener(&tree_);
    view_->AddListener(&timeline_tree_);
    play_.SetFrameCount(model_ ? model_->GetFrameCount() : 0);
    play_.SetCurrentFrame(0);
  }
  ~ViewSceneTest() override {
    SetGlobalModel(nullptr);
    SetPromptService(nullptr);
    SelectedTrackWord() = 0;
    SelectedTrackList().clear();
  }

  void ShowAt(int width, int height) {
    host_.resize(width, height);
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    ASSERT_EQ(view_->size(), QSize(width, height));
  }
  // Draws now and returns the picture.
  QImage Draw() {
    view_->Render();
    return view_->grabFramebuffer();
  }
  static void SaveScreenshot(const QImage& image, const char* name) {
    // The test runs in its folder under build/testrun.
    EXPECT_TRUE(image.save(name)) << name;
  }

  const VideoFrame& Frame(int i) const { return *model_->GetFrame(i); }
  static std::vector<MatchSet*>& Tracks() { return model_->linker->all_tracks; }

  inline static ScratchDir* folder_ = nullptr;
  inline static CameraMotion* model_ = nullptr;
  RecordingPrompts prompts_;
  CPlayControl play_;
  SpyWindow tree_;
  SpyWindow timeline_tree_;
  ToolHostWindow host_;
  CTirnView* view_;  // owned by the host
};

}  // namespace tirn::test
