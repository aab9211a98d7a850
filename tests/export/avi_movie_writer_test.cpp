// The AVI movie writer, checked with FFmpeg's own command-line reader and decoder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "export/avi_movie_writer.h"
#include "export/movie_codec_chooser.h"
#include "support/capture_output.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;

// What a command printed on its standard output.
std::string RunAndRead(const std::string& command) {
  // Stays empty both when the pipe can't be opened and when the command prints nothing, so callers
  // can't tell the two apart.
  std::string out;
  // The pipe's deleter is pclose, so each way out of the function closes it and waits for the
  // command. The exit status is dropped: a failing command shows only through empty or short
  // output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// `command -v` prints something for a command the shell can find and nothing for one it can't, so
// empty output means the tool is absent.
bool HaveFfmpegTools() {
  return !RunAndRead("command -v ffprobe").empty() && !RunAndRead("command -v ffmpeg").empty();
}

// Frame i: smooth colour ramps that move from frame to frame, bottom row first, rows padded.
std::vector<uint8_t> MovieTestFrame(const BitmapInfoHeader& format, int i) {
  // Rounds a 24-bit row up to a multiple of 4 bytes. For width 803: 19272 bits + 31 = 19303, / 32
  // = 603 words, * 4 = 2412 bytes, of which 2409 hold pixels; the last 3 keep the zero fill below.
  const int row_bytes = (format.width * 24 + 31) / 32 * 4;
  std::vector<uint8_t> bits(format.size_image, 0);
  for (int y = 0; y < format.height; ++y) {      // y counted from the top
    // Flips the vertical order: y = 0, the top of the picture, goes into the last row of the
    // buffer, as a bottom-up bitmap stores it.
    uint8_t* row = bits.data() + static_cast<size_t>(row_bytes) * (format.height - 1 - y);
    for (int x = 0; x < format.width; ++x) {
      // Bytes go in blue, green, red order, matching the bgr24 output compared later. The frame
      // number enters green and red, so a repeated or swapped frame would show up as an error. Red
      // stays within 28 to 228 and green below 200, so neither cast wraps.
      row[3 * x] = static_cast<uint8_t>(x * 255 / format.width);
      row[3 * x + 1] = static_cast<uint8_t>((y + 7 * i) % 200);
      row[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 60.0 + i));
    }
  }
  return bits;
}

// Answers the codec question with a fixed reply, nullopt standing for a cancelled choice. It
// installs itself as the global service for its own lifetime, so it must exist before the writer's
// Open. Two must not overlap: the destructor sets the service to null rather than putting back an
// earlier chooser.
class ScriptedCodecChooser : public tirn::MovieCodecChooser {
 public:
  explicit ScriptedCodecChooser(std::optional<std::string> answer) : answer_(std::move(answer)) {
    tirn::SetMovieCodecService(this);
  }
  ~ScriptedCodecChooser() override { tirn::SetMovieCodecService(nullptr); }
  std::optional<std::string> ChooseCodec(const std::vector<tirn::MovieCodec>& offered) override {
    offered_ = offered;
    return answer_;
  }
  // The list from the last call, kept so a test can check what the writer offered.
  std::vector<tirn::MovieCodec> offered_;

 private:
  std::optional<std::string> answer_;
};

TEST(AviMovieWriter, NamesAndFrameFormats) {
  AviMovieWriter writer;
  EXPECT_EQ(writer.file_name(), "Untitled.avi");
  EXPECT_EQ(writer.rate(), 30);
  // The extension rule is more than a search for a dot: clip.AVI has one and still gets .avi
  // added, while travis.mov keeps its own extension.
  const struct {
    const char* given;
    const char* kept;
  } names[] = {{"movie", "movie.avi"}, {"travis.mov", "travis.mov"}, {"clip.AVI", "clip.AVI.avi"},
               {"a.avi", "a.avi"}};
  for (const auto& n : names) {
    writer.SetFileName(n.given);
    EXPECT_EQ(writer.file_name(), n.kept);
  }
  // A window size is rounded down, 803 x 601 to 800 x 600. Its rows take 2400 bytes, already a
  // multiple of 4, so the image size needs no padding term.
  writer.SetFormatFromWindow(803, 601);
  EXPECT_EQ(writer.format().width, 800);
  EXPECT_EQ(writer.format().height, 600);
  EXPECT_EQ(writer.format().size_image, 800u * 3 * 600);
  EXPECT_EQ(writer.format().size, 40u);
  EXPECT_EQ(writer.format().bit_count, 24);
  // Unlike the window variant, this one keeps the exact size, and it returns the image's byte
  // count.
  EXPECT_EQ(writer.SetFormatFromSize(803, 601), 2412 * 601);  // rows padded to 4 bytes
  EXPECT_EQ(writer.format().width, 803);
}

