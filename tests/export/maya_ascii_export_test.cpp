// The Maya ASCII scene, read back by a tokenizer of its statements, and its statement writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>

#include "base/math_types.h"
#include "export/export_fixture.h"
#include "base/string_helpers.h"
#include "export/maya_ascii_file.h"
#include "model/version.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

// The flag keeps quoted names and strings apart from bare words; AttrValues finds the attribute
// name of a setAttr by it.
struct MayaToken {
  std::string text;
  bool quoted = false;
};
using MayaStatement = std::vector<MayaToken>;

// Splits a scene into statements at ';' outside quotes; "//" comments run to the line end and
// are kept apart; parentheses are tokens of their own.
struct MayaScene {
  std::vector<std::string> comments;
  std::vector<MayaStatement> statements;
  std::string tail;  // text after the last ';'
};

// Walks the text once and gathers bare characters in a word, which a blank, bracket, quote or
// semicolon ends. For example, setAttr ".t" 0 1; becomes the tokens setAttr, .t (quoted), 0 and 1.
// Comments are expected to end with a line end and strings with a closing quote, as the scan jumps
// to these.
MayaScene TokenizeMaya(const std::string& text) {
  MayaScene scene;
  MayaStatement statement;
  std::string word;
  size_t last_end = 0;
  // Does nothing for an empty word, so a run of blanks or a line end after a blank adds no empty
  // tokens.
  auto flush = [&] {
    if (!word.empty()) statement.push_back({word, false});
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two slashes start a comment only between statements; inside a word or a started statement
    // they stay part of the text.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/' && statement.empty() && word.empty()) {
      const size_t end = text.find('\n', i);
      scene.comments.push_back(text.substr(i + 2, end - i - 2));
      // The scan goes on after the line end, since the loop adds one. The same holds for the
      // closing quote below.
      i = end;
      last_end = end + 1;
    } else if (c == '"') {
      flush();
      const size_t end = text.find('"', i + 1);
      // The string is taken whole, so a semicolon inside it, as in the playback script, does not
      // end the statement. An empty string still gives a token.
      statement.push_back({text.substr(i + 1, end - i - 1), true});
      i = end;
    } else if (c == ';') {
      flush();
      // A semicolon on its own gives a statement without tokens, which is why the readers below
      // test for empty before they look at the first token.
      scene.statements.push_back(statement);
      statement.clear();
      last_end = i + 1;
    } else if (c == '(' || c == ')') {
      flush();
      statement.push_back({std::string(1, c), false});
    } else if (c == ' ' || c == '\t' || c == '\n') {
      flush();
    } else {
      word += c;
    }
  }
  // Whatever follows the last finished statement or comment ends up here, so a statement that was
  // never closed shows up as a tail.
  scene.tail = text.substr(last_end);
  return scene;
}

std::vector<std::string> Words(const MayaStatement& statement) {
  std::vector<std::string> words;
  for (const MayaToken& token : statement) words.push_back(token.text);
  return words;
}

// The statements of a kind whose tokens include all the given ones.
std::vector<MayaStatement> Find(const MayaScene& scene, const std::string& command,
                                const std::vector<std::string>& having = {}) {
  // The command has to be the first token, and the wanted ones may stand anywhere after it in any
  // order. Whole tokens are compared, so auto_1 does not match auto_10.
  std::vector<MayaStatement> found;
  for (const MayaStatement& s : scene.statements) {
    if (s.empty() || s[0].text != command) continue;
    const std::vector<std::string> words = Words(s);
    bool all = true;
    for (const std::string& h : having) all = all && std::find(words.begin(), words.end(), h) != words.end();
    if (all) found.push_back(s);
  }
  return found;
}

