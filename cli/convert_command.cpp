// tirn-cli convert: rewrites a project in the format of the output's extension.
#include <cstdio>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "model/camera_motion.h"
#include "cli/project_summary.h"
#include "model/global_model.h"

namespace tirn::cli {

// Converts by loading the first path into the global model and saving that model under the second.
// Arguments are sorted before any file is touched, so the option may stand anywhere. Wrong usage
// returns 2, a failed load or save 1.
int RunConvertCommand(const Args& args) {
  bool descriptors = true;
  Args paths;
  for (const std::string& a : args) {
    if (a == "--no-descriptors") {
      descriptors = false;
    } else {
      paths.push_back(a);
    }
  }
  // Finding "--" at position 0 is a prefix test: a misspelt option lands among the paths and is
  // refused here, not taken for a file name.
  if (paths.size() != 2 || paths[0].rfind("--", 0) == 0 || paths[1].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: tirn-cli convert IN OUT [--no-descriptors]\n"
                         "  OUT ending in .tirb is written binary, any other name as text\n");
    return 2;
  }
  for (std::string& path : paths) path = AbsoluteFromHere(path);
  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(paths[0], descriptors)) {
    PrintLoadFailure("convert", *model, paths[0]);
    return 1;
  }
  model->save_descriptors = descriptors;
  if (!model->SaveProject(paths[1])) {
    PrintSaveFailure("convert", *model, paths[1]);
    return 1;
  }
  std::printf("%s -> %s\n", paths[0].c_str(), paths[1].c_str());
  return 0;
}

}  // namespace tirn::cli
