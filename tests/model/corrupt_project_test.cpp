// Damaged project and feature-track files are refused without touching the model in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "model/track_binary_file_parser.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::ExpectSameProject;
using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;
using tirn::test::RecordedPrompts;
using tirn::test::WriteFileBytes;

// The root comes from TIRN_TEST_DATA. When it is unset, the fallback "tests/data" is relative, so
// the fixtures are then found only while the working directory is the one that holds tests/data.
std::string Fixture(const std::string& name) {
  const char* root = std::getenv("TIRN_TEST_DATA");
  return std::string(root ? root : "tests/data") + "/projectfiles/" + name;
}

// GoogleTest builds a new object of this class for each test, so damage done to model_ in one test
// cannot reach the next. Within a test the models are shared by the whole case loop, which means a
// change leaked by one refused load also shows in the cases after it.
class CorruptProjectTest : public ::testing::Test {
 protected:
  // Both models get the same arguments, the same directory included. That is what lets a later
  // ExpectSameProject(*reference_, *model_, true) stand for "the load changed nothing". A change
  // to one call must be made to the other.
  CorruptProjectTest() {
    BuildSampleProject(*model_, dir_.path().string(), true);
    BuildSampleProject(*reference_, dir_.path().string(), true);
  }

  // Declaration order matters here. dir_ is constructed first, so its path exists when the
  // constructor body uses it, and it is destroyed last, after both models, prompts_ and restore_.
  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;
  // The texts pile up over a whole test. The tests therefore note the count before a load and
  // compare the growth, or look only at the last text.
  RecordedPrompts prompts_;
  HeapModel model_;      // loads are tried on this one
  HeapModel reference_;  // built the same way, never loaded into
};

TEST_F(CorruptProjectTest, DamagedProjectsAreRefusedAndTheModelStaysAsItWas) {
  // The array takes its size from the list, so a new damaged fixture needs just one more row and a
  // file of that name in the fixture directory.
  const struct {
    const char* name;
    // An empty string also asserts that no prompt appears at all, so a refusal that starts to show
    // a message fails its case.
    const char* message;  // start of the message shown; empty for a silent refusal
  } cases[] = {
      {"bad_frame_index.tir", "Cannot load the project file"},
      {"negative_frame_index.tir", "Cannot load the project file"},
      {"huge_track_count.tir", "Cannot load the project file"},
      {"huge_observation_count.tir", "Cannot load the project file"},
      {"huge_count_at_section_end.tir", "Cannot load the project file"},
      {"huge_frame_range.tir", "Cannot load the project file"},
      {"overflowing_frame_range.tir", "Cannot load the project file"},
      {"kpts20.tir", "Cannot load the project file"},
      {"negative_kpts.tir", "Cannot load the project file"},
      {"negative_track_count.tir", "Cannot load the project file"},
      {"negative_observation_count.tir", "Cannot load the project file"},
      {"negative_colour_count.tir", "Cannot load the project file"},
      {"too_many_colours.tir", "Cannot load the project file"},
      {"short_descriptor.tir", "Cannot load the project file"},
      {"truncated.tir", "Cannot load the project file"},
      {"unclosed_camera.tir", "Cannot load the project file"},
      {"four_intrinsics.tir", "Cannot load the project file"},
      {"bad_number.tir", "Cannot load the project file"},
      {"garbage.tir", "Cannot load the project file"},
      {"not_a_project.tir", "This is not camera track Project File!"},
      {"bad_frame_index.tirb", "Cannot load the project file"},
      {"huge_track_count.tirb", "Cannot load the project file"},
      {"huge_observation_count.tirb", "Cannot load the project file"},
      {"huge_frame_range.tirb", "Cannot load the project file"},
      {"kpts20.tirb", "Cannot load the project file"},
      {"negative_counts.tirb", "Cannot load the project file"},
      {"negative_track_count.tirb", "Cannot load the project file"},
      {"camera_count_above_frames.tirb", "Cannot load the project file"},
      {"huge_colour_count.tirb", "Cannot load the project file"},
      {"truncated.tirb", "Cannot load the project file"},
      {"garbage.tirb", "Cannot load the project file"},
      {"not_a_project.tirb", ""},  // a wrong binary header is refused silently
      {"missing.tir", ""},         // so is a file that cannot be opened
  };
  // Taken once before the loop: a refused load must leave the working directory alone as well as
  // the model, and a change made by one case would also show in the later ones.
  const std::filesystem::path before = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count before this load. The case then expects exactly one more text, or none when the
    // refusal is silent.
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(Fixture(c.name), true));
    ExpectSameProject(*reference_, *model_, true);
    // model_ was built in memory and not yet loaded from a file, so its path starts empty. A
    // refused load must not leave the name of the refused file behind, or a later save could go to
    // it.
    EXPECT_EQ(model_->project_path, "");
    EXPECT_EQ(std::filesystem::current_path(), before);
    const std::vector<std::string> texts = prompts_.Texts();
    // Tests the first character, so it is false for the empty string that marks a silent refusal.
    if (*c.message) {
      // ASSERT rather than EXPECT, because texts.back() on the next line needs a non-empty vector.
      // A failure here ends the whole test, including the cases not yet run.
      ASSERT_EQ(texts.size(), shown + 1);
      // rfind with position 0 can match only at the very start, so a result of 0 means "begins
      // with". The rest of the text is left open and is streamed out on failure.
      EXPECT_EQ(texts.back().rfind(c.message, 0), 0u) << texts.back();
    } else {
      EXPECT_EQ(texts.size(), shown);
    }
  }
}

