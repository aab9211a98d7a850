// Plates in the desktop application: a Maya scene of a sequence that starts at picture 10 shows,
// at each camera key, the picture that key belongs to (exported under a name typed without its
// extension); a project whose pictures moved says so once, still draws its tracks, and can be
// pointed at the pictures' new folder.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/pipeline_fixture.h"
#include "app/tirn_doc.h"
#include "base/string_helpers.h"
#include "export/export_fixture.h"
#include "model/video_frame.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::PipelineFixture;
using tirn::test::ReadFileBytes;

class PlatesTest : public PipelineFixture {
 protected:
  tirn::test::ScratchDir dir_{"tirn-plates"};
};

// The two keys of the plate's frame-extension curve: time, picture, time, picture.
std::vector<double> FrameExtensionKeys(const std::string& scene) {
  const std::regex keys(
      R"(createNode animCurveTU -n "Camera_1_ImagePlane1_frameExtension";\s*setAttr -s 2 "\.ktv\[0:1\]" (\S+) (\S+) (\S+) (\S+);)");
  std::smatch found;
  if (!std::regex_search(scene, found, keys)) return {};
  return {std::stod(found[1]), std::stod(found[2]), std::stod(found[3]), std::stod(found[4])};
}

TEST_F(PlatesTest, AMayaSceneFromPictureTenShowsEachKeysOwnPicture) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  std::string from_ten = SampleFirstFrame();
  SetFileNameFrameNumber(from_ten, 10);
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(from_ten, 0, 19));
  ASSERT_EQ(Model().GetFrameCount(), 20);
  // The writers refuse a project no solve has placed; the plates do not depend on the cameras.
  tirn::test::MarkFrameSolved(*Model().frames.back());

  // "scene" typed without an extension, with the Maya type chosen in the dialog.
  tirn::FileAnswer answer{dir_.File("scene"), true};
  answer.filter_extension = "ma";
  prompts_.QueueFile(answer);
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdExport)); });
  EXPECT_TRUE(prompts_.Messages().empty()) << prompts_.Messages().back().text;
  const std::string scene = ReadFileBytes(dir_.File("scene.ma"));
  ASSERT_FALSE(scene.empty()) << "the chosen type's extension is added to a bare name";

  const std::vector<double> keys = FrameExtensionKeys(scene);
  ASSERT_EQ(keys.size(), 4u) << scene.substr(0, 4000);
  for (int i = 0; i < Model().GetFrameCount(); ++i) {
    // The plate Maya shows at the time of camera key i, on the line through the two keys ...
    const double plate = keys[1] + (keys[3] - keys[1]) * (i - keys[0]) / (keys[2] - keys[0]);
    // ... is the picture that key was solved from.
    EXPECT_DOUBLE_EQ(plate, static_cast<double>(FileNameFrameNumber(Model().GetFrame(i)->image_file_name)))
        << "camera key " << i;
  }
}

// Counts the window pixels of the feature crosses, green or red.
int CrossPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool green = c.green() > 200 && c.red() < 80 && c.blue() < 80;
      const bool red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
      count += green || red ? 1 : 0;
    }
  }
  return count;
}

TEST_F(PlatesTest, AProjectWhosePicturesMovedSaysSoOnceDrawsItsTracksAndCanBeRelinked) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // The sample's pictures copied into a folder of their own and a project of them with tracks.
  const std::filesystem::path sample = std::filesystem::path(SampleFirstFrame()).parent_path();
  const std::filesystem::path pictures = dir_.path() / "plates";
  std::filesystem::create_directory(pictures);
  for (int i = 0; i < 12; ++i) {
    std::string name = "frame0000.png";
    SetFileNameFrameNumber(name, i);
    std::filesystem::copy_file(sample / name, pictures / name);
  }
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet((pictures / "frame0000.png").string(), 0, 11));
  dialogs_.Queue([](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    process.OnProcess();
    WaitForRun(process);
    process.ClickCancel();
  });
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdTrackFeature)); });
  ASSERT_TRUE(Model().HasTracks());
  const std::string project = dir_.File("moved.tir");
  prompts_.QueueFile(tirn::FileAnswer{project, true});
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProjectAs)); });

  // The pictures move; the project is opened again.
  const std::filesystem::path moved = dir_.path() / "plates-moved";
  std::filesystem::rename(pictures, moved);
  const size_t messages_before = prompts_.Messages().size();
  prompts_.QueueFile(tirn::FileAnswer{project, true});
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdLoadProject)); });
  CTirnView* view = frame()->view();
  int crosses = 0;
  for (int step = 0; step < 6; ++step) {
    ASSERT_TRUE(frame()->Execute(tirn::kIdStepForward));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->drew_blank_frame());
    view->Render();
    crosses = std::max(crosses, CrossPixels(view->grabFramebuffer()));
  }
  QCoreApplication::processEvents();
  ASSERT_EQ(prompts_.Messages().size(), messages_before + 1) << "one message, not one per frame";
  const std::string said = prompts_.Messages().back().text;
  EXPECT_EQ(said.rfind("image missing!", 0), 0u) << said;
  EXPECT_NE(said.find(pictures.string()), std::string::npos) << said;
  EXPECT_GT(crosses, 50) << "the tracks are drawn on the blank frame";
  EXPECT_TRUE(view->grabFramebuffer().save(QStringLiteral("plates-missing-pictures.png")));

  // Relink: choose the first picture in its new folder; the project reads from there and keeps
  // the folder when it is saved.
  const std::string bytes_before = ReadFileBytes(project);
  prompts_.QueueFile(tirn::FileAnswer{(moved / "frame0000.png").string(), true});
  ASSERT_TRUE(frame()->Execute(tirn::kIdRelinkPictures));
  EXPECT_EQ(Model().GetFrame(3)->image_file_name, (moved / "frame0003.png").string());
  view->Render();
  EXPECT_FALSE(view->drew_blank_frame());
  EXPECT_TRUE(app_->document()->IsProjectModified());
  EXPECT_EQ(ReadFileBytes(project), bytes_before);
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdSaveProject)); });
  EXPECT_NE(ReadFileBytes(project).find("plates-moved/frame0000.png"), std::string::npos);

  // A folder without the pictures is refused and changes nothing.
  const size_t messages = prompts_.Messages().size();
  prompts_.QueueFile(tirn::FileAnswer{dir_.File("frame0000.png"), true});
  tirn::test::CaptureStdout([&] { ASSERT_TRUE(frame()->Execute(tirn::kIdRelinkPictures)); });
  ASSERT_EQ(prompts_.Messages().size(), messages + 1);
  EXPECT_NE(prompts_.Messages().back().text.find("is not in"), std::string::npos);
  EXPECT_EQ(Model().GetFrame(3)->image_file_name, (moved / "frame0003.png").string());
}

}  // namespace
