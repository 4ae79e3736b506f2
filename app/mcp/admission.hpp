#pragma once
// Places for the connections of one server start: the TCP cap, the strangers' cap (connections
// that have not shown the token) and the bridge socket's cap of its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/mcp/mcp.hpp"

namespace molvek_lib::mcp::server {

class Admission {
 public:
  /// What admitting one connection decided: whether it may stay (refused as busy: every place
  /// is held; stopped: the server is stopping), and the idle strangers that must end to make room
  /// for it (their places are free already).
  enum class Verdict { admitted, busy, stopped };
  struct Decision {
    Verdict verdict = Verdict::busy;
    std::vector<std::uint64_t> evicted;
    bool admitted() const { return verdict == Verdict::admitted; }
  };

  /// Over TCP, past kTokenlessLimit strangers the oldest strangers silent for kStrangerGrace
  /// make room, and at the cap the oldest stranger once it had kSilentGrace: a newcomer's head,
  /// and with it its token, is always given that long to arrive, however fast strangers are
  /// reopened. With fewer than kHeadReserve strangers, a newcomer gets one of kHeadReserve places
  /// past the cap, so that connections that showed the token never keep a newcomer's head unread
  /// either. A connection that showed the token is never evicted for a newcomer; below the cap, a
  /// client's own new connections, whose requests are arriving, keep their places. Refused when
  /// the server stopped or no place can be had now (see room_at). Any thread.
  /// FD, the connection's socket when known: a stranger whose request bytes are there, unread
  /// only because a busy machine has not run its session yet, is not taken for silent until
  /// kStrangerGrace (its head is read before its place can go).
  Decision admit(std::uint64_t id, bool tcp, Clock::time_point now, int fd = -1);
  /// When a TCP newcomer can next be given a place: none, now (a place is free, a stranger had
  /// its grace, the reserve is open, or a newcomer is refused at once since every place is held
  /// by connections that showed the token); else when the oldest stranger's grace ends. The
  /// listener accepts nobody until then, so that strangers reopened faster than that wait in the
  /// system's queue, not in the places. Any thread.
  std::optional<Clock::time_point> room_at(Clock::time_point now);
  /// The connection sent a request head: once it showed the token it is busy until answered()
  /// and cannot be evicted; a stranger stays evictable, so that requests nobody may make never
  /// hold a place an agent needs. False when it was evicted already (its place is gone): the
  /// request is refused unread. Any thread.
  bool heard(std::uint64_t id, Clock::time_point now);
  /// The connection's request was answered: it may be idle from now on. Any thread.
  void answered(std::uint64_t id, Clock::time_point now);
  /// The connection showed the right token: it is no stranger any more, and is never evicted for
  /// a newcomer. Shown in a reserve place, the connection that showed the token idle longest for
  /// kSilentGrace gives its place up for it: the ones to end. Any thread.
  std::vector<std::uint64_t> token_shown(std::uint64_t id, Clock::time_point now);
  /// Whether the connection's place was taken for another one. Any thread.
  bool evicted(std::uint64_t id);
  /// Gives the connection's place back (nothing when it was evicted). Any thread.
  void release(std::uint64_t id);
  /// Refuses every later connection. Any thread.
  void stop();

 private:
  enum class Place { tcp, bridge, freed };
  struct Open {
    Place place = Place::tcp;
    Clock::time_point heardAt;  // opened, or its last request head or answer
    bool busy = false;          // between a request head and its answer
    bool stranger = true;       // over TCP, until the token is shown
    int fd = -1;                // its socket, when known
  };
  /// Whether the stranger may give its place up after GRACE: silent that long, and no request
  /// bytes waiting unread in its socket (for at most kStrangerGrace).
  static bool silent(const Open& o, Clock::time_point now, std::chrono::milliseconds grace);
  /// When the stranger may give its place up, as `silent` judges it now.
  static Clock::time_point silent_from(const Open& o, Clock::time_point now, std::chrono::milliseconds grace);
  /// Frees the place of a stranger for the new connection.
  void evict_stranger(std::deque<std::uint64_t>::iterator stranger, Decision& decision);
  std::deque<std::uint64_t>::iterator idle_stranger(Clock::time_point now, std::chrono::milliseconds grace);
  /// Whether a newcomer may take a place past the connection cap.
  bool reserve_open() const;
  /// Frees the place of the connection in `place` idle longest, when one was idle for
  /// kSilentGrace; false when none was.
  bool evict_idlest(Place place, Clock::time_point now, Decision& decision);

  std::mutex mutex_;
  bool stopped_ = false;
  std::map<std::uint64_t, Open> open_;
  std::deque<std::uint64_t> strangers_;  // TCP connections that have not shown the token, oldest first
  // The stranger whose grace room_at last found over, at the cap: the next TCP newcomer takes its
  // place even if it was heard between that look and the accept (a busy machine runs a session's
  // read in between), as long as it is still a stranger.
  std::optional<std::uint64_t> promised_;
  std::size_t tcp_ = 0;
  std::size_t bridge_ = 0;
};

}  // namespace molvek_lib::mcp::server
