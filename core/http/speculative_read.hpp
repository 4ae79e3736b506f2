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

}  // namespace molvek::http
