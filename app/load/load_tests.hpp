#pragma once
// Application state of the load tester.

#include <mutex>

namespace molvek_lib::load {

/// The table of running load tests by id, guarded by `mutex`; empty at start. Its owner adds
/// the table.
struct LoadTests {
  std::mutex mutex;
};

}  // namespace molvek_lib::load
