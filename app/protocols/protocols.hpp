#pragma once
// Application state of the gRPC client: the live calls by the id the page chose.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/grpc/grpc.hpp"

namespace molvek_lib::protocols {

/// What the table keeps of one live call: the sending end of its command queue, its one-shot
/// cancel and whether its request stream still takes messages.
struct CallHandle {
  molvek::grpc::CallControl control;
  bool cancelUsed = false;  // the cancel fires once
};

/// The table of live gRPC calls by id, guarded by `mutex` (held only to look up, insert, take
/// or remove one entry); empty at start.
struct Protocols {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<CallHandle>> calls;

  /// Stores `handle` under `id` unless a live call holds that id; false then.
  bool add_call(const std::string& id, std::shared_ptr<CallHandle> handle);
  /// Removes the entry under `id` only while it is `own`.
  void remove_call(const std::string& id, const std::shared_ptr<CallHandle>& own);
  /// The entry under `id`, or null.
  std::shared_ptr<CallHandle> find_call(const std::string& id);
  /// Fires the call's cancel once; an unknown id or a used cancel changes nothing.
  void cancel_call(const std::string& id);
};

}  // namespace molvek_lib::protocols
