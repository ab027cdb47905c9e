/*
 * Keeps the one live journal in a plain pointer, which admit uses to note each call and pick the
 * one that fails.
 */
#include "common/journal.h"

namespace sumbra::stand_in {
namespace {

Journal* current = nullptr;

}  // namespace

Journal::Journal() { current = this; }
Journal::~Journal() { current = nullptr; }

void Journal::fail(std::string name, int skip) {
  failing_ = std::move(name);
  skip_ = skip;
}

std::vector<Call> Journal::calls(const std::string& name) const {
  std::vector<Call> named = calls_;
  std::erase_if(named, [&](const Call& call) { return call.name != name; });
  return named;
}

bool admit(Call call) {
  if (current == nullptr) return true;
  // Only calls of the failing name count down: a skip of 2 passes two, fails the third.
  const bool fails = call.name == current->failing_ && current->skip_-- == 0;
  current->calls_.push_back(std::move(call));
  return !fails;
}

}  // namespace sumbra::stand_in