// The values of a setAttr statement: the tokens after the attribute name and its options.
std::vector<std::string> AttrValues(const MayaStatement& s) {
  std::vector<std::string> values;
  // The first quoted token is the attribute name. Options before it that carry a value are stepped
  // over in twos, so the 5 of -s 5 is not taken for a value.
  size_t i = 1;
  while (i < s.size() && !s[i].quoted) i += (s[i].text == "-s" || s[i].text == "-k" || s[i].text == "-lock") ? 2 : 1;
  for (++i; i < s.size(); ++i) {
    // The type name after -type belongs to the option: -type "string" ("x") gives just x, with the
    // brackets dropped below.
    if (s[i].text == "-type" && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (s[i].text != "(" && s[i].text != ")") values.push_back(s[i].text);
  }
  return values;
}

// The setAttr statements that follow the createNode of the named node, up to the next createNode.
std::vector<MayaStatement> AttrsOfNode(const MayaScene& scene, const std::string& node) {
  std::vector<MayaStatement> attrs;
  bool inside = false;
  for (const MayaStatement& s : scene.statements) {
    if (s.empty()) continue;
    // These three commands end the block of the node before them. A select opens a block as
    // createNode does, which is how defaultResolution, a node that is selected and not created,
    // gets its attributes found.
    if (s[0].text == "createNode" || s[0].text == "connectAttr" || s[0].text == "select") {
      const std::vector<std::string> words = Words(s);
      // A node named as the parent in a createNode counts as well, so the attributes of a child
      // can follow those of the node itself. AttrOfNode returns the first match and so prefers the
      // earlier block.
      inside = s[0].text != "connectAttr" && std::find(words.begin(), words.end(), node) != words.end();
      continue;
    }
    if (inside && s[0].text == "setAttr") attrs.push_back(s);
  }
  return attrs;
}

std::vector<std::string> AttrOfNode(const MayaScene& scene, const std::string& node, const std::string& attr) {
  for (const MayaStatement& s : AttrsOfNode(scene, node)) {
    for (const MayaToken& t : s) {
      if (t.quoted && t.text == attr) return AttrValues(s);
    }
  }
  // This records a failure but does not stop the test, and the empty result would be indexed out
  // of range. Callers that index the values therefore check the size first.
  ADD_FAILURE() << node << " has no " << attr;
  return {};
}

// The file is read even when the export returns false, because an export without frames still
// leaves its header statements behind. The text is taken before the scratch directory goes out of
// scope.
std::string ExportMaya(const CameraMotion& model, int32_t flags, double scale, bool expect = true) {
  tirn::test::ScratchDir dir;
  bool written = false;
  tirn::test::CaptureStdout([&] { written = model.ExportMayaAscii(dir.File("s.ma"), flags, scale); });
  EXPECT_EQ(written, expect);
  return ReadFileBytes(dir.File("s.ma"));
}

TEST(MayaScene, FixtureResolutionCameraCurvesAndLocators) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  // Bit 1 of the flags asks for the camera animation and bit 2 for the points, so 3 asks for both.
  // The scale of 2 doubles the centres and points.
  const MayaScene scene = TokenizeMaya(ExportMaya(*model, 3, 2.0));
  ASSERT_GE(scene.comments.size(), 4u);
  EXPECT_EQ(scene.comments[0], "Maya ASCII 4.0 scene file");
  EXPECT_EQ(scene.comments[4], " The image sequence file name was C:\\shots\\plate0000.png");
  EXPECT_EQ(AttrOfNode(scene, "defaultResolution", ".dar"), std::vector<std::string>{"1.33333"});
  // The aperture is in inches and has the picture's shape: 1.1811 is 30 mm and 1.1811 * 480 / 640
  // = 0.885825.
  EXPECT_EQ(AttrOfNode(scene, "Camera_1_Shape1", ".cap"), (std::vector<std::string>{"1.1811", "0.885825"}));
  EXPECT_EQ(AttrOfNode(scene, "Camera_1_ImagePlane1", ".imn"),
            std::vector<std::string>{"C:/shots/plate0000.png"});
  // The points lie at depth 10, so 20 after scaling, and the plate stands 1.2 times as far away:
  // 24.
  EXPECT_EQ(AttrOfNode(scene, "Camera_1_ImagePlane1", ".d"), std::vector<std::string>{"24"});
  EXPECT_EQ(AttrOfNode(scene, "front", ".t"), (std::vector<std::string>{"0", "0", "1.7453"}));

  const std::vector<MayaStatement> tx = AttrsOfNode(scene, "Camera_1_1_translateX");
  ASSERT_EQ(tx.size(), 1u);
  // The keys are pairs of time and value. The centre of frame 3 is at x = 0.3, which the scale
  // makes 0.6; the half turn about X leaves this coordinate alone.
  EXPECT_EQ(Words(tx[0]), (std::vector<std::string>{"setAttr", "-s", "5", ".ktv[0:4]", "0", "0", "1",
                                                     "0.2", "2", "0.4", "3", "0.6", "4", "0.8"}));
  const std::vector<std::string> focal = AttrOfNode(scene, "Camera_1_1_focalLength", ".ktv[0:4]");
  ASSERT_EQ(focal.size(), 10u);
  // The focal length is in millimetres on the 30 mm wide film: 1000 * 30 / 640 = 46.875. Odd
  // positions hold the values, even ones the times.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(focal[2 * i + 1], "46.875");
  EXPECT_EQ(AttrOfNode(scene, "Camera_1_ImagePlane1_frameExtension", ".ktv[0:1]"),
            (std::vector<std::string>{"0", "0", "5", "5"}));
  EXPECT_EQ(AttrOfNode(scene, "animationScriptNode", ".a"),
            std::vector<std::string>{
                "playbackOptions -min 0 -max 4 -animationStartTime 0 -animationEndTime 4;"});

  EXPECT_EQ(Find(scene, "connectAttr").size(), 9u);
  EXPECT_EQ(Find(scene, "connectAttr", {"Camera_1_ImagePlane1.msg", "Camera_1_Shape1.ip", "-na"}).size(), 1u);
  for (int j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    const std::string name = "auto_" + std::to_string(j);
    EXPECT_EQ(Find(scene, "createNode", {"transform", name, "reference_points"}).size(), 1u);
    EXPECT_EQ(Find(scene, "createNode", {"locator", name + "_Shape", name}).size(), 1u);
    EXPECT_EQ(AttrOfNode(scene, name, ".s"), (std::vector<std::string>{"0.05", "0.05", "0.05"}));
    const std::vector<std::string> t = AttrOfNode(scene, name, ".t");
    ASSERT_EQ(t.size(), 3u);
    // The points can be compared exactly because all their scaled coordinates are whole numbers.
    // For j = 5 the fixture's (-0.5, 0.5, 10) becomes (-1, 1, 20) and, after the half turn, (-1,
    // -1, -20).
    EXPECT_EQ(std::stod(t[0]), 2.0 * (j % 4) - 3.0);
    EXPECT_EQ(std::stod(t[1]), -(2.0 * (j / 4) - 1.0));  // half a turn about X
    EXPECT_EQ(std::stod(t[2]), -20.0);
  }
  // The ninth track has status 3 and is left out although it is selected.
  EXPECT_TRUE(Find(scene, "createNode", {"auto_8"}).empty());
  EXPECT_TRUE(scene.tail.empty() || scene.tail == "\n") << scene.tail;
}

