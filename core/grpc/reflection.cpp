// Server reflection: the listing, one file request per service, then the missing imports pass
// by pass; v1 first, v1alpha only when v1 is not implemented.

#include <set>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>

#include "core/grpc/connection.hpp"
#include "core/grpc/detail.hpp"
#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace molvek::grpc {

namespace {

namespace v1 = ::grpc::reflection::v1;
namespace v1alpha = ::grpc::reflection::v1alpha;

// Rebuilds a server's schema through its reflection service. reflect_schema moves the work onto
// the connection's strand, where reflect_on_strand runs an Attempt for one protocol package and,
// only if that ends in a ReflectError without text, a second one for the other. An Attempt sends a
// request, waits in recv, and gathers files in table_ until no import is left to ask for; build
// then repairs the descriptors and copies them into a schema that stands alone. Stream events and
// timer expiries reach the coroutine through one mailbox.
struct V1 {
  using Request = v1::ServerReflectionRequest;
  using Response = v1::ServerReflectionResponse;
  static constexpr std::string_view kPath = "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo";
};
struct V1Alpha {
  using Request = v1alpha::ServerReflectionRequest;
  using Response = v1alpha::ServerReflectionResponse;
  static constexpr std::string_view kPath = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";
};

/// No text: the server does not implement this package. A text: any other failure.
struct ReflectError {
  std::optional<std::string> text;
};

bool reflection_service(const std::string& name) {
  return name == "grpc.reflection.v1.ServerReflection" || name == "grpc.reflection.v1alpha.ServerReflection";
}

struct Timeout {
  std::uint64_t generation;
};
using Item = std::variant<detail::StreamEvent, Timeout>;

// One try at reflection with the message classes and path of P. It is good for a single run, since
// table_, the byte count and ended_ are not reset. The connection and the metadata are held by
// reference and must outlive it.
template <class P>
class Attempt {
 public:
  Attempt(detail::Connection& connection, const Metadata& metadata)
      : conn_(connection), metadata_(metadata), mailbox_(std::make_shared<detail::Mailbox<Item>>(connection.shared_from_this())),
        timer_(connection.strand()) {}
  // Also reached when run returns early with an error, so the stream of a failed attempt is given
  // up here; stream_ is null if run never started.
  ~Attempt() {
    if (stream_) stream_->abandon();
  }

  asio::awaitable<std::variant<Pool, ReflectError>> run() {
    stream_ = conn_.make_stream();
    typename P::Request list;
    list.set_list_services("");
    // Queued before the call opens, so it is the first message of the request stream.
    stream_->write(list.SerializeAsString());
    // The callback holds the mailbox weakly, so an event arriving after the mailbox is gone is
    // dropped.
    std::weak_ptr<detail::Mailbox<Item>> box = mailbox_;
    stream_->submit(std::string(P::kPath), metadata_, kReflectionWait, [box](detail::StreamEvent e) {
      if (auto b = box.lock()) b->push(Item(std::move(e)));
    });

    auto first = co_await recv();
    if (auto* e = std::get_if<ReflectError>(&first)) co_return *e;
    auto& listing = std::get<typename P::Response>(first);
    if (listing.message_response_case() != P::Response::kListServicesResponse)
      co_return ReflectError{"unexpected reflection response"};

    for (const auto& service : listing.list_services_response().service()) {
      if (reflection_service(service.name())) continue;
      typename P::Request ask;
      ask.set_file_containing_symbol(service.name());
      if (!send(ask)) co_return ReflectError{"reflection stream closed"};
      auto answer = co_await recv();
      if (auto* e = std::get_if<ReflectError>(&answer)) {
        // A failure without text ends the whole attempt, so that reflect_on_strand can try the
        // other package; one with text costs this service only.
        if (!e->text) co_return *e;
        continue;  // that service's files are missing unless other answers bring them
      }
      if (auto fault = add_files(std::get<typename P::Response>(answer))) co_return ReflectError{*fault};
    }

    // Names already requested. A file the server could not supply stays out of table_, so without
    // this set each pass would ask for it again and the loop would not end.
    std::set<std::string> asked;
    while (true) {
      // Each pass collects the imports that table_ lacks. If a.proto imports b.proto and b.proto
      // imports c.proto, with only a.proto at hand, pass one asks for b.proto, pass two for
      // c.proto, and pass three finds nothing and stops.
      std::vector<std::string> missing;
      for (const auto& [name, file] : table_)
        for (const auto& dep : file.dependency())
          if (!table_.count(dep) && !asked.count(dep) && std::find(missing.begin(), missing.end(), dep) == missing.end())
            missing.push_back(dep);
      if (missing.empty()) break;
      for (const auto& name : missing) {
        asked.insert(name);
        pb::FileDescriptorProto builtin;
        // A well-known file the server did not send is taken from the built-in copies, without a
        // round trip.
        if (detail::builtin_file(name, &builtin)) {
          table_[name] = std::move(builtin);
          continue;
        }
        typename P::Request ask;
        ask.set_file_by_filename(name);
        if (!send(ask)) co_return ReflectError{"reflection stream closed"};
        auto answer = co_await recv();
        if (std::holds_alternative<ReflectError>(answer)) continue;  // dropped; never asked again
        if (auto fault = add_files(std::get<typename P::Response>(answer))) co_return ReflectError{*fault};
      }
    }
    stream_->close_send();
    co_return build();
  }

