#pragma once

namespace sumbra::test {

// Makes one calloc of this program fail, after letting `skip` of them through.
void fail_calloc(int skip = 0);

}  // namespace sumbra::test
