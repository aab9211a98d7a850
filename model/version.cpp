// Program name and version shown by the command-line tool and the about box.
#include "model/version.h"

namespace tirn {

const char* ProgramVersion() { return "0.1.0"; }

}  // namespace tirn