 private:
  // False once the sending side is closed or recv has seen the end of the stream, so no request is
  // written whose answer cannot come.
  bool send(const typename P::Request& request) {
    if (stream_->send_closed() || ended_) return false;
    return stream_->write(request.SerializeAsString());
  }

  // The next answer within 20 s, an error answer turned into its ReflectError.
  asio::awaitable<std::variant<typename P::Response, ReflectError>> recv() {
    // Cancelling the timer cannot take back a timeout already queued in the mailbox. Each call
    // therefore takes a new number and skips a Timeout with an older one: if call 3 gets its
    // answer just as its timer fires, call 4 ignores the leftover Timeout{3}.
    const std::uint64_t generation = ++generation_;
    timer_.expires_after(kReflectionWait);
    std::weak_ptr<detail::Mailbox<Item>> box = mailbox_;
    timer_.async_wait([box, generation](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto b = box.lock()) b->push(Item(Timeout{generation}));
    });
    while (true) {
      Item item = co_await mailbox_->pop();
      if (auto* t = std::get_if<Timeout>(&item)) {
        if (t->generation != generation_) continue;
        co_return ReflectError{"the server did not answer the reflection request"};
      }
      auto& e = std::get<detail::StreamEvent>(item);
      // Headers are not an answer; the loop goes on waiting under the same deadline.
      if (e.kind == detail::StreamEvent::Kind::headers) continue;
      if (e.kind == detail::StreamEvent::Kind::end) {
        timer_.cancel();
        ended_ = true;
        if (!e.status) co_return ReflectError{"the server closed the reflection stream"};
        co_return ReflectError{status_error_text(*e.status)};
      }
      stream_->consumed(e.payload.size());
      typename P::Response response;
      timer_.cancel();
      if (!response.ParseFromString(e.payload)) co_return ReflectError{"the server's reflection answer does not decode"};
      switch (response.message_response_case()) {
        case P::Response::MESSAGE_RESPONSE_NOT_SET: co_return ReflectError{"empty reflection response"};
        case P::Response::kErrorResponse:
          // 12 is gRPC's UNIMPLEMENTED. It becomes an error without text, which leads on to
          // v1alpha or, after v1alpha, to the unsupported error.
          if (response.error_response().error_code() == 12) co_return ReflectError{std::nullopt};
          co_return ReflectError{response.error_response().error_message()};
        default: co_return response;
      }
    }
  }

  // Stores the files of one answer in table_ and returns the text of a fault, or nothing on
  // success. An answer of another kind adds nothing and is no fault.
  std::optional<std::string> add_files(const typename P::Response& response) {
    if (response.message_response_case() != P::Response::kFileDescriptorResponse) return std::nullopt;
    for (const auto& bytes : response.file_descriptor_response().file_descriptor_proto()) {
      // Adds up the bytes of all answers, a file sent twice counting twice, and is checked before
      // parsing so that a descriptor over the limit is not decoded.
      total_bytes_ += bytes.size();
      if (total_bytes_ > kMaxReflectionBytes)
        return "the server's schema is larger than " + std::to_string(kMaxReflectionBytes >> 20) + " MiB";
      pb::FileDescriptorProto file;
      if (!file.ParseFromString(bytes))
        return "bad descriptor from server: the bytes are not an encoded FileDescriptorProto";
      // Copied out before file is moved from. A name received again replaces the earlier entry and
      // does not raise the file count.
      std::string name = file.name();
      table_[name] = std::move(file);
      if (table_.size() > kMaxReflectionFiles)
        return "the server's schema has more than " + std::to_string(kMaxReflectionFiles) + " files";
    }
    return std::nullopt;
  }

