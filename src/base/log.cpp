#include "base/log.h"

#include <cstdarg>
#include <cstdio>

namespace sumbra {

void log_line(const char* who, int line, const char* format, ...) {
  std::printf("%s@%d: ", who, line);
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  if (!std::string_view(format).ends_with('\n')) std::putchar('\n');
}

}  // namespace sumbra
