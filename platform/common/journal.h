// How a test watches the stand-ins and makes their calls fail. While no journal exists, nothing is written
// and no lock is taken, so the stand-ins hide no race from the thread sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sumbra::stand_in {

using Bytes = std::vector<std::byte>;

inline Bytes bytes_at(const void* data, size_t size) {
  const auto* const first = static_cast<const std::byte*>(data);
  return {first, first + size};
}

struct Call {
  std::string name;
  std::vector<int64_t> numbers = {};  // the arguments that are numbers
  std::vector<Bytes> blocks = {};     // what the others point to, as it was on entry
};

// One at a time, on one thread.
class Journal {
 public:
  Journal();
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Makes one call of that name fail, after letting `skip` of them through.
  void fail(std::string name, int skip = 0);

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> calls(const std::string& name) const;

 private:
  friend bool admit(Call call);

  std::vector<Call> calls_;
  std::string failing_;
  int skip_ = 0;
};

// For the stand-ins: notes a call and answers whether it is to succeed.
bool admit(Call call);

}  // namespace sumbra::stand_in
