#pragma once
// Asio reads a socket once before it queues a read, in case something came since the loop last
// looked: a speculative read. Right after a read of ours that found nothing (EAGAIN), with no
// wait of the loop in between, that read can only find nothing again: anything that comes later
// is in the loop's next epoll report, which comes once the read is queued. This makes the next
// read wait for that report at once. Only for that moment: where the loop may have waited since,
// a report already taken would be lost and the read would wait for the next one.

#include <boost/asio/ip/tcp.hpp>

namespace molvek::http {

/// The socket's next read waits for the loop's report without reading first.
void skip_speculative_read(boost::asio::ip::tcp::socket& socket);

// A descriptor handed to Asio (`assign`) may be a copy of another, so Asio removes it from the
// loop's epoll set before closing it, and does not trust its mode, so its first wait switches it
// to non-blocking. A socket Asio accepted itself pays for neither: closing the last descriptor of
// a socket removes it from every epoll set, and accept gives the mode.

/// Hands `fd`, an IPv4 TCP socket that accept4 opened with SOCK_NONBLOCK and that no other
/// descriptor refers to, to `socket` as Asio's own accept would: its close is a plain close and
/// no wait switches its mode. Errors as `assign`'s.
void assign_accepted(boost::asio::ip::tcp::socket& socket, int fd, boost::system::error_code& ec);

}  // namespace molvek::http
