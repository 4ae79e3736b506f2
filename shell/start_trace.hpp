#pragma once
// Timestamps of the start-up steps, written to standard error when MOLVEK_TRACE_START=1, so a
// slow start can be taken apart step by step (bench/shell prints them beside its own figures).

#include <string_view>

namespace molvek::shell {

/// Whether MOLVEK_TRACE_START=1 is set. Any thread.
bool start_traced();

/// When traced, writes one line "molvek-start <monotonic ms> <step>" to standard error; the time
/// is CLOCK_MONOTONIC, the clock of std::chrono::steady_clock, so another process on the same
/// machine can set it against its own. Otherwise does nothing. Any thread.
void trace_start(std::string_view step);

}  // namespace molvek::shell
