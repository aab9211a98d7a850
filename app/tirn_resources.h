// The program's resources: menus, tool bars, accelerators and the string table.
#pragma once

#include "platform/resources.h"

namespace tirn {

// Built once; lives for the process.
const ResourceSet& TirnResources();

// Adds the program's texts to the string table.
void RegisterTirnStrings();

}  // namespace tirn
