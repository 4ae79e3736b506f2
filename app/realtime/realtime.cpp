#include "app/realtime/realtime.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace molvek_lib::realtime {

// Sessions still open stop where they are: none runs while the tables below them go.
Realtime::~Realtime() {
  wsLoop.stop();
  wsLoop.join();
}

void Realtime::add_session(const std::string& id, std::shared_ptr<WsSender> sender) {
  std::shared_ptr<WsSender> replaced;  // dropped after the lock is released
  std::lock_guard lock(sessionsMutex);
  auto& slot = sessions[id];
  replaced = std::move(slot);
  slot = std::move(sender);
}

void Realtime::remove_session(const std::string& id) {
  std::shared_ptr<WsSender> removed;
  std::lock_guard lock(sessionsMutex);
  if (auto it = sessions.find(id); it != sessions.end()) {
    removed = std::move(it->second);
    sessions.erase(it);
  }
}

void Realtime::remove_session_if(const std::string& id, const std::weak_ptr<WsSender>& own) {
  std::shared_ptr<WsSender> removed;
  std::lock_guard lock(sessionsMutex);
  auto it = sessions.find(id);
  // An expired `own` matches nothing: the entry there now belongs to a later session.
  if (it == sessions.end() || own.expired() || it->second != own.lock()) return;
  removed = std::move(it->second);
  sessions.erase(it);
}

void Realtime::add_stream(const std::string& id, std::shared_ptr<molvek::http::StopSignal> stop) {
  std::lock_guard lock(streamsMutex);
  streams[id] = std::move(stop);
}

void Realtime::remove_stream(const std::string& id) {
  std::lock_guard lock(streamsMutex);
  streams.erase(id);
}

void Realtime::stop_stream(const std::string& id) {
  std::shared_ptr<molvek::http::StopSignal> stop;
  {
    std::lock_guard lock(streamsMutex);
    auto it = streams.find(id);
    if (it == streams.end()) return;
    stop = std::move(it->second);
    streams.erase(it);
  }
  stop->fire();
}

boost::asio::awaitable<molvek::Status> queue_ws_command(Realtime& realtime, std::string id, WsCommand command) {
  std::shared_ptr<WsSender> sender;  // our own handle: a removal meanwhile does not disturb the wait
  {
    std::lock_guard lock(realtime.sessionsMutex);
    if (auto it = realtime.sessions.find(id); it != realtime.sessions.end()) sender = it->second;
  }
  const auto closed = molvek::make_error(molvek::Errc::conflict, "the connection is closed");
  if (!sender) co_return closed;
  boost::system::error_code ec;
  co_await sender->queue().channel().async_send(boost::system::error_code{}, std::move(command),
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return closed;  // the session loop has ended
  co_return molvek::Status{};
}

}  // namespace molvek_lib::realtime
