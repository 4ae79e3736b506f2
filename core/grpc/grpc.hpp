#pragma once
// The gRPC client: server addresses, request metadata, the HTTP/2 channel, schemas from .proto
// files or server reflection, dynamic messages, the call driver and the call's result record.
// No generated code of any service: messages are protobuf dynamic messages of the method's types.
//
//   call_grpc(request, settings, options)
//     parse_target ─ request_metadata ─ connect_channel ─ load_schema ─ find_method ─▶ CallSetup
//   drive_call(setup, first message, commands, cancel, timeout, sink) ─▶ CallOutcome
//   call_response(outcome) ─▶ HttpResponse

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include "core/http/response.hpp"
#include "core/model/protocols.hpp"
#include "core/resolve/request.hpp"
#include "core/transport/send_options.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/result.hpp"

namespace google::protobuf {
class DescriptorPool;
class Descriptor;
class MethodDescriptor;
class ServiceDescriptor;
class FieldDescriptor;
class FileDescriptor;
class DynamicMessageFactory;
class Message;
namespace util {
class TypeResolver;
}
}  // namespace google::protobuf

namespace molvek::grpc {

namespace asio = boost::asio;
namespace pb = google::protobuf;
using Json = nlohmann::ordered_json;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- target

/// A parsed server address; read-only after parse_target.
struct GrpcTarget {
  std::string host;  // without brackets, letter case kept; never empty
  std::uint16_t port = 0;
  bool tls = false;
  bool operator==(const GrpcTarget&) const = default;
};

/// Parses what the user typed ("localhost:50051", "grpcs://host:8443/x"). Pure.
/// Errors: "enter the server address, e.g. localhost:50051", "unsupported scheme in {}; use
/// grpc:// or grpcs://", "invalid port in {}", "no host in {}".
Result<GrpcTarget> parse_target(std::string_view text);
/// "grpc://localhost:50051", "grpcs://[::1]:443". Pure.
std::string target_text(const GrpcTarget& target);
/// "localhost:50051", "[::1]:50051". Pure.
std::string authority(const GrpcTarget& target);

// ---------------------------------------------------------------- metadata

/// One entry of request metadata: a lower-case key and a text, or for "-bin" keys the bytes.
struct MetadataEntry {
  std::string key;
  std::string value;
  bool binary = false;
  bool operator==(const MetadataEntry&) const = default;
};
using Metadata = std::vector<MetadataEntry>;
inline constexpr std::size_t kMaxMetadataEntries = 32768;

struct RequestMetadata {
  Metadata metadata;
  std::optional<std::string> traceId;
};

/// The request's headers as call metadata, the trace headers first added when `trace`.
/// Pure apart from the random trace id. Errors: "metadata {} : -bin values are base64",
/// "invalid metadata key {}", "metadata {}: values must be printable ASCII", and beyond 32,768
/// entries "metadata holds more than 32768 entries".
Result<RequestMetadata> request_metadata(const HeaderPairs& headers, bool trace);

/// Received headers or trailers (names lower case, "-bin" values as the wire's base64) as the
/// pairs shown to the user: content-type left out, binary values in padded standard base64,
/// other values emptied unless printable ASCII. Pure.
HeaderPairs metadata_pairs(const HeaderPairs& received);

// ---------------------------------------------------------------- status

/// A final gRPC status: code, message (percent-decoded) and the metadata that came with it.
struct GrpcStatus {
  std::int32_t code = 0;
  std::string message;
  HeaderPairs metadata;  // as received, without grpc-status and grpc-message
};

/// "OK" .. "UNAUTHENTICATED"; "UNKNOWN" outside 0..16. Pure.
std::string_view code_name(std::int32_t code);
/// The HTTP status a gRPC code is shown as (200, 499, 500, 400, 504 ...); 500 outside 0..16.
std::uint16_t http_status(std::int32_t code);
/// None for UNIMPLEMENTED; otherwise "{NAME}" or "{NAME}: {message}". Pure.
std::optional<std::string> status_error_text(const GrpcStatus& status);

/// A transport failure: its kind's text and the chain of causes, outermost first.
struct TransportError {
  std::string kind = "transport error";  // or "invalid URI", "user agent is not a valid header value"
  std::vector<std::string> causes;
};
/// The kind, then each cause not already contained in the text so far, joined by ": ". Pure.
std::string error_text(const TransportError& error);

// ---------------------------------------------------------------- channel

namespace detail {
class Connection;
}

/// A connected HTTP/2 channel to one server. Copies share the connection; the last copy going
/// closes it. Thread-safe to copy; its work runs on its own strand.
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::shared_ptr<detail::Connection> connection) : c_(std::move(connection)) {}
  detail::Connection* connection() const { return c_.get(); }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  std::shared_ptr<detail::Connection> c_;
};

/// The connect time-out of a channel: timeoutMs clamped to 1,000 .. 30,000 ms. Pure.
std::chrono::milliseconds connect_timeout(std::uint64_t timeout_ms);

