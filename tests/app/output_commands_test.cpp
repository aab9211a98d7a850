// The view-size commands and the developer outputs in the running application: exact client
// sizes, the picture sequence and movie written one frame per timer tick, a captured view, ground
// truth read whole or not at all, and batch tracking from the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/app_fixture.h"
#include "app/movie_codec_dialog.h"
#include "app/output_dialogs.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/video_frame.h"
#include "platform/resource_ids.h"
#include "support/scratch_dir.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::AppFixture;

// Tests queue the answers for file prompts and modal dialogs, run a command through the main
// frame, and then compare files, model and view with what was expected. StartOnSequence supplies
// frames that differ in colour, so one pixel of a written picture tells which frame it came from.
// Sequence and movie output go on after Execute returns, driven by a timer, so those tests wait in
// WaitForOutputEnd before they read the files. The scratch directory is also the working directory
// while a test runs.
constexpr int kFrames = 11;

// Frame i of the test sequence is one flat colour.
tirn::PictureColor FrameColour(int i) {
  // Neighbouring frames differ by 20 in red and in green: frame 0 is (0, 250, 90) and frame 10 is
  // (200, 50, 90). Both channels fit in a byte up to frame 12; at 13 red would be 260 and wrap
  // round, so a longer sequence needs a smaller step.
  return {static_cast<uint8_t>(20 * i), static_cast<uint8_t>(250 - 20 * i), 90, 0};
}

// What a command printed on its standard output.
std::string ReadCommand(const std::string& command) {
  std::string out;
  // The pipe is closed by pclose on leaving the function. If popen fails the pointer is null, the
  // loop is skipped and the result is empty, just as for a command that prints nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[4096];
  size_t n = 0;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

class OutputCommandsTest : public AppFixture {
 protected:
  OutputCommandsTest() { std::filesystem::current_path(dir_.path()); }
  // Stop runs while the scratch directory and the directory guard still exist, as members are
  // destroyed after this body.
  ~OutputCommandsTest() override { Stop(); }

  // Starts the window on a sequence of eleven flat-coloured 160 x 120 pictures, at frame 0.
  void StartOnSequence() {
    // The window is started first, since the model and the play control used below belong to the
    // running application.
    ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
    std::filesystem::create_directory(dir_.path() / "plate");
    for (int i = 0; i < kFrames; ++i) {
      tirn::Picture picture(160, 120);
      for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) picture.SetPixelColor(x, y, FrameColour(i));
      }
      char name[32];
      std::snprintf(name, sizeof name, "plate/f%04d.png", i);
      ASSERT_TRUE(picture.Save(dir_.File(name)));
    }
    CameraMotion& model = *tirn::GlobalModel();
    // The last frame is inclusive: 0 to 10 with step 1 makes eleven frames.
    model.SetupImageSequence({dir_.File("plate/f0000.png"), 0, kFrames - 1, 1});
    ASSERT_EQ(model.GetFrameCount(), kFrames);
    // The play control learns the new frame count before it is asked to show a frame.
    tirn::SyncPlayControlFrameCount();
    play()->SetCurrentFrame(0);
  }

  bool WaitForOutputEnd() {
    // Waiting this way keeps the event loop running, which the output timer needs for its ticks.
    // It gives up after ten seconds and returns false, so a run that hangs fails the test.
    return QTest::qWaitFor([this] { return !frame()->IsOutputTimerRunning(); }, 10000);
  }

  // The colour at the middle of a written picture.
  static tirn::PictureColor MiddleColour(const std::string& path) {
    tirn::Picture picture;
    // No frame has this colour, as the third channel of each is 90, so a picture that cannot be
    // loaded fails the comparison instead of matching by chance.
    if (!picture.Load(path)) return {1, 2, 3, 0};
    return picture.GetPixelColor(picture.Width() / 2, picture.Height() / 2);
  }

  tirn::test::ScratchDir dir_{"tirn-output"};
  // Declared after dir_, so it is made before the constructor body changes the directory and is
  // destroyed before the scratch directory is.
  tirn::test::CurrentDirectoryGuard restore_;
};

