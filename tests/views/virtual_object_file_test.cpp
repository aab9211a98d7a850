// Virtual objects and their files: the record layout byte for byte, paths with blanks, damaged
// files and unreadable models, and Wavefront models unitized with their normals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "views/virtual_object.h"
#include "views/virtual_object_scene.h"
#include "views/wavefront_model.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// The record reads line by line: object count, type (0 for a cube), half size, position, scale,
// three rotation rows, a triple of zeros, and the box as low and high per axis. The blanks before
// some line ends matter, because saved output is compared with this text byte for byte.
const char kOneCube[] =
    "1\n0\n0.5\n1 2 3 \n100\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n-0.6 0.6 -0.6 0.6 -0.6 0.6\n";

// A tetrahedron far from the origin and much larger than the unit cube.
const char kFarTetrahedron[] =
    "v 1000 2000 3000\nv 5000 2000 3000\nv 1000 4000 3000\nv 1000 2000 3500\n"
    "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// Byte equality pins both directions at once: a field read into the wrong place or printed in
// another format would change the saved text. Position and scale are also checked directly, since
// a reader and writer sharing the same mistake could still round-trip.
TEST(VirtualObjectFile, ACubeRecordReadsAndWritesBackByteForByte) {
  ScratchDir dir;
  WriteFileBytes(dir.File("in.vof"), kOneCube);
  VirtualObjectScene scene;
  const VirtualObjectFileResult result = scene.LoadObjects(dir.File("in.vof"));
  EXPECT_TRUE(result.opened);
  EXPECT_FALSE(result.malformed);
  ASSERT_EQ(scene.ObjectCount(), 1);
  const CVirtualObject& cube = *scene.objects[0];
  EXPECT_EQ(cube.position, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(cube.scale, 100.0);
  ASSERT_TRUE(scene.SaveObjects(dir.File("out.vof")));
  EXPECT_EQ(ReadFileBytes(dir.File("out.vof")), kOneCube);

  // Line ends written elsewhere read the same; values keep six significant digits.
  std::string crlf;
  // Both branches build a std::string so that the conditional has one type; each newline becomes a
  // carriage return and a newline, and other characters pass through.
  for (const char c : std::string(kOneCube)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteFileBytes(dir.File("crlf.vof"), crlf);
  VirtualObjectScene from_crlf;
  from_crlf.LoadObjects(dir.File("crlf.vof"));
  ASSERT_EQ(from_crlf.ObjectCount(), 1);
  // The three coordinates exercise rounding in different notations: 0.1234567 becomes 0.123457,
  // 1234567 becomes 1.23457e+06, and -2e-7 is printed as -2e-07.
  from_crlf.objects[0]->position = Eigen::Vector3d(0.1234567, 1234567.0, -2e-7);
  ASSERT_TRUE(from_crlf.SaveObjects(dir.File("digits.vof")));
  const std::string digits = "1\n0\n0.5\n0.123457 1.23457e+06 -2e-07 \n100\n";
  // The comparison stops after the scale line, so the rotation and box that follow play no part in
  // this check.
  EXPECT_EQ(ReadFileBytes(dir.File("digits.vof")).substr(0, digits.size()), digits);
}

// Two object types share one file here, so the test covers the type dispatch, the order of objects
// and the path line together. Saving what was loaded must give the first file again: values
// already rounded to six digits must not drift on a second pass.
TEST(VirtualObjectFile, CubeAndModelWithABlankInItsPathSurviveSaveLoadAndSave) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "my models");
  const std::string obj = dir.File("my models/far tetra.obj");
  WriteFileBytes(obj, kFarTetrahedron);

  VirtualObjectScene scene;
  auto* cube = new CVirtualCube();
  cube->position = Eigen::Vector3d(-1.5, 2.25, 1e6);
  cube->scale = 12.5;
  // A turn of 0.3 radians gives sines and cosines that six digits cannot hold exactly, which makes
  // the round trip a real test of rounding.
  cube->SetRotation(Eigen::Matrix3d(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())));
  scene.AddObject(cube);
  auto* model = new CWavefrontObject(obj);
  // The constructor has already tried to read the model, so a failure is caught here with its
  // reason, before the object enters the scene.
  ASSERT_TRUE(model->HasModel()) << model->LoadError();
  model->position = Eigen::Vector3d(4, 5, 6);
  scene.AddObject(model);
  ASSERT_TRUE(scene.SaveObjects(dir.File("first.vof")));
  const std::string first = ReadFileBytes(dir.File("first.vof"));
  // The path must fill a line of its own, unquoted. A reader that split on blanks would stop at
  // "my" in the folder name.
  EXPECT_NE(first.find("\n" + obj + "\n"), std::string::npos) << first;

  VirtualObjectScene loaded;
  const VirtualObjectFileResult result = loaded.LoadObjects(dir.File("first.vof"));
  EXPECT_FALSE(result.malformed);
  EXPECT_TRUE(result.unreadable_models.empty());
  ASSERT_EQ(loaded.ObjectCount(), 2);
  // The scene holds base pointers, so the cast also proves that the second record came back as the
  // right type and in its original place.
  const auto* loaded_model = dynamic_cast<const CWavefrontObject*>(loaded.objects[1]);
  ASSERT_NE(loaded_model, nullptr);
  EXPECT_EQ(loaded_model->path, obj);
  EXPECT_TRUE(loaded_model->HasModel());
  // The tolerance is needed because the file holds rounded entries. The raw pointer to the first
  // cube is still read here, so the first scene has to outlive this line.
  EXPECT_TRUE(loaded.objects[0]->Rotation().isApprox(cube->Rotation(), 1e-6));
  ASSERT_TRUE(loaded.SaveObjects(dir.File("second.vof")));
  EXPECT_EQ(ReadFileBytes(dir.File("second.vof")), first);

  // Loading does not clear the scene: two objects are present and the file adds two more, giving
  // four.
  loaded.LoadObjects(dir.File("first.vof"));
  EXPECT_EQ(loaded.ObjectCount(), 4) << "a second load appends";
}

