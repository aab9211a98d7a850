// Text and binary project files: round trips, byte layout, format choice, sections and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image/picture.h"
#include "model/project_data.h"
#include "model/track_binary_file_parser.h"
#include "model/track_file_parser.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::BuildSampleProject;
using tirn::test::CurrentDirectoryGuard;
using tirn::test::ExpectSameProject;
using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;
using tirn::test::RecordedPrompts;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// Gives each test its own directory, a record of the prompts and a guard for the working
// directory. Members are destroyed in reverse order, so the guard acts before the scratch
// directory is destroyed.
class ProjectFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  CurrentDirectoryGuard restore_;  // loads move the current directory
  RecordedPrompts prompts_;
};

TEST_F(ProjectFileTest, TextRoundTripGivesTheSameModelAndTheSameBytes) {
  // Both variants are needed, because a track without descriptor values takes a different shape in
  // the text.
  for (bool descriptors : {true, false}) {
    SCOPED_TRACE(descriptors ? "with descriptors" : "without descriptors");
    HeapModel original;
    BuildSampleProject(*original, dir_.path().string(), descriptors);
    const std::string first = dir_.File("first.tir");
    ASSERT_TRUE(original->SaveProject(first));
    EXPECT_EQ(original->project_path, first);
    EXPECT_EQ(original->project_title, "first");

    HeapModel loaded;
    ASSERT_TRUE(loaded->LoadProject(first, true));
    ExpectSameProject(*original, *loaded, true);
    EXPECT_EQ(loaded->project_title, "first");
    // A load leaves the process in the project's folder. Later relative paths start there, which
    // is why the fixture restores the directory.
    EXPECT_EQ(std::filesystem::current_path(), dir_.path());

    const std::string second = dir_.File("second.tir");
    ASSERT_TRUE(loaded->SaveProject(second));
    // Saving the loaded model must reproduce the first file byte for byte. That catches values
    // which drift when they pass through decimal text, even by too little for a comparison of
    // models to show.
    EXPECT_EQ(ReadFileBytes(first), ReadFileBytes(second));
  }
}

TEST_F(ProjectFileTest, TextLayoutOfTheSampleProject) {
  HeapModel model;
  BuildSampleProject(*model, dir_.path().string(), true);
  ASSERT_TRUE(model->SaveProject(dir_.File("p.tir")));
  const std::string text = ReadFileBytes(dir_.File("p.tir"));
  // The first track has nine observations, numbered 0 to 8. Its line starts with that count, then
  // state and status, then the point. Eight observations fit on a line, so number 8 stands alone
  // on the next.
  const char* const expected_parts[] = {
      "#camera track project file\n#revision 1.1\n<Image Sequence>\nSequence:./seq/img001.png\nstart:1\nstep:1\n"
      "end:10\n</Image Sequence>\n\n<Motion Type>\nFREE_MOVE\nFOCAL_VARIABLE\nPRINCIPAL_CONSTANT\n"
      "SKEW_KNOWN\n</Motion Type>\n\n<intrinsic parameter>\n1200.5000000\t1500.6250000\t"
      "319.5000000\t239.5000000\t0.0010000\t1.2500000\t\n</intrinsic parameter>\n\n"
      "<Feature Tracks>\nkpts: 64\n3\n\n9\t0\t1\t1.5000000\t-2.2500000\t10.1250000\n"
      "0 100.50000 200.25000\t1 101.50000 199.75000\t",
      // the 9th observation starts a new line, then the descriptor line and one empty line
      "7 107.50000 196.75000\t\n8 108.50000 196.25000\t\n0.000000\t0.015625\t",
  };
  // A reverse search from position 0 can only match at the start, so this tests that the file
  // begins with the part.
  EXPECT_EQ(text.rfind(expected_parts[0], 0), 0u) << text.substr(0, 600);
  EXPECT_NE(text.find(expected_parts[1]), std::string::npos);
  // Exactly eight observations end with an empty line before the descriptor.
  EXPECT_NE(text.find("7 107.50000 196.75000\t\n\n0.000000\t"), std::string::npos);
  // The 64 descriptor values are multiples of 1/64: the second is 0.015625 and the last is 63/64 =
  // 0.984375. The track after it has the count 2 and the state and status -1.
  EXPECT_NE(text.find("0.984375\t\n\n2\t-1\t-1\t0.0000000\t0.0000000\t1.0000000\n"), std::string::npos);
  EXPECT_NE(text.find("</Feature Tracks>\n\n<Manual Tracks>\n2\n\n3\t0\t1\t0.0000000\t"),
            std::string::npos);
  EXPECT_NE(text.find("</Manual Tracks>\n\n\n<Track Color>\n3\n30 20 10\n128 0 255\n3 2 1\n"
                      "</Track Color>\n\n<Match Link>\nMin Track Length: 5\n</Match Link>\n\n"
                      "<Camera Track>\n<FRAME0>\n1200.500000\n0.6000000000\t0.8000000000\t"
                      "0.0000000000\t0.0000000000\t\n"),
            std::string::npos);
  // A frame's block starts with its own focal length, not with the shared fx: 1800.75 is 1.5 times
  // 1200.5.
  EXPECT_NE(text.find("<FRAME1>\n1800.750000\n"), std::string::npos);
  // The last frame block is number 9, and one empty line after the closing tag ends the file.
  EXPECT_TRUE(text.ends_with("\n</FRAME9>\n</Camera Track>\n\n"));
}

