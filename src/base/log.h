// Error messages. Each is one line on standard output that starts with "<who>@<source line>: ", where
// <who> is the reporting function's name or a tag that stands for the source file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace sumbra {

using FileTag = std::array<char, 33>;

// The 128-bit FNV-1a hash of a file's path in the repository, as 32 hex digits.
constexpr FileTag file_tag(std::string_view path) {
  while (path.starts_with("../")) path.remove_prefix(3);
  using Hash = __uint128_t;
  Hash hash = Hash{0x6c62272e07bb0142} << 64 | 0x62b821756295c58d;
  for (const char c : path) hash = (hash ^ static_cast<uint8_t>(c)) * (Hash{1} << 88 | 0x13b);
  FileTag tag{};
  for (size_t i = 32; i-- > 0; hash >>= 4) tag[i] = "0123456789abcdef"[static_cast<size_t>(hash & 15)];
  return tag;
}

template <FileTag Tag>
inline constexpr FileTag kFileTag = Tag;

// Where a message comes from. Each prints one line, ended unless `format` ends it. A site is made with
// parentheses, since a braced list with a comma cannot stand in another macro's arguments.
struct LogSite {
  const char* who;
  int line;

  constexpr LogSite(const char* name, int number) : who(name), line(number) {}

  [[gnu::cold, gnu::format(printf, 3, 4)]] TolN_Status fail(TolN_Status status, const char* format,
                                                            ...) const;
};

// The same, for a name that the call gives first.
struct LogLine {
  int line;

  [[gnu::cold, gnu::format(printf, 3, 4)]] void print(const char* who, const char* format, ...) const;
  [[gnu::cold, gnu::format(printf, 4, 5)]] TolN_Status fail(const char* who, TolN_Status status,
                                                            const char* format, ...) const;
};

}  // namespace sumbra

#define TOLN_FILE_TAG (::sumbra::kFileTag<::sumbra::file_tag(__FILE__)>.data())

// The macros that a call names are object-like, so that __LINE__ is the line of that name, where the call
// starts: within a function-like macro's arguments Clang gives the line where they end. The parenthesised
// arguments that follow go to the function, or function-like macro, that the expansion ends with.
#define TOLN_LOG_AS ::sumbra::LogLine{__LINE__}.print

// Print a message and yield its status: under a given name, the calling function's name, the file's tag.
#define TOLN_FAIL_AS ::sumbra::LogLine{__LINE__}.fail
#define TOLN_FAIL_HERE ::sumbra::LogSite(__func__, __LINE__).fail
#define TOLN_FAIL ::sumbra::LogSite(TOLN_FILE_TAG, __LINE__).fail

// TOLN_TRY that adds a message of its own to an inner failure; the same three forms.
#define TOLN_CHECK_AS TOLN_ON_THIS_LINE TOLN_CHECK_ON_LINE
#define TOLN_CHECK_HERE TOLN_ON_THIS_LINE TOLN_CHECK_HERE_ON_LINE
#define TOLN_CHECK TOLN_ON_THIS_LINE TOLN_CHECK_TAG_ON_LINE

// Keeps the line in a variable of a switch statement that takes the statement that follows as it is, and
// that, unlike an if, leaves no else for a caller's if to be mistaken about.
#define TOLN_ON_THIS_LINE                        \
  switch (constexpr int toln_line = __LINE__; 0) \
  case 0:
#define TOLN_CHECK_ON_LINE(who, call, ...)                                           \
  do {                                                                               \
    const ::sumbra::TolN_Status toln_check_status = (call);                          \
    if (toln_check_status != ::sumbra::kOk) {                                        \
      return ::sumbra::LogLine{toln_line}.fail(who, toln_check_status, __VA_ARGS__); \
    }                                                                                \
  } while (false)
#define TOLN_CHECK_HERE_ON_LINE(call, ...) TOLN_CHECK_ON_LINE(__func__, call, __VA_ARGS__)
#define TOLN_CHECK_TAG_ON_LINE(call, ...) TOLN_CHECK_ON_LINE(TOLN_FILE_TAG, call, __VA_ARGS__)