TEST(MayaScene, FixtureMatchesTheReferenceSceneButForTheDate) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  std::string text = ExportMaya(*model, 3, 2.0);
  const std::string date_line = "// Creation date : ";
  const size_t date = text.find(date_line);
  ASSERT_NE(date, std::string::npos);
  const size_t date_end = text.find('\n', date);
  // The C library's date form: "Wed Jan 02 02:03:55 1980".
  const std::string when = text.substr(date + date_line.size(), date_end - date - date_line.size());
  EXPECT_EQ(when.size(), 24u) << when;
  // The date is the one part that changes between runs, so it is replaced by a fixed word before
  // the whole text is compared byte for byte.
  text.replace(date + date_line.size(), date_end - date - date_line.size(), "DATE");
  // Without the environment variable the path is relative, so the test then has to run from the
  // directory that holds tests/data.
  const char* data = std::getenv("TIRN_TEST_DATA");
  const std::string golden = std::string(data ? data : "tests/data") + "/export/fixture_scale2.ma";
  EXPECT_EQ(text, ReadFileBytes(golden));
}

TEST(MayaScene, FlagsPointsAndEmptyProjects) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  // With no flags the camera and its image plane are still written, but no curves, connections,
  // script or locators.
  const MayaScene nothing = TokenizeMaya(ExportMaya(*model, 0, 1.0));
  EXPECT_TRUE(Find(nothing, "connectAttr").empty());
  EXPECT_TRUE(Find(nothing, "createNode", {"script"}).empty());
  EXPECT_TRUE(Find(nothing, "createNode", {"locator"}).empty());
  EXPECT_EQ(Find(nothing, "createNode", {"imagePlane"}).size(), 1u);

  const MayaScene points_only = TokenizeMaya(ExportMaya(*model, 2, 1.0));
  EXPECT_TRUE(Find(points_only, "createNode", {"animCurveTL"}).empty());
  EXPECT_EQ(Find(points_only, "createNode", {"locator"}).size(), 8u);

  // Locators are numbered by position in the selected list.
  HeapModel gaps;
  gaps->CreateFrames(1);
  gaps->GetFrame(0)->width = 640;
  gaps->GetFrame(0)->height = 480;
  tirn::test::MarkFrameSolved(*gaps->GetFrame(0));
  // The statuses 2, -1 and 1 leave the middle track without a locator, and the names keep the gap:
  // auto_0 and auto_2. The last point lies behind the camera and is written all the same.
  tirn::test::AddExportTrack(*gaps, {0, 0, 4}, 2);
  tirn::test::AddExportTrack(*gaps, {0, 0, 5}, -1);
  tirn::test::AddExportTrack(*gaps, {0, 0, -5}, 1);
  const MayaScene numbered = TokenizeMaya(ExportMaya(*gaps, 2, 1.0));
  EXPECT_EQ(Find(numbered, "createNode", {"locator"}).size(), 2u);
  EXPECT_EQ(Find(numbered, "createNode", {"auto_0_Shape"}).size(), 1u);
  EXPECT_EQ(Find(numbered, "createNode", {"auto_2_Shape"}).size(), 1u);
  // 6 is 1.2 * 5; a depth of 4 would have given 4.8.
  EXPECT_EQ(AttrOfNode(numbered, "Camera_1_ImagePlane1", ".d"), std::vector<std::string>{"6"});

  // No point at all: the depth stand-in, written with six significant digits.
  for (MatchSet* track : gaps->linker->selected_tracks) track->status = 3;
  const MayaScene no_points = TokenizeMaya(ExportMaya(*gaps, 3, 1.0));
  EXPECT_EQ(AttrOfNode(no_points, "Camera_1_ImagePlane1", ".d"), std::vector<std::string>{"-1.2e+06"});
  EXPECT_TRUE(Find(no_points, "createNode", {"locator"}).empty());

  // No frame 0: the header statements only, and false.
  HeapModel empty;
  // The last argument says that the export is expected to return false here.
  const std::string text = ExportMaya(*empty, 3, 1.0, false);
  EXPECT_TRUE(text.ends_with("select -ne defaultResolution;\n")) << text;
  const MayaScene header = TokenizeMaya(text);
  EXPECT_EQ(Words(header.statements.front()), (std::vector<std::string>{"requires", "maya", "4.0"}));
  EXPECT_EQ(header.statements.size(), 3u);
}