TEST_F(CorruptProjectTest, TheGoodFixturesLoad) {
  for (const char* name : {"good.tir", "good.tirb"}) {
    SCOPED_TRACE(name);
    // A model of its own for each file, since these loads succeed and replace the contents. The
    // fixture's model_ is left out of it.
    HeapModel model;
    ASSERT_TRUE(model->LoadProject(Fixture(name), true));
    EXPECT_EQ(model->GetFrameCount(), 4);
    ASSERT_EQ(model->linker->all_tracks.size(), 2u);
    const auto* first = dynamic_cast<const SIFTMatchSet*>(model->linker->all_tracks[0]);
    ASSERT_NE(first->GetDescriptor(), nullptr);
    EXPECT_EQ(first->GetDescriptorLength(), 16);
    // Two tracks are loaded and one is selected, so selection has to follow the state of each
    // track and not simply the track list.
    EXPECT_EQ(model->linker->selected_tracks.size(), 1u);  // the track of state -1 is not selected
    ASSERT_EQ(model->manual_tracks.size(), 1u);
    EXPECT_EQ(model->manual_tracks[0]->locked, 1);
    EXPECT_EQ(model->GetFrame(3)->manual_features.size(), 1u);
    EXPECT_EQ(model->track_colors.size(), 2u);
    EXPECT_EQ(model->min_track_length, 2);
    // Frame indices start at 0, so this is the third frame. The two expected values have opposite
    // signs because the camera centre is -R^T t for a pose that maps world to camera: with no
    // rotation, t.z = 2.5 gives a centre at z = -2.5.
    EXPECT_EQ(model->GetFrame(2)->pose(2, 3), 2.5);
    EXPECT_EQ(model->GetFrame(2)->GetCameraCenter().z(), -2.5);
    tirn::test::ExpectFeaturesMatchTracks(*model);
  }
  // Checked once after both loads: a good file must load without any prompt, so a mere warning
  // would fail here too.
  EXPECT_TRUE(prompts_.Texts().empty());
}

// The fixtures are written by a separate script, so they check the readers' field order
// independently of our own writers.
TEST_F(CorruptProjectTest, TheGoodFixturesReadEveryFieldInPlace) {
  struct Expected {
    int32_t state, status;
    double X, Y, Z;
    // The last two entries of each initialiser are not both compared: expect_track looks at frame,
    // x and y only, so the second member can be 0 in the table whatever the reader stores there.
    std::vector<TrackObservation> observations;  // frame, (unused), x, y
    float descriptor_value;                      // all 16 values; unused for manual tracks
  };
  // The two files do not hold the same numbers. Track 1 is at (0, 0, 1) in the text file and at
  // (1, 2, 3) in the binary one, so each row has to be kept in step with its own fixture.
  const struct {
    const char* name;
    Expected tracks[2];
    Expected manual;
  } cases[] = {
      {"good.tir",
       {{0, 1, 1, 2, 3, {{0, 0, 10, 20, 0}, {1, 0, 11, 21, 0}, {2, 0, 12, 22, 0}}, 0.5f},
        {-1, -1, 0, 0, 1, {{2, 0, 30, 40, 0}, {3, 0, 31, 41, 0}}, 0.25f}},
       {0, 1, 5, 6, 7, {{1, 0, 50, 60, 0}, {3, 0, 52, 62, 0}}, 0}},
      {"good.tirb",
       {{0, 1, 1, 2, 3, {{0, 0, 10, 20, 0}, {1, 0, 11, 21, 0}, {2, 0, 12, 22, 0}}, 0.5f},
        {-1, -1, 1, 2, 3, {{2, 0, 12, 22, 0}, {3, 0, 13, 23, 0}}, 0.5f}},
       {0, 1, 1, 2, 3, {{1, 0, 11, 21, 0}, {3, 0, 13, 23, 0}}, 0}},
  };
  auto expect_track = [](const MatchSet& track, const Expected& e) {
    EXPECT_EQ(track.state, e.state);
    EXPECT_EQ(track.status, e.status);
    // Exact comparison is fine because the expected coordinates are small whole numbers, which a
    // double holds without rounding.
    EXPECT_EQ(track.GetPoint(), Eigen::Vector3d(e.X, e.Y, e.Z));
    // An ASSERT inside a lambda returns from the lambda only, not from the test. It keeps the loop
    // below from indexing past e.observations when the counts differ, while the remaining tracks
    // are still checked.
    ASSERT_EQ(track.GetObservationCount(), static_cast<int32_t>(e.observations.size()));
    for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
      EXPECT_EQ(track.GetObservation(i)->frame, e.observations[static_cast<size_t>(i)].frame);
      EXPECT_EQ(track.GetObservation(i)->x, e.observations[static_cast<size_t>(i)].x);
      EXPECT_EQ(track.GetObservation(i)->y, e.observations[static_cast<size_t>(i)].y);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapModel model;
    ASSERT_TRUE(model->LoadProject(Fixture(c.name), true));
    EXPECT_EQ(model->motion_type, FREE_MOVE);
    EXPECT_EQ(model->camera_model, 0x1112);
    // The sequence numbers start at 1 while GetFrame() indices start at 0: first 1, step 1 and
    // last 4 give (4 - 1) / 1 + 1 = 4 frames, reached as GetFrame(0) to GetFrame(3).
    EXPECT_EQ(model->first_frame, 1);
    EXPECT_EQ(model->frame_step, 1);
    EXPECT_EQ(model->last_frame, 4);
    EXPECT_EQ(model->fx, 1000.0);
    EXPECT_EQ(model->fy, 1000.0);
    EXPECT_EQ(model->cx, 319.5);
    EXPECT_EQ(model->cy, 239.5);
    EXPECT_EQ(model->skew_ratio, 0.0);
    ASSERT_EQ(model->linker->all_tracks.size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
      SCOPED_TRACE(t);
      expect_track(*model->linker->all_tracks[t], c.tracks[t]);
      const auto* described = dynamic_cast<const SIFTMatchSet*>(model->linker->all_tracks[t]);
      ASSERT_NE(described->GetDescriptor(), nullptr);
      // Compares length and values together: the vector must hold exactly 16 floats. 0.5 and 0.25
      // are exact in binary, so text and binary input must both match them bit for bit.
      EXPECT_EQ(described->GetDescriptor()->descriptor, std::vector<float>(16, c.tracks[t].descriptor_value));
    }
    ASSERT_EQ(model->manual_tracks.size(), 1u);
    expect_track(*model->manual_tracks[0], c.manual);
    ASSERT_EQ(model->track_colors.size(), 2u);
    EXPECT_EQ(model->track_colors[0].red, 255);
    // Green is set and red is clear in the second colour, while the first has red set. A reader
    // that swapped these two channels or the two entries would fail.
    EXPECT_EQ(model->track_colors[1].green, 255);
    EXPECT_EQ(model->track_colors[1].red, 0);
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_DOUBLE_EQ(model->GetFrame(i)->focal_scale, 1.0);
      // The value differs from frame to frame (0.5, 1.5, 2.5, 3.5), so cameras read in the wrong
      // order or assigned to the wrong frame are caught. Halves are exact in a double, hence the
      // plain EXPECT_EQ.
      EXPECT_EQ(model->GetFrame(i)->pose(2, 3), i + 0.5);
      EXPECT_EQ(model->GetFrame(i)->pose(0, 0), 1.0);
    }
  }
}