TEST_F(OutputCommandsTest, ViewSizeCommandsGiveTheViewExactClientSizes) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  CameraMotion& model = *tirn::GlobalModel();
  // Without a sequence there is no picture size: nothing changes.
  const QSize before = frame()->view()->size();
  EXPECT_TRUE(frame()->Execute(tirn::kIdOriginalSize));
  EXPECT_EQ(frame()->view()->size(), before);

  // The size is put straight into the model, with no pictures loaded. The odd height shows the
  // rounding: 405 / 2 gives 202.
  model.image_width = 720;
  model.image_height = 405;
  EXPECT_TRUE(frame()->Execute(tirn::kIdOriginalSize));
  EXPECT_EQ(frame()->view()->size(), QSize(720, 405));
  EXPECT_TRUE(frame()->Execute(tirn::kIdHalfSize));
  EXPECT_EQ(frame()->view()->size(), QSize(360, 202));

  dialogs_.Queue([](tirn::Dialog& dialog) {
    auto& size = dynamic_cast<CSetViewSizeDialog&>(dialog);
    // The boxes open at 640 x 480 although the view is 360 x 202 at this point, so they do not
    // show its present size.
    EXPECT_EQ(size.width_box()->text(), QStringLiteral("640"));
    EXPECT_EQ(size.height_box()->text(), QStringLiteral("480"));
    size.width_box()->setText(QStringLiteral("500"));
    size.height_box()->setText(QStringLiteral("350"));
    dialog.ClickOk();
  });
  EXPECT_TRUE(frame()->Execute(tirn::kIdSetViewSize));
  EXPECT_EQ(frame()->view()->size(), QSize(500, 350));
  // Cancel still sets 640 x 480.
  dialogs_.Queue([](tirn::Dialog& dialog) { dialog.ClickCancel(); });
  EXPECT_TRUE(frame()->Execute(tirn::kIdSetViewSize));
  EXPECT_EQ(frame()->view()->size(), QSize(640, 480));
  EXPECT_EQ(dialogs_.titles(), (std::vector<std::string>{"Set View Size", "Set View Size"}));
}

TEST_F(OutputCommandsTest, OutputSequenceWritesTheStepsAndTheEndFrameAndRefusesStepZero) {
  ASSERT_NO_FATAL_FAILURE(StartOnSequence());
  std::filesystem::create_directory(dir_.path() / "out");
  const std::string pattern = dir_.File("out/shot0000.png");
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& output = dynamic_cast<COutputSequenceDialog&>(dialog);
    EXPECT_EQ(output.box(COutputSequenceDialog::kIdStart)->text(), QStringLiteral("0"));
    EXPECT_EQ(output.box(COutputSequenceDialog::kIdStep)->text(), QStringLiteral("1"));
    EXPECT_EQ(output.box(COutputSequenceDialog::kIdEnd)->text(), QStringLiteral("10"));
    EXPECT_EQ(output.box(COutputSequenceDialog::kIdJpegQuality)->text(), QStringLiteral("100"));
    output.box(COutputSequenceDialog::kIdPath)->setText(QString::fromStdString(pattern));
    // With step 4 the run reaches 0, 4 and 8; the next would be 12, past the end, so frame 10 is
    // written as the closing one.
    output.box(COutputSequenceDialog::kIdStep)->setText(QStringLiteral("4"));
    dialog.ClickOk();
  });
  EXPECT_TRUE(frame()->Execute(tirn::kIdOutputSequence));
  EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the wait cursor shows while it runs";
  ASSERT_TRUE(WaitForOutputEnd());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Frames 0, 4, 8 and the end frame 10 under the numbers 0 to 3.
  const int frames[] = {0, 4, 8, 10};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(MiddleColour(dir_.File("out/shot000" + std::to_string(k) + ".png")),
              FrameColour(frames[k]));
  }
  // Counting the files shows that nothing was written beyond the four checked, such as a second
  // copy of the end frame.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "out"),
                          std::filesystem::directory_iterator()),
            4);

  // Step 0 would never pass the end frame: the dialog refuses it and nothing starts.
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& output = dynamic_cast<COutputSequenceDialog&>(dialog);
    output.box(COutputSequenceDialog::kIdPath)
        ->setText(QString::fromStdString(dir_.File("out/zero0000.png")));
    output.box(COutputSequenceDialog::kIdStep)->setText(QStringLiteral("0"));
    dialog.ClickOk();
    // OK with a refused value leaves the dialog open, so the user can correct the number.
    EXPECT_FALSE(dialog.ended());
  });
  EXPECT_TRUE(frame()->Execute(tirn::kIdOutputSequence));
  EXPECT_FALSE(frame()->IsOutputTimerRunning());
  // Output is written on timer ticks, so the test lets some time pass before it trusts that no
  // file appears.
  QTest::qWait(100);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out/zero0000.png")));
  ASSERT_FALSE(prompts_.Messages().empty());
  EXPECT_EQ(prompts_.Messages().back().text, "Please enter an integer between 1 and 2147483647.");
}