/// Connects at once: name lookup off the worker threads, TCP_NODELAY, TLS from transport's
/// set-up with ALPN "h2" required, HTTP/2 prior knowledge on plain TCP; all under the connect
/// time-out. Errors: the transport set-up's text, "invalid address: {}", or error_text of the
/// connection failure ("transport error: ...").
asio::awaitable<Result<Channel>> connect_channel(asio::any_io_executor ex, GrpcTarget target,
                                                 transport::SendOptions options);

// ---------------------------------------------------------------- schema

/// A schema: its descriptor pool, its files (in the order they were added) and the factory of
/// its dynamic messages. Shared read-only by the cache and every call that uses it.
struct Schema {
  std::unique_ptr<pb::DescriptorPool> pool;
  std::vector<const pb::FileDescriptor*> files;
  std::unique_ptr<pb::DynamicMessageFactory> factory;  // thread-safe prototypes
  Schema();
  ~Schema();
  /// The types of `pool` as the JSON printer asks for them, each converted once; made on first
  /// use. Any thread.
  pb::util::TypeResolver& json_types() const;

 private:
  mutable std::once_flag json_types_once_;
  mutable std::unique_ptr<pb::util::TypeResolver> json_types_;
};
using Pool = std::shared_ptr<const Schema>;

/// "proto|{files}|{paths}" or "reflect|{target text}". Pure.
std::string schema_cache_key(const GrpcTarget& target, const model::GrpcSettings& settings,
                             const util::FolderRule& files = {});
/// Stores `pool` under `key` in the process-wide cache, returning what was there. Any thread:
/// takes the cache's lock itself.
Pool cache_schema(const std::string& key, Pool pool);
/// The cached pool under `key`, or null. Any thread.
Pool cached_schema(const std::string& key);

/// Bounds of what .proto compiling reads.
inline constexpr std::uint64_t kMaxProtoFileBytes = 8u << 20;
inline constexpr int kMaxImportDepth = 64;

/// Compiles .proto files with the import paths and the built-in well-known types. Relative
/// paths are taken against the rule's folder, or the home folder outside any collection folder
/// (never the working directory); every file read, imports too, obeys the rule as multipart
/// file parts do. Blocking file reads. Errors: "add at least one .proto file", "file '{}' is not
/// in any include path", "file '{}': it is outside the collection folder ...", ... and the
/// compiler's own description.
Result<Pool> compile_protos(const std::vector<std::string>& files, const std::vector<std::string>& import_paths,
                            const util::FolderRule& rule);

/// Bounds of what reflection accepts from a server.
inline constexpr std::size_t kMaxReflectionFiles = 4096;
inline constexpr std::size_t kMaxReflectionBytes = 64u << 20;  // all descriptors of one try together
inline constexpr std::chrono::seconds kReflectionWait{20};

/// The server's schema by reflection v1, then v1alpha when v1 is UNIMPLEMENTED. Runs on the
/// channel's strand. Errors: the texts of server reflection, e.g. "the server does not support
/// reflection; add its .proto files instead (Schema: Proto files)".
asio::awaitable<Result<Pool>> reflect_schema(Channel channel, Metadata metadata);

/// The schema of a request: from the cache unless `refresh`, else compiled or reflected and
/// then cached. `files` places the .proto files (compile_protos).
asio::awaitable<Result<Pool>> load_schema(GrpcTarget target, model::GrpcSettings settings, Channel channel,
                                          Metadata metadata, bool refresh, util::FolderRule files);

// ---------------------------------------------------------------- methods and messages

/// Errors: "pick a service and method (Load schema first)", "service {} is not in the schema",
/// "method {} is not in {}". Pure.
Result<const pb::MethodDescriptor*> find_method(const Schema& schema, std::string_view service,
                                                std::string_view method);
/// "unary", "serverStreaming", "clientStreaming" or "bidi". Pure.
std::string method_kind(const pb::MethodDescriptor& method);

/// A dynamic message; keeps its factory (and so the pool it came from) alive.
struct DynamicMessage {
  Pool owner;
  std::unique_ptr<pb::Message> message;
};

/// Largest encoded message sent or received on a call.
inline constexpr std::size_t kMaxMessageBytes = 4u << 20;

/// JSON text to a message of `type`; blank text gives the default message. Errors: "message is
/// not a valid {}: {}", "message: {}". Pure.
Result<DynamicMessage> parse_message(const pb::Descriptor& type, std::string_view text, const Pool& pool);
/// The message as two-space indented JSON with defaults, int64 as strings, enums by name;
/// a failure gives the quoted "(could not show the message as JSON: {})" text (escaped).
std::string message_json(const pb::Message& message);
/// The same text for a message of `schema`'s pool, with the types the schema has converted
/// already (any other message as above).
std::string message_json(const pb::Message& message, const Schema& schema);
/// One received payload as a message of `type`; a failure is status INTERNAL "could not decode
/// the response as {}: {}". Nesting bounded at 100.
Result<DynamicMessage> decode_message(const pb::Descriptor& type, std::string_view payload, const Pool& pool,
                                      GrpcStatus* failure);

