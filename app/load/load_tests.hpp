#pragma once
// Application state of the load tester: the stop senders of the running tests by run id.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/load/engine.hpp"

namespace molvek_lib::load {

/// The running load tests by the id the page gave each run. Each member holds the mutex for
/// one map operation only; any thread.
struct LoadTests {
  /// Registers a run under `id`; false (and nothing changes) when a run under that id is
  /// still going, so the first run can still be stopped.
  bool insert(const std::string& id, std::shared_ptr<molvek::load::StopSender> sender);
  /// Removes `id`'s entry when it is still `sender`'s.
  void remove(const std::string& id, const molvek::load::StopSender* sender);
  /// Asks the run under `id` to stop; nothing when there is none.
  void stop(const std::string& id);
  /// Whether a run is registered under `id`.
  bool running(const std::string& id);

  std::mutex mutex;
  std::map<std::string, std::shared_ptr<molvek::load::StopSender>> runs;  // only under mutex
};

}  // namespace molvek_lib::load
