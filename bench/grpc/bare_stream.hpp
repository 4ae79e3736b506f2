#pragma once
// The stream row's control: the same StreamingOutputCall read by a bare HTTP/2 client on
// libnghttp2 over a blocking socket, its messages counted by their length prefixes and dropped.
// No decode, no events, no capture: what is left is the server's sending and the bytes' way here.

#include <cstdint>
#include <string>

namespace molvek::bench {

struct BareStream {
  double ms = 0;               // from the connect to the stream's close
  std::uint64_t messages = 0;  // length-prefixed messages seen
  std::string fault;           // empty when the stream closed cleanly
};

/// One StreamingOutputCall of `count` messages against the peer on 127.0.0.1:`port`, with the
/// windows the driver opens (1 MiB a stream, 16 MiB the connection).
BareStream bare_stream(int port, int count);

}  // namespace molvek::bench