  // Some servers (@grpc/grpc-js's reflection, through protobufjs) send descriptors that the
  // protobuf library refuses although their meaning is plain: files without their import lists,
  // map entries not named "<Field>Entry", type names relative to their scope. They are put into
  // the canonical form first: names fully qualified, entries renamed, the files a file uses
  // added to its imports.
  void canonicalize() {
    std::map<std::string, std::string> defined;  // ".pkg.Type" -> file name
    // Fills defined with messages and enums at every depth, keyed by full name with a leading dot,
    // as in ".pkg.Outer.Inner". emplace keeps the first file that defines a name.
    std::function<void(const std::string&, const pb::DescriptorProto&, const std::string&)> index =
        [&](const std::string& scope, const pb::DescriptorProto& m, const std::string& file) {
          const std::string full = scope + "." + m.name();
          defined.emplace(full, file);
          for (const auto& e : m.enum_type()) defined.emplace(full + "." + e.name(), file);
          for (const auto& n : m.nested_type()) index(full, n, file);
        };
    // Builds the name protobuf demands of a map entry: underscores go, and the first letter and
    // each one after an underscore are raised, so "tag_ids" becomes "TagIdsEntry".
    auto entry_name = [](const std::string& field) {
      std::string out;
      bool up = true;
      for (char c : field) {
        if (c == '_') {
          up = true;
          continue;
        }
        out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        up = false;
      }
      return out + "Entry";
    };
    // Map entries first, so the index sees their final names.
    std::function<void(const std::string&, pb::DescriptorProto&)> rename = [&](const std::string& scope,
                                                                                 pb::DescriptorProto& m) {
      const std::string full = scope + "." + m.name();
      for (auto& f : *m.mutable_field()) {
        if (f.type() != pb::FieldDescriptorProto::TYPE_MESSAGE) continue;
        for (auto& n : *m.mutable_nested_type()) {
          if (!n.options().map_entry()) continue;
          const std::string& t = f.type_name();
          // The field must point at this nested entry, by bare or full name. For field tag_ids in
          // .pkg.Msg the entry becomes TagIdsEntry and the field's type .pkg.Msg.TagIdsEntry; they
          // change together, or the field would refer to a name that is gone.
          if (t != n.name() && t != full + "." + n.name()) continue;
          const std::string want = entry_name(f.name());
          if (n.name() != want) n.set_name(want);
          f.set_type_name(full + "." + want);
        }
      }
      for (auto& n : *m.mutable_nested_type()) rename(full, n);
    };
    for (auto& [name, file] : table_) {
      const std::string scope = file.package().empty() ? "" : "." + file.package();
      for (auto& m : *file.mutable_message_type()) rename(scope, m);
    }
    for (const auto& [name, file] : table_) {
      const std::string scope = file.package().empty() ? "" : "." + file.package();
      for (const auto& m : file.message_type()) index(scope, m, name);
      for (const auto& e : file.enum_type()) defined.emplace(scope + "." + e.name(), name);
    }
    // A relative name is looked up from the innermost scope outwards, as protoc does.
    auto qualify = [&](const std::string& type, std::string scope) -> std::string {
      if (type.empty() || type.front() == '.') return type;
      while (true) {
        // For type "Item" in scope ".pkg.Msg" this tries ".pkg.Msg.Item", ".pkg.Item" and ".Item".
        // A name found nowhere is returned unchanged and left to the pool in build.
        std::string candidate = scope + "." + type;
        if (defined.count(candidate)) return candidate;
        if (scope.empty()) return type;
        scope.erase(scope.rfind('.'));
      }
    };
    for (auto& [name, file] : table_) {
      std::set<std::string> needed;
      auto use = [&](std::string* type, const std::string& scope) {
        *type = qualify(*type, scope);
        auto it = defined.find(*type);
        if (it != defined.end() && it->second != name) needed.insert(it->second);
      };
      std::function<void(const std::string&, pb::DescriptorProto&)> walk = [&](const std::string& scope,
                                                                               pb::DescriptorProto& m) {
        const std::string full = scope + "." + m.name();
        for (auto& f : *m.mutable_field())
          if (f.has_type_name()) use(f.mutable_type_name(), full);
        for (auto& n : *m.mutable_nested_type()) walk(full, n);
      };
      const std::string scope = file.package().empty() ? "" : "." + file.package();
      for (auto& m : *file.mutable_message_type()) walk(scope, m);
      for (auto& svc : *file.mutable_service())
        for (auto& method : *svc.mutable_method()) {
          use(method.mutable_input_type(), scope);
          use(method.mutable_output_type(), scope);
        }
      // Imports already listed are taken out first, because protobuf refuses a file that lists one
      // twice. New ones go at the end, so the indexes in public_dependency still point at the same
      // entries.
      for (const auto& dep : file.dependency()) needed.erase(dep);
      for (const auto& dep : needed) file.add_dependency(dep);
    }
  }