TEST_F(ProjectFileTest, TextBinaryTextIsLossless) {
  HeapModel original;
  BuildSampleProject(*original, dir_.path().string(), true);
  ASSERT_TRUE(original->SaveProject(dir_.File("a.tir")));

  // The chain runs from text to binary and back to text. If the binary format dropped or rounded
  // something the text holds, the last file would differ from the first.
  HeapModel from_text;
  ASSERT_TRUE(from_text->LoadProject(dir_.File("a.tir"), true));
  ASSERT_TRUE(from_text->SaveProject(dir_.File("b.tirb")));
  EXPECT_EQ(ReadFileBytes(dir_.File("b.tirb")).rfind("#camera track binary project file 1.0\n", 0), 0u);

  HeapModel from_binary;
  ASSERT_TRUE(from_binary->LoadProject(dir_.File("b.tirb"), true));
  ExpectSameProject(*original, *from_binary, true);
  // The reader has to mark manual tracks as locked again.
  for (const MatchSet* track : from_binary->manual_tracks) EXPECT_EQ(track->locked, 1);
  ASSERT_TRUE(from_binary->SaveProject(dir_.File("c.tir")));
  EXPECT_EQ(ReadFileBytes(dir_.File("a.tir")), ReadFileBytes(dir_.File("c.tir")));

  // Descriptors come back only when asked for.
  HeapModel without;
  // The second argument asks for descriptors. With false the tracks come back without them
  // although the file contains them, and the final comparison leaves descriptors out as well.
  ASSERT_TRUE(without->LoadProject(dir_.File("b.tirb"), false));
  for (const MatchSet* track : without->linker->all_tracks) {
    EXPECT_EQ(dynamic_cast<const SIFTMatchSet*>(track)->GetDescriptor(), nullptr);
  }
  ExpectSameProject(*original, *without, false);
}