// Maya writes the frame extension into the number of the plate's file name: at every key time
// the plate must show the picture that the camera key of that time was solved from.
TEST(MayaScene, ThePlateShowsThePictureOfEachCameraKeyWhereverTheSequenceStarts) {
  struct Row {
    const char* pattern;
    int32_t first;
    int32_t step;
    int frames;
  };
  // The picture numbers wanted are the number in the pattern plus first plus i * step. The third
  // row starts at 4 + 3 = 7 and goes on with 9, 11 and 13.
  const Row rows[] = {{"/shots/frame0010.png", 0, 1, 5},   // imported from picture 10
                      {"/shots/frame0000.png", 10, 1, 5},  // picture 0 plus a start of 10
                      {"/shots/frame0004.png", 3, 2, 4},   // every other picture from 7
                      {"/shots/frame0000.png", 0, 1, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + std::string(" first ") + std::to_string(row.first) + " step " +
                 std::to_string(row.step));
    HeapModel model;
    ImageSequenceSettings sequence;
    sequence.pattern = row.pattern;
    sequence.first = row.first;
    // The last number is inclusive: in the third row 3 + 3 * 2 = 9, so 3, 5, 7 and 9 make four
    // frames.
    sequence.last = row.first + (row.frames - 1) * row.step;
    sequence.step = row.step;
    tirn::test::CaptureStdout([&] { model->SetupImageSequence(sequence); });
    ASSERT_EQ(model->GetFrameCount(), row.frames);
    // The sizes are set by hand, since the aperture and the focal length are worked out from them.
    for (VideoFrame* frame : model->frames) {
      frame->width = 640;
      frame->height = 480;
    }
    tirn::test::MarkFrameSolved(*model->frames.back());
    const MayaScene scene = TokenizeMaya(ExportMaya(*model, 1, 1.0));
    const std::vector<std::string> keys =
        AttrOfNode(scene, "Camera_1_ImagePlane1_frameExtension", ".ktv[0:1]");
    ASSERT_EQ(keys.size(), 4u);
    const double t0 = std::stod(keys[0]), v0 = std::stod(keys[1]);
    const double t1 = std::stod(keys[2]), v1 = std::stod(keys[3]);
    // The two keys need not lie on the first and last frame, so the line between them is worked
    // out and tested at each frame. In the third row it has to run as 7 + 2t, which gives picture
    // 11 at time 2.
    for (int i = 0; i < row.frames; ++i) {
      // The straight line through the two keys at the key time of frame i ...
      const double plate = v0 + (v1 - v0) * (i - t0) / (t1 - t0);
      // ... names the picture of frame i.
      EXPECT_DOUBLE_EQ(plate, static_cast<double>(FileNameFrameNumber(model->GetFrame(i)->image_file_name)))
          << "frame " << i;
    }
    // The comment in the scene has to agree with the curve: for the third row it says that frame 3
    // is file 13.
    const std::string last_comment = " frame " + std::to_string(row.frames - 1) +
                                     " is image sequence file " +
                                     std::to_string(FileNameFrameNumber(model->frames.back()->image_file_name));
    EXPECT_NE(std::find(scene.comments.begin(), scene.comments.end(), last_comment), scene.comments.end())
        << last_comment;
  }
}