TEST_F(CorruptProjectTest, DamagedTrackFilesAddNothing) {
  // The return value and the prompt are tested separately because they vary independently here: a
  // refusal may come with or without a message, and a negative count succeeds silently while still
  // adding no tracks.
  const struct {
    const char* name;
    bool result;
    bool message;
  } cases[] = {
      {"bad_frame_tracks.txt", false, true},  // frame 4 of four
      {"truncated_tracks.txt", false, true},
      {"negative_observation_tracks.txt", false, true},
      {"huge_observation_tracks.txt", false, true},
      {"garbage_tracks.txt", false, false},     // no track count: not a track file
      {"negative_count_tracks.txt", true, false},  // a negative count adds nothing
      {"missing_tracks.txt", false, false},
  };
  // A four-frame project, so that frame 4 of bad_frame_tracks.txt names no frame.
  HeapModel four;
  // Loaded from the same file as the model under test but never imported into, so it shows what
  // that model must still look like after each import.
  HeapModel four_reference;
  ASSERT_TRUE(four->LoadProject(Fixture("good.tir"), true));
  ASSERT_TRUE(four_reference->LoadProject(Fixture("good.tir"), true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t shown = prompts_.Texts().size();
    EXPECT_EQ(four->ImportFeatureTracks(Fixture(c.name)), c.result);
    // Run for the negative count too, where the import reports success: the model must be
    // unchanged there just as after a refusal.
    ExpectSameProject(*four_reference, *four, true);
    EXPECT_EQ(prompts_.Texts().size(), shown + (c.message ? 1 : 0));
  }
  // The same model still takes a good file after the whole series of refused ones. The two tracks
  // from good.tir plus two imported ones make four.
  EXPECT_TRUE(four->ImportFeatureTracks(Fixture("good_tracks.txt")));
  EXPECT_EQ(four->linker->all_tracks.size(), 4u);
}

// A copy or save that stops early leaves a prefix of the file. Every place where it stops at a
// line of a section or frame tag must be refused, naming the section, whatever the cut loses.
TEST_F(CorruptProjectTest, TextProjectsCutAtATagAreRefusedNamingTheSection) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), true);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tir")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tir"));
  // One past the line end of the closing tag, so substr(0, complete) keeps that tag whole. It is
  // the shortest prefix this test expects to load.
  const size_t complete = whole.find("</Camera Track>\n") + std::strlen("</Camera Track>\n");
  // Also catches a missing tag: find() would give npos, and adding the 16 characters of the
  // searched text wraps round to 15, which is not above 100.
  ASSERT_GT(complete, 100u);
  std::vector<size_t> cuts;  // before and after each tag line
  // Walks from line start to line start. The byte before `complete` is a line end, so the last
  // step lands exactly on `complete`, and find() cannot run off the end before that.
  for (size_t at = 0; at < complete; at = whole.find('\n', at) + 1) {
    if (whole[at] != '<') continue;
    cuts.push_back(at);
    // The position after the final closing tag is left out, since that prefix is the complete
    // project and must load. Where two tag lines follow each other, the same cut is listed twice,
    // which only repeats a check.
    if (whole.find('\n', at) + 1 < complete) cuts.push_back(whole.find('\n', at) + 1);
  }
  // Guards against a loop that tests next to nothing. The ten frame blocks alone have 20 tag lines
  // with up to two cuts each, which makes 40, so a higher count means that other sections were cut
  // as well.
  ASSERT_GT(cuts.size(), 40u);
  for (const size_t cut : cuts) {
    const std::string kept = whole.substr(0, cut);
    // Shows the last 40 characters kept, or the whole text when it is shorter. The size test keeps
    // the subtraction from wrapping below zero.
    SCOPED_TRACE("cut after: " + kept.substr(kept.size() < 40 ? 0 : kept.size() - 40));
    WriteFileBytes(dir_.File("cut.tir"), kept);
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(dir_.File("cut.tir"), true));
    ExpectSameProject(*reference_, *model_, true);
    const std::vector<std::string> texts = prompts_.Texts();
    ASSERT_EQ(texts.size(), shown + 1);
    EXPECT_NE(texts.back().find("the section <"), std::string::npos) << texts.back();
  }
  // The sections every save writes, each named when it is the first one missing.
  for (const char* section : {"Motion Type", "intrinsic parameter", "Match Link", "Camera Track"}) {
    SCOPED_TRACE(section);
    // Cuts just before the opening tag; the closing one has a slash and does not match. If the tag
    // were not in the file, find() would give npos, the whole text would be written, and the
    // EXPECT_FALSE below would report it.
    WriteFileBytes(dir_.File("cut.tir"), whole.substr(0, whole.find(std::string("<") + section + ">")));
    EXPECT_FALSE(model_->LoadProject(dir_.File("cut.tir"), true));
    EXPECT_NE(prompts_.Texts().back().find(std::string("<") + section + "> is missing"),
              std::string::npos)
        << prompts_.Texts().back();
  }
  // Only the empty line after the last section may go.
  WriteFileBytes(dir_.File("cut.tir"), whole.substr(0, complete));
  // A separate model, because this load is expected to succeed. It is compared with the source of
  // the file, so the accepted prefix must also give back the full project.
  HeapModel fresh;
  EXPECT_TRUE(fresh->LoadProject(dir_.File("cut.tir"), true));
  ExpectSameProject(*source, *fresh, true);
}

