// Start-up order of the process-wide objects and their release at exit.
#include "model/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/numeric_helpers.h"
#include "model/batch_tracking.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "support/scratch_dir.h"

namespace {

using tirn::StartupStep;

TEST(Startup, StepsRunInRowOrderAndReleaseInReverse) {
  std::vector<std::string> log;
  auto step = [&log](int row, const std::string& name, bool has_destroy = true) {
    // The name is captured by value because the stored functions run after this helper has
    // returned; the log outlives them and is captured by reference.
    StartupStep s{row, name, [&log, name] { log.push_back("+" + name); }, nullptr};
    if (has_destroy) s.destroy = [&log, name] { log.push_back("-" + name); };
    return s;
  };
  {
    // The rows arrive as 18, 6, 7, 18, 1 and run as 1, 6, 7, 18, 18. The two steps of row 18 keep
    // the order in which they were listed.
    tirn::ProcessGlobals globals({step(18, "app"), step(6, "model", false), step(7, "params"),
                                  step(18, "app-bars"), step(1, "animation")});
    EXPECT_EQ(log, (std::vector<std::string>{"+animation", "+model", "+params", "+app", "+app-bars"}));
  }
  // "model" has no release function, so the reverse pass skips it and goes from "params" to
  // "animation".
  EXPECT_EQ(log, (std::vector<std::string>{"+animation", "+model", "+params", "+app", "+app-bars",
                                           "-app-bars", "-app", "-params", "-animation"}));
}

TEST(Startup, FailedCreationReleasesWhatExists) {
  std::vector<std::string> log;
  auto fails = [] { throw std::runtime_error("no memory"); };
  // The exception leaves the constructor after "a" was created. "a" is released on the way out,
  // but the release of "b" does not run because its creation never finished.
  EXPECT_THROW(tirn::ProcessGlobals({{1, "a", [&] { log.push_back("+a"); }, [&] { log.push_back("-a"); }},
                                     {2, "b", fails, [&] { log.push_back("-b"); }}}),
               std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"+a", "-a"}));
}

TEST(Startup, CoreObjectsExistBeforeTheApplicationAndParamsAreSavedAfterTheModelIsGone) {
  tirn::test::ScratchDir dir;
  tirn::test::CurrentDirectoryGuard restore;
  // The settings are read from "params" in the current directory, so the directory must change
  // before the globals are created.
  std::filesystem::current_path(dir.path());
  tirn::test::WriteFileBytes(dir.File("params"), "Near Plane\t=\t0.5\r\n");

  bool checked_at_application = false;
  bool model_gone_before_save = false;
  std::vector<StartupStep> steps = tirn::CoreStartupSteps();
  steps.push_back({tirn::kRowApplication, "application probe",
                   [&] {
                     // A failed ASSERT inside a lambda leaves just the lambda. The flag set on its
                     // last line shows that the probe ran to the end.
                     ASSERT_NE(tirn::GlobalModel(), nullptr);
                     EXPECT_EQ(tirn::GlobalModel()->GetFrameCount(), 0);
                     ASSERT_NE(tirn::GlobalParameters(), nullptr);
                     // The start value differs from the file's 0.5, so a key that was not found
                     // would show up as 0.1.
                     float near_plane = 0.1f;
                     tirn::GlobalParameters()->GetFloat("Near Plane", near_plane);
                     EXPECT_FLOAT_EQ(near_plane, 0.5f);
                     EXPECT_NE(ExpLookupTable(), nullptr);
                     EXPECT_NE(AtanLookupTable(), nullptr);
                     EXPECT_NE(SysManger::BatchRunner(), nullptr);
                     checked_at_application = true;
                   },
                   // The application object deletes the model when it is destroyed.
                   [] { tirn::DeleteGlobalModel(); }});
  // Released between the model and the settings store.
  steps.push_back({tirn::kRowLookupConstants, "probe", nullptr,
                   [&] { model_gone_before_save = tirn::GlobalModel() == nullptr && tirn::GlobalParameters(); }});
  {
    // Creation happens here, and release happens at the end of this block, after the directory
    // change below.
    tirn::ProcessGlobals globals(std::move(steps));
    tirn::GlobalParameters()->SetInt("Hide Bad Track", 1);
    // A project load moves the current directory; "params" stays in the launch directory.
    std::filesystem::create_directory(dir.path() / "project");
    std::filesystem::current_path(dir.path() / "project");
  }
  EXPECT_TRUE(checked_at_application);
  EXPECT_TRUE(model_gone_before_save);
  EXPECT_EQ(tirn::GlobalModel(), nullptr);
  EXPECT_EQ(tirn::GlobalParameters(), nullptr);
  EXPECT_EQ(ExpLookupTable(), nullptr);
  // The save adds the new key ahead of the loaded one and ends lines with a bare line feed,
  // although the file was read with carriage returns.
  EXPECT_EQ(tirn::test::ReadFileBytes(dir.File("params")), "Hide Bad Track\t=\t1\nNear Plane\t=\t0.5\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "project" / "params"));
}

}  // namespace
