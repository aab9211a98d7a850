// Program name and version shown by the command-line tool and the about box.
#pragma once

namespace tirn {

const char* ProgramVersion();

}  // namespace tirn