TEST_F(CorruptProjectTest, NoPrefixOfABinaryProjectParses) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), true);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tirb")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tirb"));
  // The parser is called directly on bytes in memory, which makes it practical to try every length
  // without writing a file for each one.
  CTrackBinaryFileParser parser(model_.model.get());
  // The uncut bytes must parse first. Otherwise the refusals in the loop would prove nothing, as a
  // parser that refuses everything would pass.
  ASSERT_TRUE(parser.ParseProject(whole, dir_.File("whole.tirb"), true));
  // Starts at 0, so empty input is tried too, and stops one short of the full size, which has just
  // been shown to parse.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    // The cut is made on a view, so no bytes are copied; `whole` has to outlive the call, and it
    // does.
    if (parser.ParseProject(std::string_view(whole).substr(0, cut), dir_.File("whole.tirb"), true)) {
      ADD_FAILURE() << "a prefix of " << cut << " of " << whole.size() << " bytes parses";
      // One failure is enough: a parser that accepts one short prefix may accept thousands, and
      // each would add a report.
      break;
    }
  }
}

TEST_F(CorruptProjectTest, ANonFiniteFocalLengthIsRefused) {
  HeapModel source;
  BuildSampleProject(*source, dir_.path().string(), false);
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tir")));
  ASSERT_TRUE(source->SaveProject(dir_.File("whole.tirb")));
  const std::string text = ReadFileBytes(dir_.File("whole.tir"));
  // The first byte of the line below the tag, which holds the focal length. focal_end is that
  // line's newline and is kept, so the edit replaces the number alone and leaves the line
  // structure intact.
  const size_t focal = text.find('\n', text.find("<FRAME2>")) + 1;
  const size_t focal_end = text.find('\n', focal);
  // Several of these pass a careless reader. 1e999 is well-formed but beyond the range of a
  // double, and a conversion that stops at the first odd character would read 1.#INF00 as 1.
  for (const char* spelling : {"nan", "-nan", "inf", "-inf", "infinity", "1e999", "1.#INF00",
                               "-1.#IND00", "1.#QNAN0"}) {
    SCOPED_TRACE(spelling);
    WriteFileBytes(dir_.File("focal.tir"), text.substr(0, focal) + spelling + text.substr(focal_end));
    EXPECT_FALSE(model_->LoadProject(dir_.File("focal.tir"), true));
    ExpectSameProject(*reference_, *model_, true);
    EXPECT_NE(prompts_.Texts().back().find("focal length"), std::string::npos) << prompts_.Texts().back();
  }
  // Binary: the cameras are the last 136-byte blocks before the colours (a count and 3 x 3 bytes).
  const std::string binary = ReadFileBytes(dir_.File("whole.tirb"));
  // Counted from the end because the tracks ahead of the cameras vary in length. Of ten cameras,
  // numbers 2 to 9 remain, so the block starts 8 * 136 + 4 + 9 = 1101 bytes before the end. Each
  // block is one focal length and a 4 x 4 pose: 8 + 16 * 8 = 136 bytes.
  const size_t camera2 = binary.size() - 4 - 9 - 8 * 136;
  double stored = 0.0;
  std::memcpy(&stored, binary.data() + camera2, 8);
  // Proves the offset before anything is damaged. If the layout or the number of frames changes,
  // the test stops here and does not go on to corrupt some other field.
  ASSERT_EQ(stored, tirn::EffectiveFocal(*source->GetFrame(2)));
  // NaN needs a case of its own, because each ordered comparison with it is false: a check written
  // as "value <= 0" would let it pass.
  for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    std::string damaged = binary;
    std::memcpy(damaged.data() + camera2, &value, 8);  // the machine is little-endian, as the file
    WriteFileBytes(dir_.File("focal.tirb"), damaged);
    EXPECT_FALSE(model_->LoadProject(dir_.File("focal.tirb"), true));
    ExpectSameProject(*reference_, *model_, true);
    EXPECT_NE(prompts_.Texts().back().find("focal length"), std::string::npos) << prompts_.Texts().back();
  }
}

