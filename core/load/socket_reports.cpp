#include "core/load/socket_reports.hpp"

#include <sys/epoll.h>

#include <cstdint>
#include <type_traits>

namespace molvek::load {

namespace reports {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asio keeps what its reactor knows of a socket private; an explicit instantiation may name a
// private member. The build fails if another Asio names or lays them out otherwise.
using Reactor = asio::detail::epoll_reactor;
using SocketState = std::remove_pointer_t<Reactor::per_descriptor_data>;
using Operation = asio::detail::scheduler_operation;
using SocketBase = asio::basic_socket<tcp, asio::any_io_executor>;
using SocketImplType = asio::detail::io_object_impl<asio::detail::reactive_socket_service<tcp>, asio::any_io_executor>;
static_assert(std::is_same_v<asio::detail::reactor, Reactor>, "the sockets' reactor is epoll");

template <class Tag, typename Tag::type Member>
struct Access {
  friend typename Tag::type member_of(Tag) { return Member; }
};

template <class Type>
struct Member {
  using type = Type;
};

struct SocketImpl : Member<SocketImplType SocketBase::*> {
  friend type member_of(SocketImpl);
};
template struct Access<SocketImpl, &SocketBase::impl_>;
struct Speculative : Member<bool (SocketState::*)[Reactor::max_ops]> {
  friend type member_of(Speculative);
};
template struct Access<Speculative, &SocketState::try_speculative_>;
struct Registered : Member<std::uint32_t SocketState::*> {
  friend type member_of(Registered);
};
template struct Access<Registered, &SocketState::registered_events_>;
struct ReactorOf : Member<Reactor* SocketState::*> {
  friend type member_of(ReactorOf);
};
template struct Access<ReactorOf, &SocketState::reactor_>;
struct EpollFd : Member<int Reactor::*> {
  friend type member_of(EpollFd);
};
template struct Access<EpollFd, &Reactor::epoll_fd_>;
// The last report's events (a socket's state is an operation the loop queues with them), and
// the link of the loop's queue: set while a report taken waits there to be handled.
struct Events : Member<unsigned int Operation::*> {
  friend type member_of(Events);
};
template struct Access<Events, &Operation::task_result_>;
struct Queued : Member<Operation* Operation::*> {
  friend type member_of(Queued);
};
template struct Access<Queued, &Operation::next_>;

SocketState* state_of(tcp::socket& socket) {
  return (static_cast<SocketBase&>(socket).*member_of(SocketImpl{})).get_implementation().reactor_data_;
}

// The socket's state as the operation it is to the loop: a private base, which only a cast in
// the old form may reach.
Operation& as_operation(SocketState& state) { return *(Operation*)&state; }

}  // namespace reports

// The accessors are found through their tags (friends of them).
using reports::as_operation;
using reports::Reactor;
using reports::state_of;
using tcp = boost::asio::ip::tcp;

bool report_peer_end(tcp::socket& socket) {
  reports::SocketState* state = state_of(socket);
  if (!state) return false;
  std::uint32_t& registered = state->*member_of(reports::Registered{});
  if (registered == 0) return false;
  if (registered & EPOLLRDHUP) return true;
  epoll_event ev{};
  ev.events = registered | EPOLLRDHUP;
  ev.data.ptr = state;
  const int epoll_fd = (state->*member_of(reports::ReactorOf{}))->*member_of(reports::EpollFd{});
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, socket.native_handle(), &ev) != 0) return false;
  registered = ev.events;  // Asio's own later changes of the registration keep it
  return true;
}

bool waits_for_report(tcp::socket& socket) {
  reports::SocketState* state = state_of(socket);
  return state && !(state->*member_of(reports::Speculative{}))[Reactor::read_op];
}

Heard heard_since_drained(tcp::socket& socket) {
  reports::SocketState* state = state_of(socket);
  if (!state) return Heard::something;
  reports::Operation& op = as_operation(*state);
  const bool since = (state->*member_of(reports::Speculative{}))[Reactor::read_op];
  const bool waiting = op.*member_of(reports::Queued{}) != nullptr;
  if (since || waiting) return Heard::something;
  if (op.*member_of(reports::Events{}) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return Heard::peerEnded;
  return Heard::nothing;
}

}  // namespace molvek::load