// ---------------------------------------------------------------- call set-up

struct CallSetup {
  GrpcTarget target;
  Channel channel;
  Metadata metadata;
  std::optional<std::string> traceId;
  const pb::MethodDescriptor* method = nullptr;
  Pool pool;  // keeps `method` alive
};

/// A one-shot cancel: any thread may fire it; the watcher (the driver) hears it once.
class CancelSignal {
 public:
  /// Fires once; later calls do nothing. Any thread.
  void fire();
  bool fired() const;
  /// Runs `hook` on fire (at once when fired already). Replaces an earlier hook.
  void watch(std::function<void()> hook);
  void unwatch();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> hook_;
};

/// Address, metadata, channel, schema and method of one call; nothing is sent to the method.
/// `files` places the .proto files (compile_protos). Checks `cancel` between steps: a fired cancel ends
/// the set-up with Errc::cancelled "cancelled". Errors: each step's own text.
asio::awaitable<Result<CallSetup>> call_grpc(asio::any_io_executor ex, resolve::ResolvedRequest request,
                                             model::GrpcSettings settings, transport::SendOptions options,
                                             util::FolderRule files, std::shared_ptr<CancelSignal> cancel = nullptr);

// ---------------------------------------------------------------- call driver

/// A command for a running call.
struct SendMessage {
  std::string json;
};
struct HalfClose {};
using CallCommand = std::variant<SendMessage, HalfClose>;
using CommandQueue = asio::experimental::concurrent_channel<void(boost::system::error_code, CallCommand)>;
inline constexpr std::size_t kQueueRoom = 64;

/// Where a call's events go (the onEvent channel, or a sink that discards). Returns false when
/// nobody receives them any more. Called on the channel's strand.
using EventSink = std::function<bool(const Json& event)>;

/// What one call produced.
struct CallOutcome {
  std::string url, path, call;
  HeaderPairs headers;
  HeaderPairs trailers;
  std::vector<std::string> messages;  // JSON of every received message, in order
  std::int32_t code = 0;
  std::string codeName = "OK";
  std::string message;
  bool byClient = false;
  std::optional<std::string> traceId;
  std::uint64_t timeMs = 0;
  std::uint64_t sentAtMs = 0;
};

/// The live state a running call shares with the commands that talk to it.
struct CallControl {
  std::shared_ptr<CommandQueue> queue;  // commands from grpc_send and grpc_end; may be null
  std::shared_ptr<CancelSignal> cancel;  // may be null (never cancelled)
  /// Cleared by the driver when the request stream closes; later sends are refused.
  std::shared_ptr<std::atomic<bool>> requestOpen = std::make_shared<std::atomic<bool>>(true);
};

/// Runs one call to its end and answers its outcome; never fails. The collection runner drives
/// its gRPC steps with it too: a CommandQueue holding the step's messages and a HalfClose, a sink
/// that discards (answers true), then call_response of the outcome. `first` is the message of a
/// unary or server-streaming call (none for client-streaming kinds); `timeout` applies to unary
/// calls only, plus 500 ms. A sink answering false (nobody listens) cancels the call.
asio::awaitable<CallOutcome> drive_call(CallSetup setup, std::optional<std::string> first, CallControl control,
                                        std::optional<std::chrono::milliseconds> timeout, EventSink sink);

/// The timeout of the options: timeoutMs, at least 1 ms.
std::chrono::milliseconds call_timeout(std::uint64_t timeout_ms);

/// The deadline of a call: timeout + 500 ms for a unary call with a timeout, else none.
std::optional<std::chrono::milliseconds> deadline(std::optional<std::chrono::milliseconds> timeout,
                                                  bool client_streaming, const pb::MethodDescriptor& method);

/// The outcome as the response record shown and checked like an HTTP response. Pure.
http::HttpResponse call_response(const CallOutcome& outcome);

// ---------------------------------------------------------------- description

/// The schema as the panel reads it: services with templates, message fields, file names.
Json describe_pool(const Schema& schema);
/// A template holds at most this many JSON values and is at most this many bytes long.
inline constexpr std::size_t kTemplateMaxValues = 10'000;
inline constexpr std::size_t kTemplateMaxBytes = 256 * 1024;
/// The templates of one description together are at most this long; once it is spent, later
/// methods get templates of what is left (at least "{}").
inline constexpr std::size_t kDescriptionTemplateBytes = 16 * 1024 * 1024;
/// The JSON template of a message type (two-space indent): filled to depth 3, or to the deepest
/// level at which it stays within kTemplateMaxValues values and `max_bytes` (at most
/// kTemplateMaxBytes); a message too wide even for that keeps its first fields that fit. Pure.
std::string message_template(const pb::Descriptor& type, std::size_t max_bytes = kTemplateMaxBytes);
/// Whether the file name begins with "google/protobuf/".
bool is_well_known_file(std::string_view name);

}  // namespace molvek::grpc