TEST_F(OutputCommandsTest, CaptureImageSavesWhatTheViewShows) {
  ASSERT_NO_FATAL_FAILURE(StartOnSequence());
  play()->SetCurrentFrame(6);
  tirn::FileAnswer answer;
  answer.path = dir_.File("capture.png");
  prompts_.QueueFile(answer);
  EXPECT_TRUE(frame()->Execute(tirn::kIdCaptureImage));
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  EXPECT_EQ(prompts_.FileRequests()[0].title, "Capture Image");
  tirn::Picture picture;
  ASSERT_TRUE(picture.Load(answer.path));
  // The capture has the view's size, not the 160 x 120 of the source picture.
  EXPECT_EQ(QSize(picture.Width(), picture.Height()), frame()->view()->size());
  EXPECT_EQ(MiddleColour(answer.path), FrameColour(6));
}

TEST_F(OutputCommandsTest, OutputVideoWritesEveryFrameOrNothingWhenTheCompressorIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(StartOnSequence());
  // Neither side is a multiple of 4, so the rounding has something to do: 322 / 4 * 4 is 320 and
  // 242 / 4 * 4 is 240.
  frame()->SetViewClientSize(322, 242);
  // The movie's frames are the view's size rounded down to multiples of 4.
  const QSize movie_size(frame()->view()->width() / 4 * 4, frame()->view()->height() / 4 * 4);
  tirn::FileAnswer answer;
  answer.path = dir_.File("cancelled.avi");
  prompts_.QueueFile(answer);
  // The file name is accepted and the compressor is then cancelled, so the run ends between the
  // two questions: no timer, no wait cursor and no file may be left.
  dialogs_.Queue([](tirn::Dialog& dialog) { dialog.ClickCancel(); });
  EXPECT_TRUE(frame()->Execute(tirn::kIdOutputVideo));
  EXPECT_FALSE(frame()->IsOutputTimerRunning());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(answer.path));
  ASSERT_FALSE(prompts_.Messages().empty());
  EXPECT_EQ(prompts_.Messages().back().text, "Output Video cancelled: no compressor was chosen.");

  answer.path = dir_.File("movie.avi");
  prompts_.QueueFile(answer);
  dialogs_.Queue([](tirn::Dialog& dialog) {
    dynamic_cast<CMovieCodecDialog&>(dialog).codec_list()->setCurrentRow(1);  // Motion JPEG
    dialog.ClickOk();
  });
  EXPECT_TRUE(frame()->Execute(tirn::kIdOutputVideo));
  ASSERT_TRUE(WaitForOutputEnd());
  EXPECT_EQ(frame()->output_run().movie, nullptr) << "the writer is released";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(std::filesystem::exists(answer.path));
  // ffprobe is an optional tool; where it is not installed, the test ends with the checks that the
  // file exists and the writer was released.
  if (!ReadCommand("command -v ffprobe").empty()) {
    EXPECT_EQ(
        ReadCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=width,height,nb_read_frames -of csv=p=0 '" +
                    answer.path + "'"),
        std::to_string(movie_size.width()) + "," + std::to_string(movie_size.height()) + ",11\n");
  }
}