  // Works in two steps: a temporary pool over the descriptor database resolves imports by name,
  // whatever the order of table_, then own_schema copies the result, because the temporary pool
  // and database end with this method.
  std::variant<Pool, ReflectError> build() {
    canonicalize();
    pb::SimpleDescriptorDatabase database;
    for (auto& [name, file] : table_) {
      pb::FileDescriptorProto copy = file;
      copy.set_name(name);
      database.AddAndOwn(new pb::FileDescriptorProto(std::move(copy)));
    }
    struct Errors : pb::DescriptorPool::ErrorCollector {
      std::optional<std::string> first;
      void AddError(const std::string& file, const std::string&, const pb::Message*, ErrorLocation,
                    const std::string& message) override {
        if (!first) first = file + ": " + message;
      }
    } errors;
    pb::DescriptorPool pool(&database, &errors);
    std::vector<const pb::FileDescriptor*> roots;
    for (const auto& [name, file] : table_) {
      const pb::FileDescriptor* f = pool.FindFileByName(name);
      if (!f) return ReflectError{"schema from the server is incomplete: " + errors.first.value_or(name + " does not build")};
      roots.push_back(f);
    }
    auto schema = detail::own_schema(roots);
    if (!schema) return ReflectError{"schema from the server is incomplete: " + schema.error().message};
    return *schema;
  }

  detail::Connection& conn_;
  const Metadata& metadata_;
  std::shared_ptr<detail::Mailbox<Item>> mailbox_;
  asio::steady_timer timer_;
  std::shared_ptr<detail::Stream> stream_;
  std::map<std::string, pb::FileDescriptorProto> table_;
  std::uint64_t generation_ = 0;
  std::size_t total_bytes_ = 0;
  // Set by recv when the end event arrives; send then refuses further requests.
  bool ended_ = false;
};

// Must run on the connection's strand. The parameters are taken by value so that the coroutine
// frame keeps the channel and the metadata each Attempt refers to.
asio::awaitable<Result<Pool>> reflect_on_strand(Channel channel, Metadata metadata) {
  auto& conn = detail::connection_of(channel);
  std::variant<Pool, ReflectError> first;
  {
    // The inner scope destroys this Attempt, and so abandons its stream, before another one is
    // opened.
    Attempt<V1> attempt(conn, metadata);
    first = co_await attempt.run();
  }
  if (auto* pool = std::get_if<Pool>(&first)) co_return *pool;
  if (auto& text = std::get<ReflectError>(first).text) co_return make_error(Errc::network, *text);
  std::variant<Pool, ReflectError> second;
  {
    Attempt<V1Alpha> attempt(conn, metadata);
    second = co_await attempt.run();
  }
  if (auto* pool = std::get_if<Pool>(&second)) co_return *pool;
  if (auto& text = std::get<ReflectError>(second).text) co_return make_error(Errc::network, *text);
  co_return make_error(Errc::unsupported,
                       "the server does not support reflection; add its .proto files instead (Schema: Proto files)");
}

}  // namespace

asio::awaitable<Result<Pool>> reflect_schema(Channel channel, Metadata metadata) {
  auto strand = detail::connection_of(channel).strand();
  auto result = co_await asio::co_spawn(
      strand,
      [](Channel c, Metadata m) -> asio::awaitable<std::optional<Result<Pool>>> {
        co_return co_await reflect_on_strand(std::move(c), std::move(m));
      }(std::move(channel), std::move(metadata)),
      // Not stopped by the caller's cancellation slot: the call ends through its own cancel, as an outcome.
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (!result) co_return make_error(Errc::internal, "reflection ended without an outcome");
  co_return std::move(*result);
}

}  // namespace molvek::grpc
