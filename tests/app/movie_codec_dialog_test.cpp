// The compressor dialog of movie output, answering the movie writer's codec question.
#include "app/movie_codec_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <filesystem>

#include "export/avi_movie_writer.h"
#include "support/gui_test_app.h"
#include "support/scratch_dir.h"

namespace {

// Each test queues a scripted answer for the compressor dialog and then opens an AviMovieWriter,
// whose Open brings the dialog up through the installed codec service. The answer has to be queued
// before Open, because the dialog runs inside that call. The fixture hands out pointers to its own
// runner and chooser, so the destructor clears both before those members are destroyed.
class MovieCodecDialogTest : public ::testing::Test {
 protected:
  MovieCodecDialogTest() {
    tirn::test::GuiApplication();
    tirn::SetModalRunner(&runner_);
    tirn::SetMovieCodecService(&chooser_);
  }
  ~MovieCodecDialogTest() override {
    tirn::SetMovieCodecService(nullptr);
    tirn::SetModalRunner(nullptr);
  }

  tirn::ScriptedModalRunner runner_;
  tirn::DialogMovieCodecChooser chooser_;
  tirn::test::ScratchDir dir_;
};

TEST_F(MovieCodecDialogTest, CancelLeavesTheWriterUnopenedAndOk) {
  std::vector<std::string> rows;
  runner_.Queue([&](tirn::Dialog& dialog) {
    auto& codecs = dynamic_cast<CMovieCodecDialog&>(dialog);
    for (int i = 0; i < codecs.codec_list()->count(); ++i) rows.push_back(codecs.codec_list()->item(i)->text().toStdString());
    dialog.ClickCancel();
  });
  AviMovieWriter writer(dir_.File("m.avi"), 640, 480, 25);
  // Cancel has a return value of its own: 1 here, against 0 for a writer that opened. The error
  // text stays "Ok", so a caller has to look at the return value to notice the cancel.
  EXPECT_EQ(writer.Open(), 1);
  EXPECT_EQ(writer.LastError(), "Ok");
  const std::vector<uint8_t> frame(640 * 480 * 3, 0);
  EXPECT_LT(writer.WriteFrame(frame.data()), 0);
  writer.Close();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("m.avi")));
  EXPECT_EQ(runner_.titles(), std::vector<std::string>{"Video Compression"});
  ASSERT_GE(rows.size(), 3u);
  // The order of the rows matters as well as their text, since the next test picks Motion JPEG by
  // its index, 1.
  EXPECT_EQ(rows[0], "Uncompressed BGR24 (lossless)");
  EXPECT_EQ(rows[1], "Motion JPEG");
}

TEST_F(MovieCodecDialogTest, TheChosenRowIsTheEncoderUsed) {
  runner_.Queue([](tirn::Dialog& dialog) {
    auto& codecs = dynamic_cast<CMovieCodecDialog&>(dialog);
    codecs.codec_list()->setCurrentRow(1);
    EXPECT_EQ(codecs.ChosenCodec(), std::optional<std::string>("mjpeg"));
    dialog.ClickOk();
  });
  AviMovieWriter writer(dir_.File("m.avi"), 64, 48, 25);
  ASSERT_EQ(writer.Open(), 0) << writer.LastError();
  const std::vector<uint8_t> frame(64 * 48 * 3, 128);
  EXPECT_EQ(writer.WriteFrame(frame.data()), 0);
  EXPECT_TRUE(writer.Close());
  const std::string bytes = tirn::test::ReadFileBytes(dir_.File("m.avi"));
  // MJPG is the four-character code by which an AVI file names Motion JPEG.
  EXPECT_NE(bytes.find("MJPG"), std::string::npos);
}

}  // namespace