TEST_F(OutputCommandsTest, LoadGroundTruthWithAShortFileChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartOnSequence());
  CameraMotion& model = *tirn::GlobalModel();
  const Eigen::Matrix4d pose = model.GetFrame(10)->pose;
  std::string text;
  // Ten lines for eleven frames: each is readable, and just the last frame has none.
  for (int i = 0; i < kFrames - 1; ++i) text += "1000 1 2 3 0 0 0.5\n";
  tirn::test::WriteFileBytes(dir_.File("truth.txt"), text);
  tirn::FileAnswer answer;
  answer.path = dir_.File("truth.txt");
  prompts_.QueueFile(answer);
  EXPECT_TRUE(frame()->Execute(tirn::kIdLoadGroundTruth));
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  EXPECT_FALSE(prompts_.FileRequests()[0].save) << "the file is read";
  ASSERT_EQ(prompts_.Messages().size(), 1u);
  EXPECT_NE(prompts_.Messages()[0].text.find("ends at frame 10 of 11"), std::string::npos);
  // The first ten frames must be untouched too, although the file had a line for each of them. The
  // reader may therefore change the model only once it has everything.
  for (int32_t i = 0; i < kFrames; ++i) EXPECT_EQ(model.GetFrame(i)->focal_scale, 1.0);
  EXPECT_EQ(model.GetFrame(10)->pose, pose);

  // The whole file sets every frame.
  tirn::test::WriteFileBytes(dir_.File("truth.txt"), text + "1000 1 2 3 0 0 0.5\n");
  prompts_.QueueFile(answer);
  EXPECT_TRUE(frame()->Execute(tirn::kIdLoadGroundTruth));
  EXPECT_EQ(model.GetFrame(10)->GetCameraCenter(), Eigen::Vector3d(1, 2, 3));
}

TEST_F(OutputCommandsTest, BatchTrackingFromTheWindowShowsWhatBecameOfEachProject) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  tirn::test::WriteFileBytes(dir_.File("damaged.tir"),
                             "#camera track project file\n<Image Sequence>\n");
  // The script gives the number of projects and then one name per line. One file does not exist
  // and the other breaks off after opening its image section, so both ways of failing to load are
  // counted as skipped.
  tirn::test::WriteFileBytes(dir_.File("script.txt"), "2\nmissing.tir\ndamaged.tir\n");
  tirn::FileAnswer answer;
  answer.path = dir_.File("script.txt");
  prompts_.QueueFile(answer);
  EXPECT_TRUE(frame()->Query(tirn::kIdBatchTracking).enabled());
  EXPECT_TRUE(frame()->Execute(tirn::kIdBatchTracking));
  ASSERT_EQ(prompts_.FileRequests().size(), 1u);
  EXPECT_EQ(prompts_.FileRequests()[0].title, "Import Script File");
  // The readers' own messages do not stop the run: one box at the end says it all.
  const auto messages = prompts_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // A search limited to position 0 tests that the message begins with the summary line.
  EXPECT_EQ(messages[0].text.rfind("batch: 2 projects: 0 done, 2 skipped, 0 failed.\n", 0), 0u)
      << messages[0].text;
  EXPECT_NE(messages[0].text.find(dir_.File("damaged.tir") + " skipped: cannot load"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.tir")));
  // The title shows that neither project was left open in the window after the run.
  EXPECT_EQ(frame()->windowTitle(), QStringLiteral("Untitled"));
}

}  // namespace
