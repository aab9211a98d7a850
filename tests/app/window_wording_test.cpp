// The solve's refusals in the window's words: each command-line name the texts carry today, alone
// or after its option, becomes the property page control that sets it, whatever the sentence
// around it; names that only start like one stay.
#include "app/window_wording.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kFreeMove[] = "Property > Sequence > General > Motion type \"Free Move\"";
constexpr char kRotationOnly[] = "Property > Sequence > General > Motion type \"Rotation Only\"";
constexpr char kVariable[] = "Property > Camera > Advanced > Type \"Variable\"";
constexpr char kConstant[] = "Property > Camera > Advanced > Type \"Constant\"";
constexpr char kUserFixed[] = "Property > Camera > Advanced > Type \"User Fixed\"";
constexpr char kInitial[] = "Property > Camera > Advanced > Initial";

std::string S(const std::string& text) { return text; }

TEST(WindowWording, TodaysRefusalsNameTheWindowsControls) {
  struct Row {
    std::string printed;
    std::string shown;
  };
  const Row rows[] = {
      {"Every pair of key frames is a turn of the camera about its centre: the tracks show no "
       "parallax to place a moving camera. Solve it as a rotating camera (ROTATION_ONLY).",
       S("Every pair of key frames is a turn of the camera about its centre: the tracks show no "
         "parallax to place a moving camera. Solve it as a rotating camera (") +
           kRotationOnly + ")."},
      {"Solve it as a rotating camera (ROTATION_ONLY) with a varying focal length (0x1114).",
       S("Solve it as a rotating camera (") + kRotationOnly + ") with a varying focal length (" +
           kVariable + ")."},
      {"The turning key frames reproject their tracks with an RMSE of 3.20 px, while the tracks "
       "stray 0.30 px and the key pairs show parallax: the camera moves. Solve it as a freely "
       "moving camera (FREE_MOVE).",
       S("The turning key frames reproject their tracks with an RMSE of 3.20 px, while the tracks "
         "stray 0.30 px and the key pairs show parallax: the camera moves. Solve it as a freely "
         "moving camera (") +
           kFreeMove + ")."},
      {"the tracks give a focal length of about 562.0 px. Give that focal length, or solve it "
       "with the focal length unknown (0x1112).",
       S("the tracks give a focal length of about 562.0 px. Give that focal length, or solve it "
         "with the focal length unknown (") +
           kConstant + ")."},
      {"Give that focal length (0x1111).", S("Give that focal length (") + kUserFixed + ")."},
      // The command line's own wording of the same advice.
      {"Solve it with --motion FREE_MOVE.", S("Solve it with ") + kFreeMove + "."},
      {"solve it with --camera-model 0x1114 instead", S("solve it with ") + kVariable + " instead"},
      {"give --focal", S("give ") + kInitial},
      {"give it with --focal PX; nothing written",
       S("give it with ") + kInitial + "; nothing written"},
      {"(--focal)", S("(") + kInitial + ")"},
      {"give --focal 562.0 or solve again", S("give 562.0 in ") + kInitial + " or solve again"},
      {"Give --focal 562.", S("Give 562 in ") + kInitial + "."},
      // Nothing to replace: the text stays as it is, the open-focal words included.
      {"No key-frame triple to start the solve from.",
       "No key-frame triple to start the solve from."},
      {"focal 1008.6 px (not determined by the pictures: set it in Property > Camera > Advanced > "
       "Initial)",
       "focal 1008.6 px (not determined by the pictures: set it in Property > Camera > Advanced > "
       "Initial)"},
      // Longer names that start the same are not the constants.
      {"FREE_MOVEMENT, 0x11140, --focal-length, --focalx",
       "FREE_MOVEMENT, 0x11140, --focal-length, --focalx"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printed);
    EXPECT_EQ(tirn::InWindowWords(row.printed), row.shown);
  }
}

}  // namespace
