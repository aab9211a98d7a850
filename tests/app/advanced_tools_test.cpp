// The advanced tools in the running application. The video stabilisation dialog: opened by its
// menu command, its initial values, the project checks and messages, the range it refuses, the
// range step 2 uses, and a whole run on a kit project that writes the stabilised pictures. The
// developer command that warps the first frame into every frame's view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "advanced/gui/video_stabilization_dialog.h"
#include "advanced/video_stabilization_manager.h"
#include "app/app_fixture.h"
#include "image/picture.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace {

using Dialog = CVideoStabilizationDialog;

// Drives stabilisation and warping through the running main frame: a test queues what the user
// will do, executes the command, and then judges the recorded messages, the global model and the
// files on disk. One scene is built for the whole suite and its two project files are shared,
// while each test has its own output directory. Start() comes first, then Load() where a project
// is needed, and an answer must be queued before the command or button that asks for it. The
// dialog's buttons and a directly called manager work on the same global model, so their warps can
// be compared.
class AdvancedToolsTest : public tirn::test::AppFixture {
 protected:
  // Six frames of the kit's truck with their true cameras and tracks, and the same tracks
  // without a solve.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-stab-dialog");
    ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "6", "--size", "160x90", "--supersampling",
                                              "1", "--project", scene_->File("solved.tir"), "truck",
                                              scene_->File("pictures")}),
              0);
    tirn::test::CurrentDirectoryGuard restore;
    CameraMotion model;
    ASSERT_TRUE(model.LoadProject(scene_->File("solved.tir"), false));
    // Overwriting the last pose alone is enough to make the project count as unsolved: the tracks
    // stay, and the dialog later answers this file with its "solve camera first" message.
    model.GetFrame(5)->SetPose(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    ASSERT_TRUE(model.SaveProject(scene_->File("tracked.tir")));
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  // A failed ASSERT leaves only this helper, not the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop there as well.
  void Load(const char* name) {
    ASSERT_TRUE(frame()->LoadProject(scene_->File(name), false));
  }

  // Runs command 33005 with `inside` as the user's actions on the dialog, then closes it.
  void WithDialog(const std::function<void(Dialog&)>& inside) {
    // The actions are queued before Execute() because they run while the command has its dialog
    // open. The cast to a reference throws if some other dialog appears, so `inside` runs only on
    // the stabilisation dialog.
    dialogs_.Queue([inside](tirn::Dialog& dialog) {
      QCoreApplication::processEvents();
      inside(dynamic_cast<Dialog&>(dialog));
      dialog.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdVideoStabilization));
  }

  // Changes only the text in the control. The dialog's own value, such as `range`, stays as it was
  // until a button press exchanges it, and the range test relies on that gap.
  static void Type(Dialog& dialog, int id, const std::string& text) {
    dialog.edit(id)->setText(QString::fromStdString(text));
  }
  static void Press(Dialog& dialog, int id) { dialog.button(id)->click(); }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : prompts_.Messages()) texts.push_back(m.text);
    return texts;
  }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_{"tirn-stab-out"};
  // Members are destroyed in reverse order, so this guard ends before dir_ does; keep it declared
  // after dir_.
  tirn::test::CurrentDirectoryGuard restore_;
};

void ExpectSameWarps(const std::vector<Eigen::Matrix3d>& a, const std::vector<Eigen::Matrix3d>& b) {
  // Stops before the loop when the sizes differ, since b is indexed with a's count. The norm is
  // taken over all nine entries of the difference, so one deviating entry is enough to fail.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_LT((a[i] - b[i]).norm(), 1e-9) << "frame " << i;
}

tirn::test::ScratchDir* AdvancedToolsTest::scene_ = nullptr;