// Damage is reported through the malformed flag while opened stays true, so a caller can tell a
// broken file from one that could not be opened. What was read before the damage stays in the
// scene.
TEST(VirtualObjectFile, DamagedFilesKeepTheObjectsBeforeTheFaultAndSaySo) {
  struct Row {
    const char* name;
    std::string text;
    int objects;
  };
  const std::string cube_record = std::string(kOneCube).substr(2);  // without the count line
  // The expected counts differ by kind of damage. The unknown type 7 adds no object and ends the
  // reading, leaving 1 although a whole cube record follows it. The record that breaks off inside
  // its position still counts as an object, giving 2. A count that is negative, unparsable or
  // absent gives 0.
  const Row rows[] = {
      {"unknown type after a cube", "3\n" + cube_record + "7\n" + cube_record, 1},
      {"record cut short", "2\n" + cube_record + "0\n0.5\n1 2 ", 2},
      {"fewer objects than counted", "5\n" + cube_record, 1},
      {"count not a number", "x\n" + cube_record, 0},
      {"negative count", "-1\n", 0},
      {"empty file", "", 0},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir.File("damaged.vof"), row.text);
    VirtualObjectScene scene;
    const VirtualObjectFileResult result = scene.LoadObjects(dir.File("damaged.vof"));
    EXPECT_TRUE(result.opened);
    EXPECT_TRUE(result.malformed);
    EXPECT_EQ(scene.ObjectCount(), row.objects);
    // The guard keeps the rows that expect no object from indexing an empty list.
    if (row.objects > 0) EXPECT_EQ(scene.objects[0]->position, Eigen::Vector3d(1, 2, 3));
  }
  VirtualObjectScene scene;
  EXPECT_FALSE(scene.LoadObjects(dir.File("missing.vof")).opened);
  // Saving reports failure when the parent folder does not exist.
  EXPECT_FALSE(scene.SaveObjects(dir.File("no/such/folder/out.vof")));
}

