#pragma once
// The interactive authorization-code sign-in with PKCE: the browser is sent to the
// authorization page, and the way back is either the loopback listener on the redirect URI
// or the redirect URL the user pastes. At most one sign-in waits at a time.
//
//   sign_in ─ listen(redirect) ─ slot.replace(sender) ─ open(auth URL)
//      └─ first of { listener callback | pasted text / cancel | deadline }
//           └─ read_redirect (state, error, code) ─ request_token(code, verifier) ─ insert

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/model/auth.hpp"
#include "core/oauth2/grants.hpp"

namespace molvek::oauth2 {

/// Carries a pasted redirect text, or nothing for "cancel". Room for one message.
using SignInChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)>;

/// The slot of the one waiting sign-in: the sender side of its channel. Its lock is held only
/// to put in, take out or copy the sender, never while sending. Any thread.
class SignInSlot {
 public:
  /// Puts `sender` in and gives back the one that was there.
  std::shared_ptr<SignInChannel> replace(std::shared_ptr<SignInChannel> sender);
  /// Empties the slot when it still holds `sender`.
  void release(const std::shared_ptr<SignInChannel>& sender);
  /// Takes the sender out (the slot is then empty).
  std::shared_ptr<SignInChannel> take();
  /// A copy of the sender; the slot keeps it.
  std::shared_ptr<SignInChannel> peek() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<SignInChannel> sender_;
};

/// Shows a URL in the user's browser; the error text fails the sign-in as Transport.
using Opener = std::function<Status(const std::string& url)>;

struct SignInLimits {
  std::chrono::milliseconds wait{300000};        // from opening the browser to the redirect
  std::chrono::milliseconds readTimeout{10000};  // per loopback connection, so an idle socket cannot stall
};

/// Obtains and stores a new token on the user's word: directly for the client-credentials and
/// password grants, by browser sign-in for the authorization-code grant. Errors are the
/// oauth2 error texts. Any thread; waits inside the calling task.
/// The token is stored for `collection_id` (see token_key).
boost::asio::awaitable<Result<Token>> sign_in(model::Auth auth, Variables vars, std::string collection_id, Endpoint endpoint,
                                              TokenStore& store, SignInSlot& slot, Opener opener,
                                              SignInLimits limits = {});

/// Hands a pasted redirect text to the waiting sign-in. Errors: "no sign-in is waiting",
/// "channel closed".
boost::asio::awaitable<Status> submit_callback(SignInSlot& slot, std::string url);

/// Ends the waiting sign-in with "sign-in was cancelled"; does nothing when none waits.
boost::asio::awaitable<void> cancel_sign_in(SignInSlot& slot);

/// The text of `channel_closed`: what a paste answers after the sign-in stopped receiving.
inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {
struct LoopbackTarget {
  std::vector<std::string> bindHosts;  // "127.0.0.1", "[::1]", or both for "localhost"
  std::uint16_t port = 80;
  std::string path;
  /// "{bind host}:{port}" for each bind host, as errors name them.
  std::vector<std::string> addresses() const;
};
/// The listener for a redirect URI: only http on localhost (both loopback addresses),
/// 127.0.0.1 or [::1].
std::optional<LoopbackTarget> loopback_target(const std::string& redirect_uri);
/// Whether a redirect text carries `state` exactly; what lets a loopback callback end the wait.
bool carries_state(std::string_view text, const std::string& state);
/// The authorization URL: `authUrl` with the sign-in's pairs added to its query, before any fragment.
std::string authorization_url(const model::OAuth2& resolved, const std::string& state,
                              const std::optional<std::string>& challenge);
/// The code of a redirect text (callback URL, pasted URL or bare query). Errors: NoCode,
/// Server, StateMismatch.
Result<std::string> read_redirect(std::string_view text, const std::string& state);
}  // namespace detail

}  // namespace molvek::oauth2