TEST_F(AdvancedToolsTest, OpensFromTheMenuWithItsInitialValues) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // No project has been loaded at this point, so the command has to be enabled without one.
  EXPECT_TRUE(frame()->Query(tirn::kIdVideoStabilization).enabled());
  WithDialog([](Dialog& d) {
    EXPECT_TRUE(d.button(Dialog::kIdCameraModel)->isChecked());
    EXPECT_TRUE(d.button(Dialog::kIdLinearOptimization)->isChecked());
    EXPECT_TRUE(d.button(Dialog::kIdPlanarImpostor)->isChecked());
    EXPECT_FALSE(d.button(Dialog::kIdHomographyModel)->isChecked());
    EXPECT_EQ(d.edit(Dialog::kIdRotationWeight)->text(), "100");
    EXPECT_EQ(d.edit(Dialog::kIdZoomWeight)->text(), "100");
    EXPECT_EQ(d.edit(Dialog::kIdTranslationWeight)->text(), "2");
    EXPECT_EQ(d.edit(Dialog::kIdRange)->text(), "10");
    EXPECT_EQ(d.edit(Dialog::kIdOutputFile)->text(), "");
    // isHidden() asks whether the button itself was hidden, which isVisible() could not tell apart
    // from a parent that is not on screen.
    EXPECT_TRUE(d.button(Dialog::kIdEvaluateSmoothness)->isHidden());
  });
  EXPECT_EQ(dialogs_.titles(), std::vector<std::string>{"Video Stabilization"});
}

TEST_F(AdvancedToolsTest, ChecksTheOutputFileAndTheProjectBeforeRunning) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Both conditions fail here, yet only the message about the file is expected, which shows that
  // the file is checked before the project.
  WithDialog([](Dialog& d) { Press(d, Dialog::kIdRunSteps); });  // no tracks, no file
  ASSERT_NO_FATAL_FAILURE(Load("tracked.tir"));
  WithDialog([this](Dialog& d) {
    // With a file name given, Run Steps gets past its first check and reaches the one on the
    // project.
    Type(d, Dialog::kIdOutputFile, dir_.File("out0.png"));
    Press(d, Dialog::kIdMotionFiltering);
    Press(d, Dialog::kIdRunSteps);
  });
  // Three presses give three messages. Comparing the whole list fixes their order and also that no
  // press reports twice.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Output File should not be empty!",
                                                      "Track features and solve camera first!",
                                                      "Track features and solve camera first!"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out0.png")));
}

TEST_F(AdvancedToolsTest, RefusesANegativeRangeAndStepTwoUsesTheLastExchangedRange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Load("solved.tir"));
  CameraMotion& model = *tirn::GlobalModel();
  const SysManger::CVideoStabilizationManger manager;
  // The warps each range gives after a homography estimation.
  auto warps = [&model] {
    // Copies the matrices, so a list taken earlier keeps its values when a later filtering
    // overwrites the warps in the model. The cast is unchecked and needs each frame to be a
    // CameraFrame.
    std::vector<Eigen::Matrix3d> w;
    for (VideoFrame* f : model.frames) w.push_back(static_cast<CameraFrame*>(f)->warp_homography);
    return w;
  };
  // Step 2 must leave the warps that the smoothing with range 1 gives from the same fits.
  auto expect_range_1 = [&] {
    // Must be taken before FilterMotion, which writes its result over the warps that step 2 left
    // in the same frames.
    const std::vector<Eigen::Matrix3d> after_step2 = warps();
    tirn::test::CaptureStdout([&] { manager.FilterMotion(model, 1); });
    ExpectSameWarps(after_step2, warps());
  };
  WithDialog([&](Dialog& d) {
    // The camera model is the initial choice, so the homography model has to be picked for the
    // buttons to work on the warp_homography values that are compared.
    d.button(Dialog::kIdHomographyModel)->click();
    Type(d, Dialog::kIdRange, "1");
    tirn::test::CaptureStdout([&] { Press(d, Dialog::kIdMotionFiltering); });  // exchanges range 1
    Type(d, Dialog::kIdRange, "3");  // typed, not exchanged
    tirn::test::CaptureStdout([&] { Press(d, Dialog::kIdMotionCompensation); });
    expect_range_1();
    Type(d, Dialog::kIdRange, "-4");
    // The exchanged range goes 1, then 1 again while 3 is only typed, then still 1 after -4 is
    // refused. Compensation is therefore expected to match a smoothing with range 1 both times.
    tirn::test::CaptureStdout([&] { Press(d, Dialog::kIdMotionFiltering); });
    EXPECT_EQ(d.range, 1) << "the refused range leaves the last one";
    tirn::test::CaptureStdout([&] { Press(d, Dialog::kIdMotionCompensation); });
    expect_range_1();
  });
  const std::vector<std::string> texts = MessageTexts();
  // Of all the presses above, only the one with -4 may produce a message. The wording is left open
  // apart from a 0, a digit that the typed text does not contain.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("0"), std::string::npos) << texts[0];
}

