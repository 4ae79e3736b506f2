#include "core/http/speculative_read.hpp"

#include <type_traits>

namespace molvek::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asio keeps the flag, and the socket's state that holds it, private; an explicit
// instantiation may name a private member. The build fails if another Asio lays them out
// otherwise.
using Reactor = asio::detail::epoll_reactor;
static_assert(std::is_same_v<asio::detail::reactor, Reactor>, "the sockets' reactor is epoll");

template <class Tag, typename Tag::type Member>
struct Access {
  friend typename Tag::type member_of(Tag) { return Member; }
};

struct Flags {
  using type = bool (Reactor::descriptor_state::*)[Reactor::max_ops];
  friend type member_of(Flags);
};
template struct Access<Flags, &Reactor::descriptor_state::try_speculative_>;

using SocketBase = asio::basic_socket<tcp, asio::any_io_executor>;
struct SocketImpl {
  using type = asio::detail::io_object_impl<asio::detail::reactive_socket_service<tcp>, asio::any_io_executor> SocketBase::*;
  friend type member_of(SocketImpl);
};
template struct Access<SocketImpl, &SocketBase::impl_>;

void lower(Reactor::per_descriptor_data state) {
  if (state) (state->*member_of(Flags{}))[Reactor::read_op] = false;
}

asio::detail::reactive_socket_service<tcp>::implementation_type& implementation(tcp::socket& socket) {
  return (static_cast<SocketBase&>(socket).*member_of(SocketImpl{})).get_implementation();
}

}  // namespace

void skip_speculative_read(tcp::socket& socket) { lower(implementation(socket).reactor_data_); }

void assign_accepted(tcp::socket& socket, int fd, boost::system::error_code& ec) {
  socket.assign(tcp::v4(), fd, ec);
  if (ec) return;
  namespace ops = asio::detail::socket_ops;
  auto& state = implementation(socket).state_;
  // What Asio's own accept would know: a descriptor of its own, already non-blocking.
  state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::internal_non_blocking);
}

}  // namespace molvek::http
