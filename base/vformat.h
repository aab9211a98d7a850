// printf into a std::string from a variadic caller's argument list.
#pragma once

#include <cstdarg>
#include <string>

namespace tirn {

// Formats with the C numeric locale whatever the process locale is, as FormatC does; `args` is
// consumed (the caller ends it with va_end as usual).
std::string VFormatC(const char* format, va_list args);

}  // namespace tirn