TEST(MayaScene, TheHeaderNamesTheProgramsVersion) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  const MayaScene scene = TokenizeMaya(ExportMaya(*model, 0, 1.0));
  ASSERT_GE(scene.comments.size(), 3u);
  // The text is built from the program's own version, so the test needs no change when that moves
  // on.
  EXPECT_EQ(scene.comments[2], std::string(" TIRN Version: ") + tirn::ProgramVersion());
}

TEST(MayaScene, AnglesRebuildTheTurnedCameraIncludingGimbalLock) {
  HeapModel model;
  tirn::test::BuildKitExportModel(*model, "orbit", 3);
  std::vector<Eigen::Matrix3d> rotations;
  // The kit's rotations are copied before CreateFrames is called again for the longer list, which
  // has three added cases.
  for (const VideoFrame* frame : model->frames) rotations.push_back(frame->GetInverseRotation());
  rotations.push_back(tirn::RotationFromEulerZYX(0.3, -M_PI / 2, 0.2));  // R20 = 1
  rotations.push_back(tirn::RotationFromEulerZYX(-0.7, M_PI / 2, 1.1));  // R20 = -1
  rotations.push_back(tirn::RotationFromEulerZYX(2.5, 0.4, -3.0));
  model->CreateFrames(static_cast<int32_t>(rotations.size()));
  for (size_t i = 0; i < rotations.size(); ++i) {
    VideoFrame& frame = *model->GetFrame(static_cast<int32_t>(i));
    frame.width = 640;
    frame.height = 480;
    tirn::test::SetExportCamera(frame, rotations[i], {1, 2, 3});
  }
  const MayaScene scene = TokenizeMaya(ExportMaya(*model, 1, 1.0));
  // Three kit frames and three added ones give six keys, so the attribute is named .ktv[0:5].
  const std::string last = ".ktv[0:" + std::to_string(rotations.size() - 1) + "]";
  const std::vector<std::string> rx = AttrOfNode(scene, "Camera_1_1_rotateX", last);
  const std::vector<std::string> ry = AttrOfNode(scene, "Camera_1_1_rotateY", last);
  const std::vector<std::string> rz = AttrOfNode(scene, "Camera_1_1_rotateZ", last);
  ASSERT_EQ(rx.size(), 2 * rotations.size());
  // Half a turn about X, which negates Y and Z and is its own inverse. On the left of a rotation
  // it turns the world, on the right the camera's own axes.
  const Eigen::Matrix3d flip = Eigen::Vector3d(1, -1, -1).asDiagonal();
  for (size_t i = 0; i < rotations.size(); ++i) {
    SCOPED_TRACE(i);
    // Maya's order xyz: R = Rz Ry Rx of the written angles, six significant digits each.
    const Eigen::Matrix3d rebuilt =
        tirn::RotationFromEulerZYX(std::stod(rx[2 * i + 1]), std::stod(ry[2 * i + 1]), std::stod(rz[2 * i + 1]));
    // Matrices are compared, not angles: at gimbal lock many pairs of X and Z angles describe the
    // same rotation, and the writer may choose another than the one used above. The tolerance
    // leaves room for angles rounded to six digits.
    EXPECT_LT((rebuilt - flip * rotations[i] * flip).cwiseAbs().maxCoeff(), 1e-5);
  }
}

