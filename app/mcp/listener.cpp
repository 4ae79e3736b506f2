// Starting, restarting and stopping the server, and the bridge's socket and its record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/strand.hpp>

#include "app/commands/runtime.hpp"
#include "app/mcp/session.hpp"
#include "app/mcp/tools.hpp"
#include "core/util/files.hpp"
#include "core/util/paths.hpp"
#include "core/util/text.hpp"

namespace molvek_lib::mcp::server {

namespace asio = boost::asio;

namespace {

/// A directory only this user can enter, created when missing; false when it is not ours.
bool private_dir(const std::filesystem::path& dir) {
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // The mkdir result is ignored because an existing directory is the usual case; this check
  // decides. lstat does not follow a symbolic link, so a link planted at the path fails S_ISDIR
  // even when its target is a directory of this user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // Mode 0755 has group and other bits (0755 & 0077 is 0055), so it is narrowed to 0700; a
  // directory already at 0700 is left untouched.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

/// Writes down where the bridge's socket is, in the data directory, owner-only: a bridge started
/// without the runtime directory in its environment (agents start it with HOME and PATH only)
/// finds the socket there. Empty when it cannot be written.
std::filesystem::path record_bridge_socket(Mcp& state, const std::filesystem::path& socket) {
  auto dir = settings_dir(state);
  if (!dir) return {};
  molvek::util::ReplaceOptions opts;
  opts.mode = 0600;
  opts.tmpExtension = "tmp";
  auto record = *dir / std::string(kBridgeRecordName);
  // The trailing newline is trimmed again by recorded_bridge_socket. A failed write is logged and
  // gives an empty path; the socket itself keeps listening.
  if (auto st = molvek::util::replace_file(record, socket.string() + "\n", opts); !st) {
    std::fprintf(stderr, "mcp: recording the bridge socket: %s\n", st.error().message.c_str());
    return {};
  }
  return record;
}

// Each failure here ends only the bridge: the function returns without a result, and
// run_mcp_server goes on with its TCP listener. An override path takes the place of the computed
// one but passes the same directory check.
void listen_for_bridge(const std::shared_ptr<Sessions>& server, Mcp& state,
                       const std::optional<std::filesystem::path>& override_path) {
  auto path = override_path ? *override_path : bridge_socket_path();
  if (path.empty() || !private_dir(path.parent_path())) return;
  struct stat st {};
  // A socket file left by an earlier run would make bind fail with "address in use", so it is
  // removed first, once its type is known.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return;  // never remove what is not our socket
    ::unlink(path.c_str());
  }
  using local = asio::local::stream_protocol;
  boost::system::error_code ec;
  local::acceptor acceptor(asio::make_strand(commands::runtime().get_executor()));
  acceptor.open(local(), ec);
  if (!ec) acceptor.bind(local::endpoint(path.string()), ec);
  // The mode is narrowed between bind, which creates the file, and listen, before which no
  // connection is accepted.
  if (!ec) ::chmod(path.c_str(), 0600);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "mcp: the bridge socket %s: %s\n", path.c_str(), ec.message().c_str());
    return;
  }
  // Reached only once the socket listens, so the record never names a path whose bind or listen
  // failed.
  server->listen_bridge(std::move(acceptor), path, record_bridge_socket(state, path));
}

}  // namespace

// The handle is taken out under the mutex, while the slow drain and stop run after the lock is
// released. A second call finds no handle and returns after withdrawing what is pending.
void shutdown_mcp_server(Mcp& state) {
  std::shared_ptr<ServerHandle> server;
  {
    std::lock_guard lock(state.mutex);
    server = std::move(state.server);
    state.server.reset();
    withdraw_pending(state);
  }
  if (!server) return;
  server->drain(kShutdownDrain);
  server->stop();
}

// An absolute XDG_RUNTIME_DIR wins; otherwise "run" under the data directory is used. Relative
// values are passed over, since they would depend on the working directory, and an empty path
// means there is no place for a socket.
std::filesystem::path bridge_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base;
  if (runtime && runtime[0] == '/') base = std::filesystem::path(runtime) / molvek::util::kAppIdentifier;
  else if (auto data = molvek::util::data_dir(); data.is_absolute()) base = data / "run";
  else return {};
  return base / "mcp.sock";
}

std::optional<std::filesystem::path> recorded_bridge_socket(const std::filesystem::path& dir) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO.
  int fd = ::open((dir / std::string(kBridgeRecordName)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Only a record of this user that no one else could have written names our socket.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  auto text = molvek::util::read_regular(fd, 4096);
  if (!text) return std::nullopt;
  std::filesystem::path path(std::string(molvek::util::trim_ascii(*text)));
  // A relative path would be resolved against the caller's working directory, so it counts as no
  // record.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Serves both start and restart: the old server is taken out, the settings are copied, and a new
// server is built only when enabled. A failed bind leaves no server and an error text in the
// state.
void run_mcp_server(commands::Host& host) {
  Mcp* state = host.states().try_state<Mcp>();
  if (!state) return;
  std::shared_ptr<ServerHandle> previous;
  bool enabled = false;
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> socket_override;
  {
    // One lock covers taking the old handle and copying the settings, so the rest works from a
    // single consistent set without holding the mutex.
    std::lock_guard lock(state->mutex);
    previous = std::move(state->server);
    state->server.reset();
    withdraw_pending(*state);
    state->error.reset();
    notify_subscribers(*state);
    enabled = state->settings.enabled;
    port = state->settings.port;
    socket_override = state->socket_override;
  }
  // Stopped before the bind below, because a restart on the same port would otherwise meet its own
  // old listener.
  if (previous) previous->stop();
  if (!enabled) return;
  using tcp = asio::ip::tcp;
  boost::system::error_code ec;
  tcp::acceptor acceptor(asio::make_strand(commands::runtime().get_executor()));
  // Bound to the loopback address, so other machines cannot connect.
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restart bind the port while connections of the previous server still linger in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::lock_guard lock(state->mutex);
    state->error = ec == asio::error::address_in_use
                       ? "Port " + std::to_string(port) + " is already in use. Pick another port."
                       : "Cannot listen on port " + std::to_string(port) + ": " + ec.message();
    notify_subscribers(*state);
    return;
  }
  auto server = make_sessions(host, *state, port);
  server->listen_tcp(std::move(acceptor));
  listen_for_bridge(server, *state, socket_override);
  // The handle is published after both listeners were set up, and subscribers are told under the
  // same lock that guards it.
  std::lock_guard lock(state->mutex);
  state->server = server;
  notify_subscribers(*state);
}

}  // namespace molvek_lib::mcp::server
