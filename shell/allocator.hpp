#pragma once
// The process's allocator settings for a program that holds and frees large values: answer
// texts of hundreds of MB and JSON trees of millions of nodes.

namespace molvek::shell {

/// Fixes glibc's allocator thresholds for the whole process. Call it first in main(), before any
/// thread starts.
void fix_allocator_settings();

}  // namespace molvek::shell