// The line (from 1) of a byte of a text.
int LineOfByte(const std::string& text, size_t at) {
  // Counts the line ends before `at`, so a newline belongs to the line it ends. In "a\nb" byte 2
  // gives 1 + 1 = 2. `at` must lie within the text; npos is not accepted.
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Replaces the word-th word (from 0) of the line `lines_after` lines below the line holding
// `anchor`; returns that line's number.
int ReplaceWord(std::string& text, const std::string& anchor, int lines_after, int word,
                const std::string& replacement) {
  // Looks backwards from the first occurrence of the anchor to the line end before it. The anchor
  // must be in the text, and a repeated one such as "kpts:" selects its first line.
  size_t line = text.rfind('\n', text.find(anchor));
  // With no line end before the anchor, it stands on the first line, which starts at byte 0.
  line = line == std::string::npos ? 0 : line + 1;
  for (int i = 0; i < lines_after; ++i) line = text.find('\n', line) + 1;
  size_t at = line;
  for (int w = 0;; ++w) {
    // Only blanks and tabs are skipped, so the scan cannot leave the line. If the line has too few
    // words, it stays at the line end and the replacement is inserted there, so callers must pass
    // a word that exists.
    at = text.find_first_not_of(" \t", at);
    const size_t end = text.find_first_of(" \t\r\n", at);
    if (w == word) {
      text.replace(at, end - at, replacement);
      // `line` is still valid after the edit because the replacement happens at or behind it. The
      // number returned therefore fits the damaged text, which is the one the reader counts in.
      return LineOfByte(text, line);
    }
    at = end;
  }
}

// The block of a frame tag, "<FRAMEi>" up to the line end after "</FRAMEi>".
std::string FrameBlock(const std::string& text, int frame) {
  // The closing bracket is part of the search, so frame 1 does not match the tag of frame 10.
  const std::string open = "<FRAME" + std::to_string(frame) + ">";
  const std::string close = "</FRAME" + std::to_string(frame) + ">\n";
  const size_t begin = text.find(open);
  // Takes in both tag lines and the final line end, so that erasing the block or inserting a copy
  // leaves the neighbouring lines whole.
  return text.substr(begin, text.find(close, begin) + close.size() - begin);
}

TEST_F(CorruptProjectTest, DamagedNumbersAndCountsOfATextProjectAreRefusedNamingTheLine) {
  // The file is saved from reference_, so it holds the same project as model_. Even a load that
  // wrongly accepted part of it could differ from the model only by the damaged value, which
  // ExpectSameProject then has to find.
  ASSERT_TRUE(reference_->SaveProject(dir_.File("whole.tir")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tir"));
  // Each edit returns the line the message must name (0: no line is named) and lists the other
  // words the message must hold.
  const struct {
    const char* name;
    // The expected line need not be the edited one. With the colour count cut to 2 before three
    // colours, the count itself reads well and the fault shows only at the left-over third colour,
    // three lines below the count, hence the + 3.
    std::function<int(std::string&)> edit;
    std::vector<std::string> words;
  } cases[] = {
      {"pose nan", [](std::string& t) { return ReplaceWord(t, "<FRAME2>", 3, 1, "nan"); }, {"frame 2", "\"nan\""}},
      {"pose -inf", [](std::string& t) { return ReplaceWord(t, "<FRAME9>", 2, 3, "-inf"); }, {"frame 9"}},
      {"pose beyond a double", [](std::string& t) { return ReplaceWord(t, "<FRAME0>", 4, 3, "1e999"); }, {"frame 0"}},
      {"pose in the old infinity spelling", [](std::string& t) { return ReplaceWord(t, "<FRAME4>", 2, 0, "1.#INF00"); },
       {"frame 4"}},
      {"focal not a number", [](std::string& t) { return ReplaceWord(t, "<FRAME5>", 1, 0, "abc"); }, {"frame 5"}},
      {"focal 0", [](std::string& t) { return ReplaceWord(t, "<FRAME5>", 1, 0, "0"); }, {"frame 5", "not above 0"}},
      {"focal -296", [](std::string& t) { return ReplaceWord(t, "<FRAME6>", 1, 0, "-296"); }, {"frame 6", "-296"}},
      {"fx nan", [](std::string& t) { return ReplaceWord(t, "<intrinsic parameter>", 1, 0, "nan"); }, {"fx"}},
      {"fx inf", [](std::string& t) { return ReplaceWord(t, "<intrinsic parameter>", 1, 0, "inf"); }, {"fx"}},
      {"fx -1", [](std::string& t) {
         ReplaceWord(t, "<intrinsic parameter>", 1, 0, "-1");
         // The expected line is that of the section tag, one above the edited value. The "fx nan"
         // case differs: there the line of the number itself is expected.
         return LineOfByte(t, t.find("<intrinsic parameter>"));
       }, {"fx -1", "not above 0"}},
      {"aspect ratio 0", [](std::string& t) {
         ReplaceWord(t, "<intrinsic parameter>", 1, 5, "0");
         // The message speaks of fy although the aspect ratio was edited: a ratio of 0 makes fy 0.
         // As with fx -1, the line of the section tag is expected.
         return LineOfByte(t, t.find("<intrinsic parameter>"));
       }, {"fy 0"}},
      {"seven intrinsics", [](std::string& t) { return ReplaceWord(t, "<intrinsic parameter>", 1, 5, "1.25 7"); },
       {"\"7\" follows the six intrinsic values"}},
      {"track point nan", [](std::string& t) { return ReplaceWord(t, "kpts:", 3, 3, "nan"); },
       {"the 3D point of feature track 0"}},
      {"observation inf", [](std::string& t) { return ReplaceWord(t, "kpts:", 4, 2, "inf"); },
       {"y of observation 0 of feature track 0"}},
      {"observation beyond single precision", [](std::string& t) { return ReplaceWord(t, "kpts:", 4, 1, "1e300"); },
       {"observation 0 of feature track 0", "single-precision"}},
      {"descriptor nan", [](std::string& t) { return ReplaceWord(t, "kpts:", 6, 5, "nan"); },
       {"descriptor value 5 of feature track 0"}},
      {"manual track point inf", [](std::string& t) { return ReplaceWord(t, "<Manual Tracks>", 3, 4, "inf"); },
       {"manual track 0"}},
      {"feature track count 0 before three tracks", [](std::string& t) { return ReplaceWord(t, "kpts:", 1, 0, "0") + 2; },
       {"follows the 0 feature tracks"}},
      {"manual track count 1 before two tracks", [](std::string& t) { return ReplaceWord(t, "<Manual Tracks>", 1, 0, "1") + 6; },
       {"follows the 1 manual tracks"}},
      {"colour count 2 before three colours", [](std::string& t) { return ReplaceWord(t, "<Track Color>", 1, 0, "2") + 3; },
       {"follows the 2 track colours"}},
      {"colour 300", [](std::string& t) { return ReplaceWord(t, "<Track Color>", 2, 1, "300"); }, {"outside 0 to 255"}},
      {"min track length nan", [](std::string& t) { return ReplaceWord(t, "Min Track Length:", 0, 3, "nan"); },
       {"Min Track Length:nan"}},
      {"min track length -5", [](std::string& t) { return ReplaceWord(t, "Min Track Length:", 0, 3, "-5"); },
       {"minimum track length -5"}},
      {"step 0", [](std::string& t) {
         const size_t at = t.find("step:1");
         t.replace(at, 6, "step:0");
         // `at` was found before the edit and the replacement starts there, so it still marks the
         // right line afterwards.
         return LineOfByte(t, at);
       }, {"step 0 is below 1"}},
      {"start not a number", [](std::string& t) {
         const size_t at = t.find("start:1");
         t.replace(at, 7, "start:abc");
         return LineOfByte(t, at);
       }, {"start:abc"}},
      {"a block of a frame past the sequence", [](std::string& t) {
         const size_t at = t.find("<FRAME9>");
         t.replace(at, 8, "<FRAME10>");
         // Both tags are renamed, which keeps the block well formed, so the index is the only
         // fault. The ten frames are numbered 0 to 9, which makes 10 the first value out of range.
         t.replace(t.find("</FRAME9>"), 9, "</FRAME10>");
         return LineOfByte(t, at);
       }, {"<FRAME10> names no frame of a sequence of 10 frames"}},
      {"a block of frame -1", [](std::string& t) {
         const size_t at = t.find("<FRAME0>");
         t.replace(at, 8, "<FRAME-1>");
         t.replace(t.find("</FRAME0>"), 9, "</FRAME-1>");
         // A negative number is expected to be refused as not being a frame tag at all, unlike
         // index 10 above, which is a proper tag naming no frame.
         return LineOfByte(t, at);
       }, {"<FRAME-1>", "no frame tag"}},
      {"the block of frame 5 missing", [](std::string& t) {
         const std::string block = FrameBlock(t, 5);
         t.erase(t.find(block), block.size());
         // A missing block has no line of its own to point at, so none is expected in the message.
         return 0;
       }, {"no block <FRAME5>"}},
      {"the block of frame 5 twice", [](std::string& t) {
         const std::string block = FrameBlock(t, 5);
         // Just behind the original block, so the copy's opening tag starts at this byte and the
         // message must name the second block, not the first.
         const size_t at = t.find(block) + block.size();
         t.insert(at, block);
         return LineOfByte(t, at);
       }, {"a second block <FRAME5>"}},
      // Values no writer writes: beyond what a projection or an export can compute with, or a
      // rotation part that is no rotation.
      {"translation 1e308", [](std::string& t) { return ReplaceWord(t, "<FRAME2>", 2, 3, "1e308"); },
       {"frame 2", "translation 1e+308"}},
      {"focal 1e308", [](std::string& t) { return ReplaceWord(t, "<FRAME5>", 1, 0, "1e308"); },
       {"focal length of frame 5 1e+308 is above 1e+09"}},
      {"fx 1e308", [](std::string& t) { return ReplaceWord(t, "<intrinsic parameter>", 1, 0, "1e308"); },
       {"fx 1e+308 is above 1e+09"}},
      {"cy -1e308", [](std::string& t) { return ReplaceWord(t, "<intrinsic parameter>", 1, 3, "-1e308"); },
       {"cy -1e+308"}},
      {"a rotation row that is not a unit vector", [](std::string& t) { return ReplaceWord(t, "<FRAME3>", 3, 1, "0.7"); },
       {"frame 3", "not orthonormal"}},
      {"a rotation that mirrors", [](std::string& t) { return ReplaceWord(t, "<FRAME3>", 4, 2, "-1.0") - 2; },
       {"frame 3", "mirrors the scene"}},
      {"a rotation of zeros", [](std::string& t) {
         for (int row = 2; row < 5; ++row)
           for (int word = 0; word < 3; ++word) ReplaceWord(t, "<FRAME7>", row, word, "0");
         return LineOfByte(t, t.find("<FRAME7>")) + 2;
       }, {"frame 7", "not orthonormal"}},
      {"a last pose row other than 0 0 0 1", [](std::string& t) { return ReplaceWord(t, "<FRAME3>", 5, 0, "0.5"); },
       {"frame 3", "the last row is 0.5 0 0 1"}},
      {"a pose line repeated", [](std::string& t) {
         // `line` is the focal length, `second` the first pose row and `third` the second pose
         // row. The copy of the first row goes in at `third`, so the original row 4 ends up three
         // lines below it.
         const size_t line = t.find('\n', t.find("<FRAME3>")) + 1;
         const size_t second = t.find('\n', line) + 1;
         const size_t third = t.find('\n', second) + 1;
         t.insert(third, t.substr(second, third - second));
         return LineOfByte(t, third) + 3;  // 17 numbers read, the last pose line is one too many
       }, {"follows the focal length and 16 pose values of frame 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each edit starts from the undamaged text, so the faults do not add up.
    std::string text = whole;
    const int line = c.edit(text);
    // An edit that changed nothing would make the case test the good file, so the test stops here
    // instead.
    ASSERT_NE(text, whole);
    WriteFileBytes(dir_.File("damaged.tir"), text);
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(dir_.File("damaged.tir"), true));
    ExpectSameProject(*reference_, *model_, true);
    ASSERT_EQ(prompts_.Texts().size(), shown + 1);
    const std::string message = prompts_.Texts().back();
    EXPECT_EQ(message.rfind("Cannot load the project file " + dir_.File("damaged.tir") + ": ", 0), 0u) << message;
    if (line > 0) {
      EXPECT_NE(message.find("line " + std::to_string(line) + ": "), std::string::npos) << message;
    }
    for (const std::string& word : c.words) EXPECT_NE(message.find(word), std::string::npos) << message;
  }
}

// Field offsets of the binary sample project, from its layout.
struct BinaryFieldOffsets {
  size_t camera_model;  // first, step, last, motion type, flag word, then fx ... aspect
  // The fixed part takes 4 + 4 + 4 + 3 * 8 = 36 bytes, with X at 12. Observations follow at 12
  // bytes each, a frame and two floats, so x of observation 0 is at 36 + 4.
  size_t first_track;   // observation count, state, status, X, Y, Z, observations
  size_t counts;        // minimum track length, camera count
  // One block of 136 bytes per frame: the focal length, then the pose row by row. Pose entry (r,
  // c) is at 8 + (4 * r + c) * 8, so the x translation (0, 3) is at 8 + 3 * 8 and the rotation
  // entry (2, 2) at 8 + 10 * 8.
  size_t cameras;
};

BinaryFieldOffsets BinaryFieldOffsetsOf(const std::string& bytes, int frames, int colours) {
  BinaryFieldOffsets layout;
  // The binary fields begin after the second line end, so the file opens with two lines of text.
  layout.camera_model = bytes.find('\n', bytes.find('\n') + 1) + 1;
  // The first five integers take 20 bytes, which puts fx at 20 and cx, two doubles on, at 36. With
  // the rest, the first track starts 77 bytes after the camera model.
  layout.first_track = layout.camera_model + 5 * 4 + 6 * 8 + 1 + 4 + 4;
  // Worked out from the end, as the tracks in between vary in length. For 10 frames and 3 colours
  // this is 4 + 9 + 1360 = 1373 bytes before the end. It holds only while nothing follows the
  // colours.
  layout.cameras = bytes.size() - 4 - 3 * static_cast<size_t>(colours) - 136 * static_cast<size_t>(frames);
  layout.counts = layout.cameras - 8;
  return layout;
}

template <typename Value>
void PutBinaryField(std::string& bytes, size_t at, Value value) {
  // The type of the argument decides how many bytes are overwritten, so callers must pass the
  // field's exact type: int32_t{0} for a count, 0.0 for a double. Copying bytes also avoids any
  // need for alignment.
  std::memcpy(bytes.data() + at, &value, sizeof value);  // the machine is little-endian, as the file
}

TEST_F(CorruptProjectTest, DamagedNumbersAndCountsOfABinaryProjectAreRefusedNamingTheRecord) {
  ASSERT_TRUE(reference_->SaveProject(dir_.File("whole.tirb")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tirb"));
  // The 10 and 3 must match what BuildSampleProject makes; the ASSERT below stops the test if the
  // first track is not where expected.
  const BinaryFieldOffsets at = BinaryFieldOffsetsOf(whole, 10, 3);
  ASSERT_EQ(whole.substr(at.first_track, 4), std::string("\x09\0\0\0", 4));  // 9 observations
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    // The edits return nothing, unlike those for text: a binary file has no lines, and the
    // messages are checked for the record they name, in some cases with its byte offset.
    std::function<void(std::string&)> edit;
    std::vector<std::string> words;
  } cases[] = {
      {"focal 0 of frame 5", [&](std::string& b) { PutBinaryField(b, at.cameras + 5 * 136, 0.0); }, {"the camera of frame 5 (byte"}},
      {"focal -296 of frame 5", [&](std::string& b) { PutBinaryField(b, at.cameras + 5 * 136, -296.0); }, {"frame 5", "-296"}},
      {"pose nan of frame 3", [&](std::string& b) { PutBinaryField(b, at.cameras + 3 * 136 + 8 + 3 * 8, nan); },
       {"the camera of frame 3", "nan"}},
      {"fx nan", [&](std::string& b) { PutBinaryField(b, at.camera_model + 20, nan); }, {"the camera model (byte", "fx"}},
      {"fx -1", [&](std::string& b) { PutBinaryField(b, at.camera_model + 20, -1.0); }, {"fx -1"}},
      {"cx inf", [&](std::string& b) { PutBinaryField(b, at.camera_model + 36, inf); }, {"cx"}},
      {"step 0", [&](std::string& b) { PutBinaryField(b, at.camera_model + 4, int32_t{0}); }, {"step 0"}},
      {"track point nan", [&](std::string& b) { PutBinaryField(b, at.first_track + 12, nan); }, {"feature track 0 (byte"}},
      {"observation x inf", [&](std::string& b) { PutBinaryField(b, at.first_track + 36 + 4, std::numeric_limits<float>::infinity()); },
       {"observation 0 of feature track 0 (byte", "frame 0"}},
      {"descriptor nan", [&](std::string& b) {
         // The descriptor follows the nine observations: 36 + 9 * 12 = 144 bytes into the track,
         // plus 4 * 7 for its eighth float.
         PutBinaryField(b, at.first_track + 36 + 9 * 12 + 4 * 7, std::numeric_limits<float>::quiet_NaN());
       }, {"feature track 0", "descriptor"}},
      {"min track length -5", [&](std::string& b) { PutBinaryField(b, at.counts, int32_t{-5}); }, {"minimum track length"}},
      {"camera count 5 of 10", [&](std::string& b) { PutBinaryField(b, at.counts + 4, int32_t{5}); },
       {"camera count", "5 does not match a sequence of 10 frames"}},
      {"translation 1e308 of frame 3", [&](std::string& b) { PutBinaryField(b, at.cameras + 3 * 136 + 8 + 3 * 8, 1e308); },
       {"the camera of frame 3", "translation 1e+308"}},
      {"focal 1e308 of frame 5", [&](std::string& b) { PutBinaryField(b, at.cameras + 5 * 136, 1e308); },
       {"the camera of frame 5", "1e+308 is above 1e+09"}},
      {"fx 1e308", [&](std::string& b) { PutBinaryField(b, at.camera_model + 20, 1e308); }, {"fx 1e+308 is above"}},
      {"a rotation entry of frame 3 off", [&](std::string& b) { PutBinaryField(b, at.cameras + 3 * 136 + 8, 0.7); },
       {"the camera of frame 3", "not orthonormal"}},
      {"a rotation of frame 3 that mirrors", [&](std::string& b) { PutBinaryField(b, at.cameras + 3 * 136 + 8 + 10 * 8, -1.0); },
       {"the camera of frame 3", "mirrors the scene"}},
      {"bytes after the colours", [](std::string& b) { b += "xyz"; }, {"3 bytes follow the track colours"}},
      {"colour count 2 of 3", [](std::string& b) { PutBinaryField(b, b.size() - 13, int32_t{2}); }, {"bytes follow the track colours"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The offsets were taken from `whole` and stay valid for each copy, since the edits overwrite
    // fields in place; the one that adds bytes does so at the end.
    std::string bytes = whole;
    c.edit(bytes);
    WriteFileBytes(dir_.File("damaged.tirb"), bytes);
    const size_t shown = prompts_.Texts().size();
    EXPECT_FALSE(model_->LoadProject(dir_.File("damaged.tirb"), true));
    ExpectSameProject(*reference_, *model_, true);
    ASSERT_EQ(prompts_.Texts().size(), shown + 1);
    // Words are searched for anywhere in the text, so the rest of the wording may change without
    // breaking a case.
    for (const std::string& word : c.words) {
      EXPECT_NE(prompts_.Texts().back().find(word), std::string::npos) << prompts_.Texts().back();
    }
  }
}

// Rounding leaves a rotation slightly off: a file keeps ten decimals, and a hand-edited file may
// keep fewer. Up to the tolerance it loads; the writers never write a model that would not.
TEST_F(CorruptProjectTest, RotationsWithinTheToleranceLoad) {
  ASSERT_TRUE(reference_->SaveProject(dir_.File("whole.tir")));
  const std::string whole = ReadFileBytes(dir_.File("whole.tir"));
  const struct {
    // A change d of this entry shifts the squared length of its row by about 2 * 0.6 * d. The
    // accepted 0.0000004 either way gives roughly 4.8e-7, the refused 0.00001 roughly 1.2e-5, so
    // the limit is pinned from both sides.
    const char* entry;  // the new value of frame 3's first rotation entry, 0.6
    bool loads;
  } cases[] = {{"0.6000004", true}, {"0.5999996", true}, {"0.6000100", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string text = whole;
    ReplaceWord(text, "<FRAME3>", 2, 0, c.entry);
    WriteFileBytes(dir_.File("rounded.tir"), text);
    // A new model for each case, because some of these loads succeed and would otherwise set the
    // starting point of the next one.
    HeapModel model;
    EXPECT_EQ(model->LoadProject(dir_.File("rounded.tir"), true), c.loads);
  }
}

// A model holding a value that a project file cannot hold (the result of a damaged input or an
// absurd scale) is not saved: the reader would refuse the file, so the earlier file stays.
TEST_F(CorruptProjectTest, ModelsThatWouldNotLoadBackAreNotSaved) {
  const struct {
    const char* name;
    // Writes straight into the model in memory, so the value gets past the reader's checks and
    // only the check on saving can stop it.
    std::function<void(CameraMotion&)> spoil;
    const char* says;
  } cases[] = {
      {"translation 1e308", [](CameraMotion& m) { m.GetFrame(4)->pose(1, 3) = 1e308; }, "the camera of frame 4: the translation"},
      {"rotation scaled", [](CameraMotion& m) { m.GetFrame(2)->pose.topLeftCorner<3, 3>() *= 2.0; }, "frame 2: the rotation is not orthonormal"},
      {"zero focal scale", [](CameraMotion& m) { m.GetFrame(6)->focal_scale = 0.0; }, "the focal length of frame 6 0 is not a number above 0"},
      {"fx 1e308", [](CameraMotion& m) { m.fx = 1e308; }, "the intrinsic fx 1e+308 is above 1e+09"},
      {"cx nan", [](CameraMotion& m) { m.cx = std::numeric_limits<double>::quiet_NaN(); }, "the intrinsic cx nan"},
  };
  // Both formats run through the same cases, and the same wording is expected of each.
  for (const char* name : {"kept.tir", "kept.tirb"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      HeapModel model;
      BuildSampleProject(*model, dir_.path().string(), false);
      c.spoil(*model);
      // Puts a file in the way first. A save that opened or emptied its target before checking the
      // model would destroy this content and fail the comparison below.
      WriteFileBytes(dir_.File(name), "earlier");
      testing::internal::CaptureStdout();
      // EXPECT rather than ASSERT: an early return here would skip GetCapturedStdout() and leave
      // the capture running.
      EXPECT_FALSE(model->SaveProject(dir_.File(name)));
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
      // The reason must reach the prompt as well as standard output, so one text is looked for in
      // both.
      EXPECT_NE(prompts_.Texts().back().find(c.says), std::string::npos) << prompts_.Texts().back();
      EXPECT_EQ(ReadFileBytes(dir_.File(name)), "earlier");
      // A failed save must not give the model a path either, or it would count as belonging to a
      // file that does not hold it.
      EXPECT_EQ(model->project_path, "");
    }
  }
}

}  // namespace