TEST_F(AdvancedToolsTest, RunStepsWritesTheStabilisedSequenceOfAKitProject) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Load("solved.tir"));
  for (const int model_button : {Dialog::kIdAffineModel, Dialog::kIdCameraModel}) {
    SCOPED_TRACE(model_button);
    // The button's id is part of the name, so the second model's run cannot pass on pictures left
    // by the first.
    const std::string first = dir_.File("run" + std::to_string(model_button) + "_01.png");
    std::string printed;
    WithDialog([&](Dialog& d) {
      d.button(model_button)->click();
      // The file button offers the chosen name.
      prompts_.QueueFile(tirn::FileAnswer{first});
      Press(d, Dialog::kIdFile);
      EXPECT_EQ(d.edit(Dialog::kIdOutputFile)->text().toStdString(), first);
      printed = tirn::test::CaptureStdout([&] { Press(d, Dialog::kIdRunSteps); });
    });
    EXPECT_NE(printed.find("Warping and Save time: "), std::string::npos);
    for (int i = 1; i <= 6; ++i) {
      // A fresh picture for each file, so a failed load cannot pass the width check with the size
      // of the one before.
      tirn::Picture p;
      const std::string name = dir_.File("run" + std::to_string(model_button) + "_0" + std::to_string(i) + ".png");
      EXPECT_TRUE(p.Load(name)) << name;
      EXPECT_EQ(p.Width(), 160);
    }
    // The chosen name ends in _01 and the project has six frames, so the numbers run from _01 to
    // _06 and a seventh file would be one too many.
    EXPECT_FALSE(std::filesystem::exists(
        dir_.File("run" + std::to_string(model_button) + "_07.png")));
  }
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(prompts_.Messages().empty()) << prompts_.Messages().front().text;
  const std::vector<tirn::FileRequest> requests = prompts_.FileRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].filter, "jpg Files(*.jpg)|*.jpg|bmp Files(*.bmp)|*.bmp|All Files(*.*)|*.*||");
}

TEST_F(AdvancedToolsTest, WarpInitialImageWritesTheFirstFrameIntoEveryView) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  ASSERT_NO_FATAL_FAILURE(Load("solved.tir"));
  EXPECT_TRUE(frame()->Query(tirn::kIdWarpInitialImage).enabled());
  prompts_.QueueFile(tirn::FileAnswer{dir_.File("warped0.jpg")});
  ASSERT_TRUE(frame()->Execute(tirn::kIdWarpInitialImage));
  const std::vector<tirn::FileRequest> requests = prompts_.FileRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "指定初始图像");
  // The chosen name carries the number 0, and the frame index takes its place: warped0.jpg to
  // warped5.jpg for six frames.
  for (int i = 0; i < 6; ++i) {
    tirn::Picture p;
    EXPECT_TRUE(p.Load(dir_.File("warped" + std::to_string(i) + ".jpg"))) << i;
    EXPECT_EQ(p.Width(), 160);
  }
  EXPECT_TRUE(prompts_.Messages().empty());

  // Without frame 0's picture nothing can be drawn: the message names it.
  CameraMotion& model = *tirn::GlobalModel();
  // Changes the name only in the loaded model; the shared project file and its pictures stay as
  // they are for other tests.
  model.GetFrame(0)->image_file_name = dir_.File("gone.png");
  prompts_.QueueFile(tirn::FileAnswer{dir_.File("again0.jpg")});
  // The command still counts as executed when the drawing fails; the failure shows in the message.
  // The new output name keeps files of the first run from being mistaken for this one's.
  ASSERT_TRUE(frame()->Execute(tirn::kIdWarpInitialImage));
  const std::vector<std::string> texts = MessageTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("gone.png"), std::string::npos) << texts[0];
  EXPECT_FALSE(std::filesystem::exists(dir_.File("again0.jpg")));
}

}  // namespace
