#pragma once
// What the event loop's readiness reports have told of a kept connection's socket, read from
// Asio's own state for it, so that deciding whether the connection can carry the next request
// costs no system call.
//
// Asio registers a socket with epoll edge-triggered: every arrival (bytes, the peer's end) after
// a report has been taken brings a report of its own, and a report carries the socket's state
// as it was when the loop took it. Asio remembers, per socket, whether a report came since its
// last read that took all there was, and keeps the events of the last report. So, on the
// loop's thread, after an answer was read by Asio on the loop's report:
//   - no report since, and the last one without the peer's end: nothing the loop has seen came
//     since (an arrival it has not taken yet shows in the next request's own read: an end there
//     before any byte of an answer is a send on a dead connection, which goes once more);
//   - the last report with the peer's end (EPOLLRDHUP, asked for by `report_peer_end`): the
//     server ended its side, also when its end came together with the answer;
//   - a report since, or one taken but not yet handled: something may be there, to be looked at.

#include <boost/asio/ip/tcp.hpp>

namespace molvek::load {

/// What the loop's reports say of a socket since Asio's last read of it that took all there was.
enum class Heard {
  nothing,   // no report since, and the last one did not carry the peer's end
  peerEnded, // the last report carried the peer's end (or an error)
  something, // a report came since (or that read filled its buffer): look at the socket
};

/// From now on the socket's reports say when the peer ended its side (EPOLLRDHUP): one
/// epoll_ctl. False when the socket is not registered with the loop (then nothing changed).
bool report_peer_end(boost::asio::ip::tcp::socket& socket);

/// Whether Asio's next read of `socket` waits for the loop's report without reading first (no
/// report since its last read that took all there was).
bool waits_for_report(boost::asio::ip::tcp::socket& socket);

/// What the reports said of `socket` since Asio last read it empty. Meaningful once a read of
/// Asio's that waited for a report (one it did not try before the wait) has completed on the
/// socket: before, the events kept may be of an earlier socket. On the loop's thread only.
Heard heard_since_drained(boost::asio::ip::tcp::socket& socket);

}  // namespace molvek::load
