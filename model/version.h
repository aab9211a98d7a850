// The program's one version: the About box, the Maya scene header and tirn-cli all show it.
#pragma once

namespace tirn {

const char* ProgramVersion();

}  // namespace tirn