// Takes each offered codec through the whole path: write five frames, probe the file's header data
// and packets, then decode it and compare the pixels with those sent in.
TEST(AviMovieWriter, EveryOfferedCodecWritesKeyFramesFfmpegReadsBack) {
  ASSERT_TRUE(HaveFfmpegTools()) << "ffprobe and ffmpeg are needed: run scripts/setup";
  const std::vector<tirn::MovieCodec> codecs = tirn::AviMovieCodecs();
  std::vector<std::string> names;
  for (const tirn::MovieCodec& codec : codecs) names.push_back(codec.name);
  // These three must be on offer; the list may hold others, and the loop below tests those too.
  for (const char* expected : {"rawvideo", "mjpeg", "mpeg4"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  tirn::test::ScratchDir dir;
  for (const tirn::MovieCodec& codec : codecs) {
    SCOPED_TRACE(codec.name);
    // Declared outside the writer's block, so the service outlives the writer that asks it.
    ScriptedCodecChooser chooser(codec.name);
    const std::string path = dir.File(codec.name + ".avi");
    // Keeps the source frames beyond the writer's life for the pixel comparison after decoding.
    std::vector<std::vector<uint8_t>> frames;
    {
      AviMovieWriter writer;
      writer.SetFileName(path);
      writer.SetRate(25);
      writer.SetFormatFromWindow(803, 601);
      // Open gives 0 on success, 1 when the choice is cancelled and a negative value on failure.
      // An assertion is used because nothing below makes sense without a movie.
      ASSERT_EQ(writer.Open(), 0) << writer.LastError();
      EXPECT_EQ(writer.LastError(), "Ok");
      EXPECT_EQ(chooser.offered_.size(), codecs.size());
      for (int i = 0; i < 5; ++i) {
        frames.push_back(MovieTestFrame(writer.format(), i));
        EXPECT_EQ(writer.WriteFrame(frames.back().data()), 0);
      }
      EXPECT_EQ(writer.frame_index(), 5);
      EXPECT_TRUE(writer.Close());
      EXPECT_TRUE(writer.Close());  // twice is harmless
    }
    // -count_frames makes ffprobe decode the stream and count, so the 5 doesn't rest on a header
    // field. The single quotes around the path hold only as long as the path has no quote in it.
    EXPECT_EQ(RunAndRead("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" + path + "'"),
              "800,600,25/1,5\n");
    // Prints the flags of each packet, one per line; K marks a key frame, so five K lines mean
    // that no frame depends on another.
    const std::string keys = RunAndRead("ffprobe -v error -select_streams v:0 -show_entries "
                                        "packet=flags -of csv=p=0 '" + path + "'");
    EXPECT_EQ(keys, "K_\nK_\nK_\nK_\nK_\n");
    const std::string decoded =
        RunAndRead("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
    // Raw bgr24 output has no padding: 5 * 800 * 600 * 3 = 7,200,000 bytes. The loops below index
    // by this size, so a short decode has to stop the test here.
    ASSERT_EQ(decoded.size(), 5u * 800 * 600 * 3);
    double total_error = 0.0;
    int64_t differing = 0;
    for (int i = 0; i < 5; ++i) {
      for (int y = 0; y < 600; ++y) {
        // The input is bottom-up and the decoded picture top-down, so row y is compared with input
        // row 599 - y.
        const uint8_t* in = frames[i].data() + static_cast<size_t>(800 * 3) * (599 - y);
        const char* out = decoded.data() + (static_cast<size_t>(i) * 600 + y) * 800 * 3;
        for (int k = 0; k < 800 * 3; ++k) {
          // The cast to uint8_t comes first because char may be signed: a decoded 200 would
          // otherwise read as -56 and give a false difference.
          const int d = std::abs(int{in[k]} - int{static_cast<uint8_t>(out[k])});
          total_error += d;
          differing += d != 0;
        }
      }
    }
    const double mean_error = total_error / (5.0 * 800 * 600 * 3);
    // A lossless codec must return each byte unchanged. Motion JPEG may be off by under 4 levels
    // on average; other lossy codecs have their error printed but not bounded.
    if (codec.lossless) {
      EXPECT_EQ(differing, 0);
    } else if (codec.name == "mjpeg") {
      EXPECT_LT(mean_error, 4.0);
    }
    std::printf("%-9s mean error %.3f levels, %zu bytes\n", codec.name.c_str(), mean_error,
                static_cast<size_t>(std::filesystem::file_size(path)));
  }
}

TEST(AviMovieWriter, FailedOrCancelledOpensWriteNothingAndCloseSafely) {
  tirn::test::ScratchDir dir;
  // A black frame of the rounded size, for writes that must be turned down because no movie is
  // open.
  const std::vector<uint8_t> frame(800 * 3 * 600, 0);
  {
    // Cancelled: result 1, "Ok", no movie, and an earlier file of the name stays.
    ScriptedCodecChooser cancel(std::nullopt);
    tirn::test::WriteFileBytes(dir.File("m.avi"), "earlier");
    // The constructor takes name, size and rate together and adds the extension just as
    // SetFileName does.
    AviMovieWriter writer(dir.File("m"), 803, 601, 25);
    EXPECT_EQ(writer.file_name(), dir.File("m.avi"));
    EXPECT_EQ(writer.Open(), 1);
    EXPECT_EQ(writer.LastError(), "Ok");
    EXPECT_LT(writer.WriteFrame(frame.data()), 0);
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadFileBytes(dir.File("m.avi")), "earlier");
  }
  {
    // An unwritable path: the step's text with the name, then FFmpeg's reason.
    ScriptedCodecChooser mjpeg(std::string("mjpeg"));
    AviMovieWriter writer(dir.File("missing/m.avi"), 803, 601, 25);
    const int32_t result = writer.Open();
    EXPECT_LT(result, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test and the reason
    // that follows is left free.
    EXPECT_EQ(writer.LastError().rfind("AVI Engine failed to initialize. Check filename " +
                                           dir.File("missing/m.avi") + ". ",
                                       0),
              0u)
        << writer.LastError();
    // The fixed words take 50 characters besides the path, so more than 60 requires over ten
    // further characters of reason.
    EXPECT_GT(writer.LastError().size(), 60u + dir.File("missing/m.avi").size());
    EXPECT_LT(writer.WriteFrame(frame.data()), 0);
    EXPECT_EQ(writer.frame_index(), 0);
    writer.Close();
  }  // the destructor after Close
  {
    ScriptedCodecChooser unknown(std::string("no-such-codec"));
    AviMovieWriter writer(dir.File("u.avi"), 803, 601, 25);
    EXPECT_LT(writer.Open(), 0);
    EXPECT_EQ(writer.LastError(),
              "AVI Compressed Stream creation failed. A suitable compressor cannot be found.");
  }  // the destructor without Close frees what the failed open held
  {
    ScriptedCodecChooser mjpeg(std::string("mjpeg"));
    AviMovieWriter writer(dir.File("empty.avi"), 2, 2, 25);  // rounds down to 0 x 0
    EXPECT_LT(writer.Open(), 0);
    EXPECT_EQ(writer.LastError().rfind("AVI Stream creation failed. Check Bitmap info.", 0), 0u);
  }
  // Also shows that the failed opens left neither u.avi, empty.avi nor a temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // m.avi only
}

// Entries of the folder whose names hold a temporary's mark.
std::vector<std::string> MovieTemporaries(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Opens a 2-frame movie onto the target, writes it and closes it; the writer's result and text.
std::pair<bool, std::string> WriteSmallMovie(const std::string& target) {
  // The chooser has to come before the writer, whose Open asks it for the codec.
  ScriptedCodecChooser mjpeg(std::string("mjpeg"));
  AviMovieWriter writer(target, 64, 48, 25);
  if (writer.Open() != 0) return {false, writer.LastError()};
  const std::vector<uint8_t> frame = MovieTestFrame(writer.format(), 0);
  writer.WriteFrame(frame.data());
  writer.WriteFrame(frame.data());
  // Closed explicitly, before the text is read, so an error met while finishing the movie reaches
  // the caller.
  const bool closed = writer.Close();
  return {closed, writer.LastError()};
}

TEST(AviMovieWriter, OnlyARegularFileIsReplacedAndLinksAreWrittenThrough) {
  tirn::test::ScratchDir dir;
  namespace fs = std::filesystem;
  // Opening a pipe for writing blocks while it has no reader, so a writer that opened the target
  // before checking its type would hang here.
  ASSERT_EQ(mkfifo(dir.File("pipe.avi").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.avi");
  fs::create_directory(dir.path() / "real");
  tirn::test::WriteFileBytes(dir.File("real/earlier.avi"), "earlier");
  // Relative link targets resolve from the link's own folder, so real/new.avi means the one in the
  // scratch folder. That link starts out dangling and the write must create its target; loop.avi
  // points to itself and can't be resolved.
  const struct {
    const char* name;
    const char* link_to;  // empty: the name itself is the special file made above
    bool written;
    const char* reason;   // in the error text when refused
  } cases[] = {
      {"pipe.avi", "", false, "not a regular file"},
      {"folder.avi", "", false, "not a regular file"},
      {"to-pipe.avi", "pipe.avi", false, "not a regular file"},
      {"to-folder.avi", "folder.avi", false, "not a regular file"},
      {"to-device.avi", "/dev/null", false, "not a regular file"},
      {"loop.avi", "loop.avi", false, "symbolic links"},
      {"to-file.avi", "real/earlier.avi", true, ""},
      {"to-nothing.avi", "real/new.avi", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.File(c.name);
    if (*c.link_to) {
      ASSERT_EQ(symlink(c.link_to, target.c_str()), 0);
    }
    const auto [written, error] = WriteSmallMovie(target);
    EXPECT_EQ(written, c.written) << error;
    if (!c.written) {
      EXPECT_EQ(error.rfind("AVI Engine failed to initialize. Check filename " + target + ". ", 0), 0u) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The link itself must survive, whether the write went through or was refused: renaming a
    // finished movie over the link's name would replace it with a regular file.
    if (*c.link_to) {
      EXPECT_TRUE(fs::is_symlink(target));
      EXPECT_EQ(fs::read_symlink(target).string(), c.link_to);
    }
  }
  EXPECT_EQ(fs::status(dir.File("pipe.avi")).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.avi"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // An AVI file starts with the RIFF tag, so these four bytes show that the movie arrived behind
  // the link.
  for (const char* file : {"real/earlier.avi", "real/new.avi"}) {
    EXPECT_EQ(ReadFileBytes(dir.File(file)).substr(0, 4), "RIFF") << file;
  }
  // Both the links' folder and the targets' folder are searched, as a temporary could be left on
  // either side.
  EXPECT_EQ(MovieTemporaries(dir.path()), std::vector<std::string>());
  EXPECT_EQ(MovieTemporaries(dir.path() / "real"), std::vector<std::string>());
}

TEST(AviMovieWriter, ASignalRemovesTheMovieBeingWrittenAndTheNextMovieRemovesWhatAKillLeft) {
  tirn::test::ScratchDir dir;
  const std::string target = dir.File("m.avi");
  tirn::test::WriteFileBytes(target, "earlier");
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    // The signal ends the process that receives it, so the writer runs in a child. Return values 2
    // to 4 name the step that went wrong; a correct run never returns.
    const tirn::test::ChildResult result = tirn::test::RunInChild(
        [&] {
          // The reset comes before the install; the other way round it would take the handlers off
          // again.
          tirn::test::ResetInterruptSignalsToDefault();
          tirn::InstallSaveInterruptHandlers();
          ScriptedCodecChooser mjpeg(std::string("mjpeg"));
          AviMovieWriter writer(target, 64, 48, 25);
          if (writer.Open() != 0) return 2;
          const std::vector<uint8_t> frame = MovieTestFrame(writer.format(), 0);
          writer.WriteFrame(frame.data());
          // The movie under way must exist as exactly one temporary, or its removal below would
          // prove nothing.
          if (MovieTemporaries(dir.path()).size() != 1) return 3;
          raise(signal_number);
          return 4;
        },
        20.0);
    // The child must still die of the signal itself, so its parent sees an interrupted process and
    // not a normal exit.
    EXPECT_EQ(result.signal, signal_number) << "exit code " << result.exit_code;
    EXPECT_EQ(MovieTemporaries(dir.path()), std::vector<std::string>());
    EXPECT_EQ(ReadFileBytes(target), "earlier");
  }
  // A kill that cannot be caught leaves the temporary; the next movie of the target removes it.
  const tirn::test::ChildResult killed = tirn::test::RunInChild(
      [&] {
        ScriptedCodecChooser mjpeg(std::string("mjpeg"));
        AviMovieWriter writer(target, 64, 48, 25);
        if (writer.Open() != 0) return 2;
        raise(SIGKILL);
        return 4;
      },
      20.0);
  EXPECT_EQ(killed.signal, SIGKILL);
  // Sets up the next step: there has to be a leftover for the following movie to clear.
  ASSERT_EQ(MovieTemporaries(dir.path()).size(), 1u);
  EXPECT_TRUE(WriteSmallMovie(target).first);
  EXPECT_EQ(MovieTemporaries(dir.path()), std::vector<std::string>());
  EXPECT_EQ(ReadFileBytes(target).substr(0, 4), "RIFF");
}

// The limit belongs to the process, so it is set in a child, where it can't affect later tests.
TEST(AviMovieWriter, AMovieBeyondTheFileSizeLimitFailsWithItsReason) {
  tirn::test::ScratchDir dir;
  const std::string target = dir.File("m.avi");
  tirn::test::WriteFileBytes(target, "earlier");
  const tirn::test::ChildResult result = tirn::test::RunInChild(
      [&] {
        tirn::InstallSaveInterruptHandlers();
        ScriptedCodecChooser raw(std::string("rawvideo"));
        AviMovieWriter writer(target, 64, 48, 25);
        // Opened before the limit is lowered, so the failure falls in writing and not in opening.
        if (writer.Open() != 0) return 3;
        // Ten frames of 9 kB do not fit.
        const rlimit limit{16384, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // 64 * 48 * 3 = 9216 bytes per raw frame: one fits under 16384, two take 18432 and do not.
        const std::vector<uint8_t> frame = MovieTestFrame(writer.format(), 0);
        // Single results are ignored; the failure has to be reported by Close at the latest.
        for (int i = 0; i < 10; ++i) writer.WriteFrame(frame.data());
        if (writer.Close()) return 4;
        return writer.LastError().find("File too large") != std::string::npos ? 0 : 5;
      },
      20.0);
  // Going past the limit raises SIGXFSZ, which by default kills the process. The child must exit
  // by itself, with the error reported as text.
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(target), "earlier");
  EXPECT_EQ(MovieTemporaries(dir.path()), std::vector<std::string>());
}

TEST(MovieCodecChooser, HeadlessChoosesMotionJpegByName) {
  tirn::NamedMovieCodecChooser chooser;
  EXPECT_EQ(chooser.ChooseCodec(tirn::AviMovieCodecs()), std::optional<std::string>("mjpeg"));
  chooser.SetName("");
  EXPECT_EQ(chooser.ChooseCodec(tirn::AviMovieCodecs()), std::nullopt);
  // No scripted chooser is alive here, so the default service answers. It gives its name even for
  // an empty list, without checking that the codec is offered.
  EXPECT_EQ(tirn::MovieCodecService().ChooseCodec({}), std::optional<std::string>("mjpeg"));
}

}  // namespace