// An unreadable model is a problem of the model file, not of the object file, so the result lists
// it but is not malformed. The rest of its record must still be consumed, or the next record would
// start in the wrong place.
TEST(VirtualObjectFile, AnObjectWhoseModelCannotBeReadIsLeftOutAndTheFileStaysInStep) {
  ScratchDir dir;
  // This file exists and opens but has no vertex, so it fails at a later stage than the missing
  // one.
  WriteFileBytes(dir.File("empty.obj"), "# no vertices\n");
  const std::string cube_record = std::string(kOneCube).substr(2);
  const std::string model_record =
      "1\n%s\n9 9 9 \n1\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n-1 1 -1 1 -1 1\n";
  // The count of 4 covers the two cubes and the two models between them, including those that will
  // be left out.
  std::string text = "4\n" + cube_record;
  for (const std::string& obj : {dir.File("missing model.obj"), dir.File("empty.obj")}) {
    std::string record = model_record;
    // The two characters of the placeholder are replaced as plain text, not through a format
    // function, so a percent sign in the folder path would do no harm.
    record.replace(record.find("%s"), 2, obj);
    text += record;
  }
  // The last cube differs from the first in every value checked below. As in the first record, its
  // box reaches 0.1 beyond the half size: 0.25 gives 0.35.
  text += "0\n0.25\n7 8 9 \n50\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n-0.35 0.35 -0.35 0.35 -0.35 0.35\n";
  WriteFileBytes(dir.File("models.vof"), text);

  VirtualObjectScene scene;
  const VirtualObjectFileResult result = scene.LoadObjects(dir.File("models.vof"));
  EXPECT_FALSE(result.malformed);
  ASSERT_EQ(result.unreadable_models.size(), 2u);
  EXPECT_NE(result.unreadable_models[0].find("missing model.obj"), std::string::npos);
  EXPECT_NE(result.unreadable_models[1].find("no vertex"), std::string::npos);
  ASSERT_EQ(scene.ObjectCount(), 2);
  // Finding 7 8 9 here, not the 9 9 9 of the skipped records, shows that both were read through to
  // their last line.
  EXPECT_EQ(scene.objects[1]->position, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(scene.objects[1]->scale, 50.0);
}

// After unitizing, the longest side runs from -1 to 1, and the box adds 0.1 at each end, so its
// largest side is 2.2 whatever the model's original size. A box or pivot taken from the raw
// vertices would fail the far and the tiny rows.
TEST(WavefrontObject, ModelsOfAnySizeAreUnitizedBeforeThePivotAndBoxAreTaken) {
  struct Row {
    const char* name;
    const char* obj;
  };
  const Row rows[] = {
      {"far and large", kFarTetrahedron},
      {"tiny", "v 0.001 0.001 0.001\nv 0.002 0.001 0.001\nv 0.001 0.003 0.001\nf 1 2 3\n"},
      {"flat quad", "v -7 0 -7\nv 7 0 -7\nv 7 0 7\nv -7 0 7\nf 1 2 3 4\n"},
      {"one point, no face", "v 5 5 5\n"},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir.File("model.obj"), row.obj);
    CWavefrontObject object(dir.File("model.obj"));
    ASSERT_TRUE(object.HasModel()) << object.LoadError();
    EXPECT_TRUE((object.pivot.array().abs() <= 1.1).all()) << object.pivot.transpose();
    double largest = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_GE(object.box[2 * axis], -1.1 - 1e-6);
      EXPECT_LE(object.box[2 * axis + 1], 1.1 + 1e-6);
      largest = std::max(largest, object.box[2 * axis + 1] - object.box[2 * axis]);
    }
    // A single point has no extent to scale, so its largest side is not checked. The name is
    // turned into a std::string because comparing two character pointers would compare addresses.
    if (std::string(row.name) != "one point, no face") EXPECT_NEAR(largest, 2.2, 1e-5);
  }
  // The tetrahedron's mean vertex, unitized: its bounding box is 4000 wide.
  WriteFileBytes(dir.File("model.obj"), kFarTetrahedron);
  // The box centre is (3000, 3000, 3250) and the scale 2 / 4000. The mean vertex (2000, 2500,
  // 3125) lies (-1000, -500, -125) from the centre, which scales to (-0.5, -0.25, -0.0625).
  const CWavefrontObject tetra(dir.File("model.obj"));
  EXPECT_TRUE(tetra.pivot.isApprox(Eigen::Vector3d(-0.5, -0.25, -0.0625), 1e-6)) << tetra.pivot.transpose();
}