// Little-endian field appenders for the expected bytes.
void PutI32(std::string& out, int32_t v) {
  // Shifts an unsigned copy so that negative numbers work too, and puts the lowest byte first: 7
  // becomes 07 00 00 00 and -1 becomes four FF bytes.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}
// Copies the bits into an integer of the same size and emits them lowest byte first. 1.0 has the
// bits 3FF0000000000000, so it is written as six zero bytes, then F0 and 3F.
void PutF64(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

TEST_F(ProjectFileTest, BinaryLayoutWithoutTracksIsExact) {
  CameraMotion model;
  // The set-up takes first, last and step, while the file stores first, step and last. The
  // expected header therefore reads 7, 2, 9.
  model.SetupImageSequence({dir_.File("img07.png"), 7, 9, 2});  // frames 7 and 9
  model.fx = 800.0;
  model.fy = 800.0;
  model.cx = 319.5;
  model.cy = 239.5;
  model.camera_model = 0x1111;
  model.motion_type = ROTATION_ONLY;
  model.min_track_length = 2;
  // Both frames need the intrinsics before the save, since each camera block starts with a focal
  // length that belongs to the frame.
  model.GetFrame(0)->K = model.GetIntrinsicMatrix();
  model.GetFrame(1)->K = model.GetIntrinsicMatrix();
  // The file holds the scaled focal length: 800 * 2.0 = 1600 for frame 1, while frame 0 keeps 800.
  model.GetFrame(1)->focal_scale = 2.0;
  model.GetFrame(1)->pose(0, 3) = 5.0;
  // The colour's first three components are written in reverse order, giving the bytes 1, 2, 3.
  // The fourth is not written.
  model.track_colors = {{3, 2, 1, 0}};
  ASSERT_TRUE(model.SaveProject(dir_.File("p.tirb")));

  // The pattern is stored relative to the project's folder, so the file does not contain the
  // scratch directory's path.
  std::string expected = "#camera track binary project file 1.0\n./img07.png\n";
  for (int32_t v : {7, 2, 9, 0, 0x1111}) PutI32(expected, v);
  for (double v : {800.0, 800.0, 319.5, 239.5, 0.0, 1.0}) PutF64(expected, v);
  expected += std::string(2, '\0');  // no feature tracks, no manual tracks
  PutI32(expected, 2);               // minimum track length
  PutI32(expected, 2);               // cameras
  for (int frame = 0; frame < 2; ++frame) {
    PutF64(expected, frame == 0 ? 800.0 : 1600.0);
    // Goes through the pose row by row. The diagonal entries are k = 0, 5, 10 and 15, and pose(0,
    // 3) is k = 3, so the 5.0 of frame 1 appears there.
    for (int k = 0; k < 16; ++k) PutF64(expected, k % 5 == 0 ? 1.0 : (frame == 1 && k == 3 ? 5.0 : 0.0));
  }
  PutI32(expected, 1);
  expected += std::string("\x01\x02\x03", 3);
  EXPECT_EQ(ReadFileBytes(dir_.File("p.tirb")), expected);
}

// Image positions and descriptor values take four bytes in the file, while points, intrinsics and
// poses take eight.
void PutF32(std::string& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Field order inside a track (count, state, status, point, observations, descriptor) cannot be
// seen by a round trip, which would read a swapped pair back swapped again.
TEST_F(ProjectFileTest, BinaryLayoutWithTracksIsExact) {
  CameraMotion model;
  model.SetupImageSequence({dir_.File("img07.png"), 7, 9, 2});  // frames 7 and 9
  model.fx = model.fy = 800.0;
  model.cx = 319.5;
  model.cy = 239.5;
  model.min_track_length = 2;
  // The expected bytes contain a descriptor block, so the model has to be told to save
  // descriptors.
  model.save_descriptors = true;
  for (VideoFrame* frame : model.frames) frame->K = model.GetIntrinsicMatrix();

  auto* track = new SIFTMatchSet(&model);
  // State and status differ, so writing them in the wrong order changes the bytes. The point has
  // three different coordinates for the same reason.
  track->state = 0;
  track->status = 2;
  track->X = 1.5;
  track->Y = -2.25;
  track->Z = 10.125;
  for (int32_t f = 0; f < 2; ++f) {
    VideoFrame* frame = model.GetFrame(f);
    FeaturePoint feature(100.5f + f, 200.25f - f);
    // Set before the feature is pushed, because push_back stores a copy and a later change here
    // would not reach it.
    feature.track = track;
    frame->features.push_back(feature);
    // The observation refers to the feature by its place in the frame's list. The feature
    // therefore goes in first, and its index is the new size minus one.
    track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
  }
  auto* key = new SIFT::CKeypoint();
  key->dimension = 16;
  for (int k = 0; k < 16; ++k) key->descriptor.push_back(static_cast<float>(k) / 16.0f);
  track->SetDescriptor(key);
  track->index = 0;
  model.linker->all_tracks.push_back(track);

  auto* manual = new ManualMatchSet(&model);
  manual->state = 1;
  manual->status = -1;
  manual->X = 2.5;
  // The observation lies on frame 1. Of its fields, the file holds the frame number and the two
  // image coordinates.
  manual->AddObservation({1, -1, 50.125f, 60.0f, 0});
  manual->index = 0;
  model.manual_tracks.push_back(manual);
  // Brings the frames' manual features in line with the manual track that was added directly to
  // the list.
  model.RebuildManualFeatures();
  ASSERT_TRUE(model.SaveProject(dir_.File("t.tirb")));

  std::string expected = "#camera track binary project file 1.0\n./img07.png\n";
  for (int32_t v : {7, 2, 9, FREE_MOVE, model.camera_model}) PutI32(expected, v);
  for (double v : {800.0, 800.0, 319.5, 239.5, 0.0, 1.0}) PutF64(expected, v);
  expected += '\x01';
  // The length stands once, before the track count, and applies to the descriptors of all feature
  // tracks that follow.
  PutI32(expected, 16);  // descriptor length
  PutI32(expected, 1);   // tracks
  // Two observations follow at the end of the track's fixed part. Each has a frame number and two
  // floats, and the 16 descriptor values come after the last one.
  for (int32_t v : {2, 0, 2}) PutI32(expected, v);  // observations, state, status
  for (double v : {1.5, -2.25, 10.125}) PutF64(expected, v);
  PutI32(expected, 0);
  PutF32(expected, 100.5f);
  PutF32(expected, 200.25f);
  PutI32(expected, 1);
  PutF32(expected, 101.5f);
  PutF32(expected, 199.25f);
  for (int k = 0; k < 16; ++k) PutF32(expected, static_cast<float>(k) / 16.0f);
  expected += '\x01';
  PutI32(expected, 1);  // manual tracks, never with a descriptor
  for (int32_t v : {1, 1, -1}) PutI32(expected, v);
  // Only X was set on the manual track. The other two coordinates keep the values of a new track,
  // 0 and 1.
  for (double v : {2.5, 0.0, 1.0}) PutF64(expected, v);
  PutI32(expected, 1);
  PutF32(expected, 50.125f);
  PutF32(expected, 60.0f);
  PutI32(expected, 2);  // minimum track length
  PutI32(expected, 2);  // cameras
  for (int frame = 0; frame < 2; ++frame) {
    PutF64(expected, 800.0);
    for (int k = 0; k < 16; ++k) PutF64(expected, k % 5 == 0 ? 1.0 : 0.0);
  }
  PutI32(expected, 0);  // colours
  EXPECT_EQ(ReadFileBytes(dir_.File("t.tirb")), expected);
}

TEST_F(ProjectFileTest, ExtensionTestIsCaseSensitive) {
  HeapModel model;
  BuildSampleProject(*model, dir_.path().string(), false);
  // None of these names ends in exactly .tirb, so each is saved as text, including the one without
  // an extension, and loads again under the same name.
  for (const char* name : {"upper.TIRB", "mixed.Tirb", "no_extension", "other.tirbx"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(model->SaveProject(dir_.File(name)));
    EXPECT_EQ(ReadFileBytes(dir_.File(name)).rfind("#camera track project file\n", 0), 0u);
    HeapModel loaded;
    EXPECT_TRUE(loaded->LoadProject(dir_.File(name), true));
  }
  // A binary file under a text name is refused by the text reader's header test.
  ASSERT_TRUE(model->SaveProject(dir_.File("real.tirb")));
  // The reader is chosen by the name as well. The copy keeps its binary content but goes to the
  // text reader, which refuses it at the first line.
  std::filesystem::copy_file(dir_.File("real.tirb"), dir_.File("disguised.TIRB"));
  HeapModel loaded;
  EXPECT_FALSE(loaded->LoadProject(dir_.File("disguised.TIRB"), true));
  EXPECT_EQ(prompts_.Texts().back(), "This is not camera track Project File!");
}

TEST_F(ProjectFileTest, RelativePatternResolvesFromTheProjectFolderWhateverTheCurrentDirectory) {
  std::filesystem::create_directories(dir_.path() / "project" / "shots");
  std::filesystem::create_directories(dir_.path() / "elsewhere");
  HeapModel model;
  // The picture folder lies below the project folder, so the stored pattern can be
  // ./shots/a0001.png. The project is saved and loaded from a sibling folder, where the same
  // relative pattern would lead nowhere.
  model->SetupImageSequence({dir_.File("project/shots/a0001.png"), 1, 3, 1});
  for (const char* name : {"project/p.tir", "project/p.tirb"}) {
    SCOPED_TRACE(name);
    // Set again in each round, because the load at the end of the round before moved the process
    // into the project folder.
    std::filesystem::current_path(dir_.path() / "elsewhere");
    ASSERT_TRUE(model->SaveProject(dir_.File(name)));
    // The pattern is looked for in the text file alone; the binary one is covered by the load
    // below.
    if (std::string(name).ends_with(".tir")) {
      EXPECT_NE(ReadFileBytes(dir_.File(name)).find("Sequence:./shots/a0001.png\n"), std::string::npos);
    }
    HeapModel loaded;
    // A relative project path, from a directory that is not the project's.
    ASSERT_TRUE(loaded->LoadProject("../" + std::string(name), false));
    EXPECT_EQ(loaded->sequence_pattern, dir_.File("project/shots/a0001.png"));
    EXPECT_EQ(loaded->project_path, dir_.File(name));  // absolute although given relative
    // The load went from the sibling folder to the project's folder, the place from which the
    // stored pattern is resolved.
    EXPECT_EQ(std::filesystem::current_path(), dir_.path() / "project");
  }
}

TEST_F(ProjectFileTest, WindowsWrittenTextProjectLoads) {
  // CRLF line ends, '\' in the pattern, five intrinsics, blocks of every frame (cameras turned
  // half about their axis).
  std::string text =
      "#camera track project file\r\n<Image Sequence>\r\nSequence:.\\shots\\img000.bmp\r\n"
      "start:0\r\nstep:1\r\nend:2\r\n</Image Sequence>\r\n\r\n<Motion Type>\r\nROTATION_ONLY\r\n"
      "FOCAL_KNOWN\r\nPRINCIPAL_KNOWN\r\nSKEW_KNOWN\r\n</Motion Type>\r\n\r\n"
      "<intrinsic parameter>\r\n900.0000000\t950.0000000\t320.0000000\t240.0000000\t0.0000000\t\r\n"
      "</intrinsic parameter>\r\n\r\n<Match Link>\r\nMin Track Length: 2\r\n</Match Link>\r\n\r\n"
      "<Camera Track>\r\n";
  for (int i = 0; i < 3; ++i) {
    const std::string index = std::to_string(i);
    // Frame 1 gets the focal length 1800 against the shared 900, so its focal_scale must come out
    // as 2. The frame number becomes part of the third row, which puts 1.5 into pose(2, 3) of
    // frame 1.
    text += "<FRAME" + index + ">\r\n" + (i == 1 ? "1800.000000" : "900.000000") +
            "\r\n-1.0000000000\t0\t0\t0\t\r\n0\t-1\t0\t0\t\r\n0\t0\t1\t" + index +
            ".5000000000\t\r\n0\t0\t0\t1\t\r\n</FRAME" + index + ">\r\n";
  }
  text += "</Camera Track>\r\n\r\n";
  WriteFileBytes(dir_.File("win.tir"), text);
  HeapModel model;
  model->aspect_ratio = 1.75;  // five values: the model's aspect ratio stays, fy is as read
  ASSERT_TRUE(model->LoadProject(dir_.File("win.tir"), true));
  EXPECT_EQ(model->sequence_pattern, dir_.File("shots/img000.bmp"));
  EXPECT_EQ(model->GetFrameCount(), 3);
  EXPECT_EQ(model->frame_step, 1);
  EXPECT_EQ(model->motion_type, ROTATION_ONLY);
  // The three keywords ending in KNOWN leave each digit at 1, and the known focal length also
  // clears focal_estimated.
  EXPECT_EQ(model->camera_model, 0x1111);
  EXPECT_EQ(model->focal_estimated, 0);
  EXPECT_EQ(model->fx, 900.0);
  EXPECT_EQ(model->fy, 950.0);
  EXPECT_EQ(model->aspect_ratio, 1.75);
  EXPECT_EQ(model->min_track_length, 2);
  const VideoFrame& frame = *model->GetFrame(1);
  EXPECT_EQ(frame.focal_scale, 2.0);
  EXPECT_EQ(frame.pose(0, 0), -1.0);
  EXPECT_EQ(frame.pose(2, 3), 1.5);
  EXPECT_EQ(frame.pose(3, 3), 1.0);
  // A half turn has the determinant 1, so the pose can be inverted and no entry may be infinite or
  // NaN.
  EXPECT_TRUE(frame.inverse_pose.allFinite());
  EXPECT_TRUE(prompts_.Texts().empty());
}

TEST_F(ProjectFileTest, AfterLoadFramesShareTheIntrinsicsAndInversePosesMatch) {
  HeapModel original;
  BuildSampleProject(*original, dir_.path().string(), false);
  original->GetFrame(4)->inverse_pose.setZero();  // stale inverse: a load recomputes it
  ASSERT_TRUE(original->SaveProject(dir_.File("p.tir")));
  HeapModel model;
  ASSERT_TRUE(model->LoadProject(dir_.File("p.tir"), false));
  const Eigen::Matrix3d K = model->GetIntrinsicMatrix();
  for (int32_t i = 0; i < model->GetFrameCount(); ++i) {
    const VideoFrame& frame = *model->GetFrame(i);
    // K holds the shared intrinsics for each frame. A focal length that differs from frame to
    // frame is kept in focal_scale alone.
    EXPECT_EQ(frame.K, K);
    // The expected scale is the original frame's effective focal length divided by the loaded fx,
    // so 1800.75 / 1200.5 gives 1.5 for frame 1.
    EXPECT_DOUBLE_EQ(frame.focal_scale, tirn::EffectiveFocal(*original->GetFrame(i)) / model->fx);
    EXPECT_TRUE((frame.pose * frame.inverse_pose).isIdentity(1e-12));
    // Normalised coordinates come from the effective K.
    for (const FeaturePoint& feature : frame.features) {
      double x = feature.x;
      double y = feature.y;
      // Works in place: x and y go in as pixels and come out normalised, to be compared with what
      // the load stored in the feature.
      frame.PixelToNormalized(x, y);
      EXPECT_NEAR(feature.normalized_x, x, 1e-12);
      EXPECT_NEAR(feature.normalized_y, y, 1e-12);
    }
  }
}

TEST_F(ProjectFileTest, EmptyAndOptionalSectionsKeepTheirDefaults) {
  HeapModel model;
  // Both values differ from what a load might set on its own. focal_estimated must survive the
  // empty motion section, and fx must give way to the 500 in the file.
  model->focal_estimated = 0;
  model->fx = 123.0;
  // The sections that every save writes are there but empty; those a save may leave out (tracks,
  // manual tracks) are missing. Colours without a Feature Tracks section before them are not read.
  WriteFileBytes(dir_.File("bare.tir"),
                 "#camera track project file\n<Image Sequence>\nSequence:a01.png\nstart:1\nend:8\n"
                 "</Image Sequence>\n<Motion Type>\n</Motion Type>\n<intrinsic parameter>\n"
                 "500\t500\t31.5\t23.5\t0\t1\n</intrinsic parameter>\n<Track Color>\n1\n1 2 3\n"
                 "</Track Color>\n<Match Link>\n</Match Link>\n<Camera Track>\n</Camera Track>\n");
  // The image size is not in the project file. The model's width of 64 is expected to come from
  // this picture.
  ASSERT_TRUE(tirn::Picture(64, 48).Save(dir_.File("a01.png")));  // the sequence's first picture
  ASSERT_TRUE(model->LoadProject(dir_.File("bare.tir"), true));
  // The file has no step line, and pictures 1 to 8 give eight frames, so the step counts as 1.
  EXPECT_EQ(model->GetFrameCount(), 8);
  EXPECT_EQ(model->motion_type, FREE_MOVE);
  EXPECT_EQ(model->camera_model, 0x1112);
  EXPECT_EQ(model->focal_estimated, 0);  // only a focal keyword changes it
  // The Match Link section is there but has no length line, so the length is 3.
  EXPECT_EQ(model->min_track_length, 3);
  // The file does contain one colour. The list stays empty because no Feature Tracks section came
  // before it.
  EXPECT_TRUE(model->track_colors.empty());
  EXPECT_FALSE(model->HasTracks());
  EXPECT_EQ(model->image_width, 64);
  EXPECT_EQ(model->fx, 500.0);
  for (int32_t i = 0; i < model->GetFrameCount(); ++i) {
    EXPECT_EQ(model->GetFrame(i)->focal_scale, 1.0);  // no camera block: the set-up's camera
  }
}

TEST_F(ProjectFileTest, ModelKeywordsReplaceTheirNibbleOnly) {
  // FOCAL_VARIABLE turns the last digit from 2 into 4, and the 7 above the lower sixteen bits is
  // lost: 0x71112 becomes 0x1114. ROTATION_ONLY changes the motion type and leaves the word whole,
  // 7 included. Lower case and the bare FOCAL are no keywords and change nothing.
  const struct {
    const char* word;
    int32_t camera_model;
    int32_t motion_type;
    int32_t focal_estimated;
  } cases[] = {
      // Starting from 0x71112, FREE_MOVE, focal estimated: bits above 16 go with any nibble keyword.
      {"FOCAL_KNOWN", 0x1111, 1, 0},      {"FOCAL_VARIABLE", 0x1114, 1, 1},
      {"ASPECT_VARIABLE", 0x1142, 1, 1},  {"PRINCIPAL_CONSTANT", 0x1212, 1, 1},
      {"SKEW_VARIABLE", 0x4112, 1, 1},    {"ROTATION_ONLY", 0x71112, 0, 1},
      {"focal_known", 0x71112, 1, 1},     {"FOCAL", 0x71112, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A new model for each word, so that one keyword's effect does not reach the next case.
    CameraMotion model;
    model.camera_model = 0x71112;
    model.ParseModelKeyword(c.word);
    EXPECT_EQ(model.camera_model, c.camera_model);
    EXPECT_EQ(model.motion_type, c.motion_type);
    EXPECT_EQ(model.focal_estimated, c.focal_estimated);
  }
}

TEST_F(ProjectFileTest, EveryTrackWritesTheAnnouncedDescriptorLength) {
  HeapModel model;
  BuildSampleProject(*model, dir_.path().string(), false);
  // Builds a descriptor whose values are all the same, so the padding and the cut can be told
  // apart from the content after a load.
  auto descriptor = [](int32_t length, float value) {
    auto* key = new SIFT::CKeypoint();
    key->dimension = length;
    key->descriptor.assign(static_cast<size_t>(length), value);
    return key;
  };
  // The first track has 20 values and the third 48, while the second has none. The first one sets
  // the length for the whole file, here 32, and the other two have to adapt to it.
  auto* tracks = &model->linker->all_tracks;
  dynamic_cast<SIFTMatchSet*>((*tracks)[0])->SetDescriptor(descriptor(20, 0.5f));  // rounded up to 32
  dynamic_cast<SIFTMatchSet*>((*tracks)[2])->SetDescriptor(descriptor(48, 0.25f));  // cut to 32
  for (const char* name : {"d.tir", "d.tirb"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(model->SaveProject(dir_.File(name)));
    HeapModel loaded;
    ASSERT_TRUE(loaded->LoadProject(dir_.File(name), true));
    const auto& back = loaded->linker->all_tracks;
    ASSERT_EQ(back.size(), 3u);
    std::vector<float> first(32, 0.0f);
    // The 20 original values are followed by 12 zeros that fill the track up to the announced 32.
    std::fill(first.begin(), first.begin() + 20, 0.5f);
    EXPECT_EQ(dynamic_cast<SIFTMatchSet*>(back[0])->GetDescriptor()->descriptor, first);
    // A track without a descriptor still writes 32 zeros, since the reader expects the same number
    // of values for each track. It therefore comes back with a descriptor of zeros.
    EXPECT_EQ(dynamic_cast<SIFTMatchSet*>(back[1])->GetDescriptor()->descriptor, std::vector<float>(32, 0.0f));
    EXPECT_EQ(dynamic_cast<SIFTMatchSet*>(back[2])->GetDescriptor()->descriptor, std::vector<float>(32, 0.25f));
    EXPECT_EQ(dynamic_cast<SIFTMatchSet*>(back[2])->GetDescriptorLength(), 32);
  }
  // No descriptor on the first track: no "kpts:" line, and the reader expects no values.
  dynamic_cast<SIFTMatchSet*>((*tracks)[0])->SetDescriptor(nullptr);
  ASSERT_TRUE(model->SaveProject(dir_.File("n.tir")));
  // The third track still has a descriptor, but the first one decides, so the file is written
  // without any.
  EXPECT_EQ(ReadFileBytes(dir_.File("n.tir")).find("kpts:"), std::string::npos);
  HeapModel loaded;
  ASSERT_TRUE(loaded->LoadProject(dir_.File("n.tir"), true));
  ExpectSameProject(*model, *loaded, false);
}

TEST_F(ProjectFileTest, FailedSavesReportAndKeepThePreviousFile) {
  HeapModel model;
  BuildSampleProject(*model, dir_.path().string(), false);
  // A value that no save in this test would set, so a failed save that changed the path anyway
  // would show at the end.
  model->project_path = "/old/path.tir";
  for (const char* name : {"p.tir", "p.tirb"}) {
    SCOPED_TRACE(name);
    // The folder is not empty, so a finished file cannot be moved over it. The save has to fail at
    // its last step and leave the folder as it is.
    std::filesystem::create_directories(dir_.path() / name / "inside");  // a folder in the way
    EXPECT_FALSE(model->SaveProject(dir_.File(name)));
    EXPECT_EQ(prompts_.Texts().back(), "无法保存工程文件！");
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / name / "inside"));
    // The parent folder does not exist, so here the save fails already when it tries to create a
    // file.
    EXPECT_FALSE(model->SaveProject(dir_.File("missing/p.tir")));
  }
  EXPECT_EQ(model->project_path, "/old/path.tir");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();  // no temporary file left behind
  }

  // The text writer refuses a model without frames. It has to do so before it touches the target,
  // because the older content of kept.tir must still be there afterwards.
  CameraMotion empty;
  WriteFileBytes(dir_.File("kept.tir"), "previous");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(empty.SaveProject(dir_.File("kept.tir")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Begin Save project File\n");
  EXPECT_EQ(prompts_.Texts().back(), "数据为空,无法保存!");
  EXPECT_EQ(ReadFileBytes(dir_.File("kept.tir")), "previous");
  // The binary writer accepts a model without frames.
  EXPECT_TRUE(empty.SaveProject(dir_.File("empty.tirb")));
}

TEST_F(ProjectFileTest, HasTracks) {
  HeapModel model;
  EXPECT_FALSE(model->HasTracks());
  // One manual track is enough for HasTracks, even while the linker's list is empty.
  model->manual_tracks.push_back(new ManualMatchSet(model.model.get()));
  EXPECT_TRUE(model->HasTracks());
}

TEST_F(ProjectFileTest, PointsOnlyReaderDropsObservations) {
  HeapModel original;
  BuildSampleProject(*original, dir_.path().string(), true);
  ASSERT_TRUE(original->SaveProject(dir_.File("p.tirb")));
  HeapModel model;
  // Calls the binary parser directly, since this way of loading does not go through LoadProject.
  ASSERT_TRUE(CTrackBinaryFileParser(model.model.get()).LoadProjectPointsOnly(dir_.File("p.tirb")));
  ASSERT_EQ(model->linker->all_tracks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const MatchSet& track = *model->linker->all_tracks[i];
    // The count in the file is larger than 0, so the reader has to step over the observations to
    // reach the next track's point. A wrong step would show up in the points compared below.
    EXPECT_EQ(track.GetObservationCount(), 0);
    EXPECT_EQ(track.GetPoint(), original->linker->all_tracks[i]->GetPoint());
    EXPECT_EQ(track.status, original->linker->all_tracks[i]->status);
  }
  for (const VideoFrame* frame : model->frames) EXPECT_TRUE(frame->features.empty());
  EXPECT_EQ(model->manual_tracks.size(), 2u);
}

}  // namespace

namespace {

// Calls one section reader on text in memory, with no project file around it. The frame numbers in
// the section count from 0 and have to lie within the model's frames.
TEST(TrackFileParserSections, KeyframesAppendToTheLinkedKeyFramesWhenAllAreValid) {
  CameraMotion model;
  model.SetupImageSequence({"/nonexistent/a01.png", 1, 5, 1});
  // Starts with one entry, so the test can tell appending, which gives 4, 0, 3, from replacing.
  // The numbers keep the file's order and are not sorted.
  model.linked_key_frames = {4};
  CTrackFileParser parser(&model);
  // The section does not start the text. The reader has to pass the line before it to find the
  // opening tag.
  const std::string good = "x\n<Keyframes>\n2\n0 3\n</Keyframes>\n";
  parser.LoadFromMemory(good.data(), good.size());
  ASSERT_TRUE(parser.ReadKeyframes());
  EXPECT_EQ(model.linked_key_frames, (std::vector<int32_t>{4, 0, 3}));
  // Three ways to fail: frame 9 in a model whose frames are 0 to 4, three numbers announced but
  // two given, and a missing closing tag. In the first, frame 0 is valid and still must not be
  // added, so the numbers have to be checked before the list changes.
  for (const std::string bad : {"<Keyframes>\n2\n0 9\n</Keyframes>\n", "<Keyframes>\n3\n0 1\n</Keyframes>\n",
                                "<Keyframes>\n1\n0\n"}) {
    SCOPED_TRACE(bad);
    parser.LoadFromMemory(bad.data(), bad.size());
    EXPECT_FALSE(parser.ReadKeyframes());
    EXPECT_EQ(model.linked_key_frames, (std::vector<int32_t>{4, 0, 3}));
  }
}

}  // namespace
