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

// Ends the line unless `format` does.
[[gnu::cold, gnu::format(printf, 3, 4)]] void log_line(const char* who, int line, const char* format, ...);

}  // namespace sumbra

#define TOLN_FILE_TAG (::sumbra::kFileTag<::sumbra::file_tag(__FILE__)>.data())

#define TOLN_LOG_AS(who, ...) ::sumbra::log_line(who, __LINE__, __VA_ARGS__)

// Print a message and yield `status`: under a given name, the calling function's name, the file's tag.
#define TOLN_FAIL_AS(who, status, ...) (TOLN_LOG_AS(who, __VA_ARGS__), ::sumbra::TolN_Status{status})
#define TOLN_FAIL_HERE(status, ...) TOLN_FAIL_AS(__func__, status, __VA_ARGS__)
#define TOLN_FAIL(status, ...) TOLN_FAIL_AS(TOLN_FILE_TAG, status, __VA_ARGS__)

// TOLN_TRY that adds a message of its own to an inner failure; the same three forms.
#define TOLN_CHECK_AS(who, call, ...)                                                                 \
  do {                                                                                                \
    const ::sumbra::TolN_Status toln_check_status = (call);                                           \
    if (toln_check_status != ::sumbra::kOk) return TOLN_FAIL_AS(who, toln_check_status, __VA_ARGS__); \
  } while (false)
#define TOLN_CHECK_HERE(call, ...) TOLN_CHECK_AS(__func__, call, __VA_ARGS__)
#define TOLN_CHECK(call, ...) TOLN_CHECK_AS(TOLN_FILE_TAG, call, __VA_ARGS__)