TEST(WavefrontObject, UnreadableModelsAreRefusedWithAReason) {
  struct Row {
    const char* name;
    const char* obj;  // null: no file
    const char* reason;
  };
  // The second row has a face as well as no vertices, and the missing vertices are what must be
  // reported. In the third, the face asks for vertex 9 of 3.
  const Row rows[] = {
      {"missing file", nullptr, "cannot open"},
      {"no vertex", "# nothing\nf 1 2 3\n", "no vertex"},
      {"face past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "does not exist"},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Naming the file after its row gives each row its own path, so the missing file cannot be
    // satisfied by one that another row wrote.
    const std::string path = dir.File(std::string(row.name) + ".obj");
    if (row.obj) WriteFileBytes(path, row.obj);
    CWavefrontObject object(path);
    EXPECT_FALSE(object.HasModel());
    EXPECT_NE(object.LoadError().find(row.reason), std::string::npos) << object.LoadError();
    // A refused model leaves the pivot at zero instead of a value from a half-read file.
    EXPECT_EQ(object.pivot, Eigen::Vector3d::Zero());
  }
}

// These records are complete and well formed in layout, but their values cannot place an object.
// Each is put between two good cubes to show that the first survives and that reading stops at the
// bad one.
TEST(VirtualObjectFile, ValuesThatPlaceNoObjectAreRefusedAndTheObjectsBeforeThemKept) {
  const std::string good = std::string(kOneCube).substr(2);  // without the count line
  // The cube record with one line replaced: 1 half size, 2 position, 3 scale, 4-6 rotation rows.
  auto cube_with = [&good](int line, const std::string& text) {
    // Lines count from 0, where 0 is the type line. Since getline drops the newline, it is put
    // back when the record is joined, so the other lines stay byte-identical.
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines[static_cast<size_t>(line)] = text;
    std::string record;
    for (const std::string& l : lines) record += l + "\n";
    return record;
  };
  // 1e308 and 1e31 are finite doubles, so a test for infinity alone would let them pass. The
  // mirrored rotation has unit rows at right angles and differs from a true rotation just by its
  // determinant of -1, so checking orthogonality is not enough.
  const struct {
    const char* name;
    std::string record;
    const char* problem;
  } rows[] = {
      {"scale 0", cube_with(3, "0"), "the scale 0 is not above 0"},
      {"scale -100", cube_with(3, "-100"), "the scale -100"},
      {"scale 1e308", cube_with(3, "1e308"), "the scale holds 1e+308"},
      {"half size 0", cube_with(1, "0"), "the half size 0"},
      {"half size -0.5", cube_with(1, "-0.5"), "the half size -0.5"},
      {"position 1e31", cube_with(2, "1e31 0 0 "), "the position holds 1e+31"},
      {"rotation scaled by 2", cube_with(4, "2 0 0 "), "not a rotation"},
      {"rotation sheared", cube_with(5, "0.5 1 0 "), "not a rotation"},
      {"rotation mirrored", cube_with(6, "0 0 -1 "), "not a rotation"},
      {"position not a number", cube_with(2, "nan 0 0 "), "a value is not a number"},
  };
  ScratchDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir.File("bad.vof"), "3\n" + good + row.record + good);
    VirtualObjectScene scene;
    const VirtualObjectFileResult result = scene.LoadObjects(dir.File("bad.vof"));
    EXPECT_TRUE(result.opened);
    EXPECT_TRUE(result.malformed);
    // One object, not two: the good cube after the bad record is not loaded either.
    ASSERT_EQ(scene.ObjectCount(), 1);
    EXPECT_EQ(scene.objects[0]->position, Eigen::Vector3d(1, 2, 3));
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // Objects are numbered from 1, which makes the middle record object 2.
    EXPECT_EQ(result.problem.rfind("object 2: ", 0), 0u) << result.problem;
    EXPECT_NE(result.problem.find(row.problem), std::string::npos) << result.problem;
  }
  // A rotation written with six digits reads back as one.
  VirtualObjectScene turned;
  auto* cube = new CVirtualCube();
  // A tilted axis makes all nine entries inexact once rounded, so the rotation check has to
  // tolerate errors of that size or it would refuse the program's own files.
  cube->SetRotation(Eigen::AngleAxisd(1.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix());
  turned.AddObject(cube);
  ASSERT_TRUE(turned.SaveObjects(dir.File("turned.vof")));
  VirtualObjectScene back;
  const VirtualObjectFileResult result = back.LoadObjects(dir.File("turned.vof"));
  EXPECT_FALSE(result.malformed) << result.problem;
  EXPECT_EQ(back.ObjectCount(), 1);
}