// A process whose C++ locale writes a decimal comma, as a user's locale may.
struct CommaDecimalPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(MayaScene, NumbersKeepTheDecimalPointWhateverTheGlobalLocale) {
  HeapModel model;
  tirn::test::BuildExportFixture(*model);
  // The new locale owns the facet and deletes it, so there is no delete here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
  // A stream takes the global locale when it is constructed, so the probe has to be made after the
  // change to show that the comma is in force.
  std::ostringstream probe;
  probe << 0.5;
  const std::string text = ExportMaya(*model, 3, 2.0);
  // The locale is put back before the first assertion that can leave the test, so a failure does
  // not carry the comma into other tests.
  std::locale::global(previous);
  ASSERT_EQ(probe.str(), "0,5");  // the global locale did change
  EXPECT_NE(text.find("\tsetAttr \".dar\" 1.33333;"), std::string::npos);
  EXPECT_EQ(text.find("1,33333"), std::string::npos);
}

TEST(MayaAsciiFile, StatementSpacingAndAClosedStreamWritesNothing) {
  tirn::test::ScratchDir dir;
  MayaASCIIFile maya;
  EXPECT_FALSE(maya.WriteComment("before open"));
  ASSERT_TRUE(maya.Open(dir.File("w.ma")));
  // Empty arguments leave out their options, so only the angle unit appears in the statement.
  EXPECT_TRUE(maya.WriteCurrentUnit("", "radian", ""));
  EXPECT_TRUE(maya.WriteCreateNode("", true, "", "", true));
  // Every option is set at once to fix their order: size, keyable and lock go before the name, the
  // type after it, and each bracketed value gets a line of its own.
  MayaAttrOptions all;
  all.size = 2;
  all.type = "string";
  all.quoted = true;
  all.keyable = false;
  all.lock = true;
  all.parenthesised = true;
  EXPECT_TRUE(maya.WriteStringAttr(".a", {"x", "y"}, all));
  // The values cover the forms of six significant digits: exponents for very small and large
  // numbers, a whole number without a point, a negative zero that keeps its sign, and a rounded
  // third.
  EXPECT_TRUE(maya.WriteDoubleAttr(".n", {0.00001, 10000000, 28, -0.0, 1.0 / 3}));
  EXPECT_TRUE(maya.WriteConnectAttr("a.o", "b.i"));
  EXPECT_TRUE(maya.Close());
  EXPECT_FALSE(maya.WriteComment("after close"));
  const std::string text = ReadFileBytes(dir.File("w.ma"));
  // Open has already written a header, so the comparison starts at the first statement written by
  // the test itself.
  const size_t body = text.find("currentUnit");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(text.substr(body),
            "currentUnit -a radian;\n"
            "createNode script -s;\n"
            "\tsetAttr -s 2 -k off -lock true \".a\" -type \"string\" (\n\t\t\"x\") (\n\t\t\"y\");\n"
            "\tsetAttr \".n\" 1e-05 1e+07 28 -0 0.333333;\n"
            "connectAttr \"a.o\" \"b.i\";\n");

  MayaASCIIFile nowhere;
  // The directory does not exist, so Open fails and the object behaves as if it had never been
  // opened: writing and closing both return false.
  tirn::test::CaptureStdout([&] { EXPECT_FALSE(nowhere.Open(dir.File("missing/w.ma"))); });
  EXPECT_FALSE(nowhere.WriteSelect(true, "x"));
  EXPECT_FALSE(nowhere.Close());
}

}  // namespace
