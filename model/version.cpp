// The program's one version: the About box, the Maya scene header and tirn-cli all show it.
#include "model/version.h"

namespace tirn {

const char* ProgramVersion() { return "1.1"; }

}  // namespace tirn