// Each read runs in a child with a time limit: a reader that opens a pipe never returns.
TEST(VirtualObjectFile, PipesAndDevicesAreRefusedAtOnce) {
  ScratchDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, and this test never
  // provides one.
  ASSERT_EQ(mkfifo(dir.File("pipe.vof").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe.obj").c_str(), 0600), 0);
  const std::string model_record = "\n9 9 9 \n1\n1 0 0 \n0 1 0 \n0 0 1 \n0 0 0 \n-1 1 -1 1 -1 1\n";
  // This device delivers zero bytes without end, so a reader waiting for the end of the file would
  // not finish. The path's line is ended by the newline that starts the shared record tail.
  WriteFileBytes(dir.File("zero.vof"), "1\n1\n/dev/zero" + model_record);
  WriteFileBytes(dir.File("piped.vof"), "1\n1\n" + dir.File("pipe.obj") + model_record);
  const struct {
    const char* name;
    std::function<bool()> read;  // true when refused as it must be
  } rows[] = {
      {"a pipe as the object file",
       [&] {
         VirtualObjectScene scene;
         const VirtualObjectFileResult result = scene.LoadObjects(dir.File("pipe.vof"));
         return !result.opened && result.problem.find("pipe") != std::string::npos;
       }},
      {"a device as the model",
       [&] {
         VirtualObjectScene scene;
         const VirtualObjectFileResult result = scene.LoadObjects(dir.File("zero.vof"));
         // The object file itself is regular here; the refusal has to come from the model it
         // names, which is then listed and left out.
         return scene.ObjectCount() == 0 && result.unreadable_models.size() == 1 &&
                result.unreadable_models[0].find("device") != std::string::npos;
       }},
      {"a pipe as the model",
       [&] {
         VirtualObjectScene scene;
         return scene.LoadObjects(dir.File("piped.vof")).unreadable_models.size() == 1 && scene.ObjectCount() == 0;
       }},
      {"a pipe imported as a model",
       [&] {
         CWavefrontObject object(dir.File("pipe.obj"));
         return !object.HasModel() && object.LoadError().find("pipe") != std::string::npos;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The parent sees the child's exit code, so each row returns a bool that is mapped to 0 for a
    // proper refusal and 1 otherwise. A hang shows up as a timeout after 10 seconds instead of
    // stalling the whole run.
    const tirn::test::ChildResult result = tirn::test::RunInChild([&] { return row.read() ? 0 : 1; }, 10.0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(WavefrontObject, VerticesThatAreNoNumbersAreRefusedNamingTheLine) {
  const struct {
    const char* name;
    const char* vertex;
  } rows[] = {
      {"nan", "v nan 0 0"},
      {"infinity", "v 1 -inf 0"},
      {"beyond a double", "v 1e999 0 0"},
      {"beyond single precision", "v 0 0 1e300"},
      {"not a number", "v 1,5 0 0"},
      {"two coordinates", "v 1 2"},
  };
  ScratchDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir.File("model.obj"), std::string("v 0 0 0\n") + row.vertex + "\nv 0 1 0\nf 1 2 3\n");
    CWavefrontObject object(dir.File("model.obj"));
    EXPECT_FALSE(object.HasModel());
    EXPECT_EQ(object.LoadError().rfind("line 2: ", 0), 0u) << object.LoadError();
  }
  // Colours after the coordinates and comments are no damage.
  WriteFileBytes(dir.File("model.obj"), "v 0 0 0 1 0.5 0.25\nv 1 0 0 # corner\nv 0 1 0\nf 1 2 3\n");
  EXPECT_TRUE(CWavefrontObject(dir.File("model.obj")).HasModel());
}

// The crease limit is passed as 90 degrees, so the 30 degree fold must be averaged and the 120
// degree fold must keep separate normals on each side of the shared edge.
TEST(WavefrontModel, VertexNormalsSmoothOnlyWithinTheCreaseAngle) {
  // Two roofs of two triangles sharing the edge (0,0,0)-(0,1,0): one bent by 30 degrees, one by
  // 120 degrees (its facet normals 120 degrees apart, beyond the crease).
  struct Row {
    double fold_deg;
    bool smoothed;
  };
  for (const Row& row : {Row{30.0, true}, Row{120.0, false}}) {
    SCOPED_TRACE(row.fold_deg);
    const double a = row.fold_deg * M_PI / 180.0;
    tirn::WavefrontModel model;
    // Vertices 0 and 1 form the shared edge, and vertex 3 swings around it by the fold angle. The
    // facet normals come out as (0, 0, -1) and (sin a, 0, -cos a), whose dot product is cos a, so
    // they are exactly the fold angle apart.
    model.vertices = {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0},
                      {static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a))}};
    // The two triangles run along the shared edge in opposite directions, which keeps their
    // normals on the same side of the surface; at a fold of 0 they would coincide.
    model.triangles = {{0, 2, 1}, {0, 1, 3}};
    tirn::ComputeFacetNormals(model);
    tirn::ComputeVertexNormals(model, 90.0);
    // The indices are triangle, then corner. Corner 0 is vertex 0 in both triangles, while corner
    // 1 of the first is vertex 2, which the second does not use.
    const Eigen::Vector3f shared = model.corner_normals[0][0];
    EXPECT_NEAR(shared.norm(), 1.0f, 1e-6f);
    // Both triangles have area 0.5 and a right angle at vertex 0, so weighting by area or by angle
    // would give this same mean.
    const Eigen::Vector3f mean = (model.facet_normals[0] + model.facet_normals[1]).normalized();
    if (row.smoothed) {
      EXPECT_TRUE(shared.isApprox(mean, 1e-5f)) << shared.transpose();
      EXPECT_TRUE(model.corner_normals[1][0].isApprox(mean, 1e-5f));
    } else {
      EXPECT_TRUE(shared.isApprox(model.facet_normals[0], 1e-5f)) << shared.transpose();
    }
    // A corner no other triangle shares keeps its facet normal.
    EXPECT_TRUE(model.corner_normals[0][1].isApprox(model.facet_normals[0], 1e-5f));
  }
}

// The scale is left at its initial value, so the test also fixes the default of 100.
TEST(VirtualCube, ANewCubeAtScale100SpansHundredUnitsAndItsBox120) {
  CVirtualCube cube;
  cube.position = Eigen::Vector3d(10, 20, 30);
  const Eigen::Matrix4d m = cube.GetModelMatrix();
  // The explicit return type copies the result into a vector; without it the lambda would return
  // an expression that refers to a temporary already gone. The pivot is subtracted first because
  // the matrix expects coordinates relative to it.
  auto shown = [&](double x, double y, double z) -> Eigen::Vector3d {
    return (m * Eigen::Vector4d(x - cube.pivot.x(), y - cube.pivot.y(), z - cube.pivot.z(), 1)).head<3>();
  };
  const double h = cube.half_size;
  // Taking the difference of opposite corners cancels the translation. With a half size of 0.5 the
  // side is 1, times 100; the box below spans 1.2, which gives 120.
  EXPECT_TRUE((shown(h, h, h) - shown(-h, -h, -h)).isApprox(Eigen::Vector3d(100, 100, 100)));
  EXPECT_TRUE((shown(cube.box[1], cube.box[3], cube.box[5]) - shown(cube.box[0], cube.box[2], cube.box[4]))
                  .isApprox(Eigen::Vector3d(120, 120, 120)));
  EXPECT_TRUE(shown(0, 0, 0).isApprox(cube.position));
}

}  // namespace
