#include "base/log.h"

#include <cstdarg>
#include <cstdio>

namespace sumbra {
namespace {

void print_line(const char* who, int line, const char* format, va_list arguments) {
  std::printf("%s@%d: ", who, line);
  std::vprintf(format, arguments);
  if (!std::string_view(format).ends_with('\n')) std::putchar('\n');
}

}  // namespace

TolN_Status LogSite::fail(TolN_Status status, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  print_line(who, line, format, arguments);
  va_end(arguments);
  return status;
}

void LogLine::print(const char* who, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  print_line(who, line, format, arguments);
  va_end(arguments);
}

TolN_Status LogLine::fail(const char* who, TolN_Status status, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  print_line(who, line, format, arguments);
  va_end(arguments);
  return status;
}

}  // namespace sumbra
