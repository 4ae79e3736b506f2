// Method lookup and the dynamic codec: JSON text to messages and back, received payloads decoded.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <map>
#include <mutex>

#include "core/grpc/detail.hpp"
#include "core/grpc/grpc.hpp"
#include "core/json/decode.hpp"
#include "core/json/pretty.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"

namespace molvek::grpc {

namespace {

// Accepts any JSON value, so that a parse that is not strict says whether the text starts with
// a whole value: the fault of the full parse is then what follows it.
struct AnyValue final : nlohmann::json_sax<Json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Whether TEXT holds one whole JSON value followed by more than white space.
bool value_then_more(std::string_view text) {
  AnyValue sax;
  return Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, /*strict=*/false);
}

constexpr std::size_t kMaxJsonDepth = 100;

// The printer converts every descriptor a message uses into a google.protobuf.Type again for
// each message (three times for a message with one nested type); this keeps the conversions
// and hands out copies. Only successes are kept: a type missing now is asked for again.
class KeptTypes final : public pb::util::TypeResolver {
 public:
  explicit KeptTypes(const pb::DescriptorPool* pool)
      : inner_(pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pool)) {}
  static constexpr const char* kTypeUrlPrefix = "type.googleapis.com";

  pb::util::Status ResolveMessageType(const std::string& url, pb::Type* type) override {
    return resolve(messages_, url, type, [&](pb::Type* t) { return inner_->ResolveMessageType(url, t); });
  }
  pb::util::Status ResolveEnumType(const std::string& url, pb::Enum* type) override {
    return resolve(enums_, url, type, [&](pb::Enum* t) { return inner_->ResolveEnumType(url, t); });
  }

 private:
  template <class T, class Convert>
  pb::util::Status resolve(std::map<std::string, T, std::less<>>& kept, const std::string& url, T* out, Convert convert) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = kept.find(url); it != kept.end()) {
        *out = it->second;
        return pb::util::Status();
      }
    }
    auto status = convert(out);
    if (status.ok()) {
      std::lock_guard lock(mutex_);
      kept.emplace(url, *out);
    }
    return status;
  }

  std::unique_ptr<pb::util::TypeResolver> inner_;
  std::mutex mutex_;
  std::map<std::string, pb::Type, std::less<>> messages_;
  std::map<std::string, pb::Enum, std::less<>> enums_;
};

pb::util::JsonPrintOptions print_options() {
  pb::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  return options;
}

// The printer's compact text (or its failure) as the two-space text the page receives.
std::string shown_json(const pb::util::Status& status, const std::string& compact) {
  std::string why;
  if (status.ok()) {
    // The parse and dump below give the page its text; the one pass gives the same text
    // without building the tree whenever it can.
    if (auto pretty = detail::pretty_json(compact)) return std::move(*pretty);
    try {
      return Json::parse(compact).dump(2);
    } catch (const std::exception& e) {
      why = json::library_text(e);
    }
  } else {
    why = std::string(status.message());
  }
  // A JSON string, so whoever reads the text as JSON still can.
  return Json("(could not show the message as JSON: " + why + ")").dump();
}

}  // namespace

namespace detail {
std::optional<std::string> pretty_json(std::string_view compact) { return json::pretty_text(compact, json::PrettyRule::of_parse()); }
}  // namespace detail

Schema::Schema() = default;
Schema::~Schema() = default;

pb::util::TypeResolver& Schema::json_types() const {
  std::call_once(json_types_once_, [this] { json_types_ = std::make_unique<KeptTypes>(pool.get()); });
  return *json_types_;
}

Result<const pb::MethodDescriptor*> find_method(const Schema& schema, std::string_view service, std::string_view method) {
  auto s = util::trim_unicode(service);
  auto m = util::trim_unicode(method);
  if (s.empty() || m.empty()) return make_error(Errc::invalid_input, "pick a service and method (Load schema first)");
  const pb::ServiceDescriptor* svc = schema.pool->FindServiceByName(std::string(s));
  if (!svc) return make_error(Errc::not_found, "service " + std::string(service) + " is not in the schema");
  for (int i = 0; i < svc->method_count(); ++i)
    if (svc->method(i)->name() == m) return svc->method(i);
  return make_error(Errc::not_found, "method " + std::string(method) + " is not in " + std::string(service));
}

std::string method_kind(const pb::MethodDescriptor& method) {
  if (method.client_streaming()) return method.server_streaming() ? "bidi" : "clientStreaming";
  return method.server_streaming() ? "serverStreaming" : "unary";
}

Result<DynamicMessage> parse_message(const pb::Descriptor& type, std::string_view text, const Pool& pool) {
  DynamicMessage out{pool, nullptr};
  const pb::Message* prototype = pool->factory->GetPrototype(&type);
  out.message.reset(prototype->New());
  if (util::trim_unicode(text).empty()) return out;
  const std::string invalid = "message is not a valid " + type.full_name() + ": ";
  if (util::json_nests_deeper_than(text, kMaxJsonDepth)) return make_error(Errc::invalid_input, invalid + "nested deeper than 100 levels");
  try {
    Json checked = Json::parse(text);
    (void)checked;
  } catch (const Json::parse_error& e) {
    std::string why = json::library_text(e);
    // Text after a whole value is a fault of the message box's text, not of the message type.
    if (value_then_more(text)) return make_error(Errc::invalid_input, "message: " + why);
    return make_error(Errc::invalid_input, invalid + why);
  }
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  auto status = pb::util::JsonStringToMessage(pb::StringPiece(text.data(), text.size()), out.message.get(), options);
  if (!status.ok()) return make_error(Errc::invalid_input, invalid + std::string(status.message()));
  return out;
}

std::string message_json(const pb::Message& message) {
  std::string compact;
  auto status = pb::util::MessageToJsonString(message, &compact, print_options());
  return shown_json(status, compact);
}

std::string message_json(const pb::Message& message, const Schema& schema) {
  // What MessageToJsonString does, with the schema's resolver instead of a fresh one.
  const pb::Descriptor* type = message.GetDescriptor();
  if (!schema.pool || type->file()->pool() != schema.pool.get()) return message_json(message);
  std::string compact;
  auto status = pb::util::BinaryToJsonString(&schema.json_types(),
                                             std::string(KeptTypes::kTypeUrlPrefix) + "/" + type->full_name(),
                                             message.SerializeAsString(), &compact, print_options());
  return shown_json(status, compact);
}

Result<DynamicMessage> decode_message(const pb::Descriptor& type, std::string_view payload, const Pool& pool,
                                      GrpcStatus* failure) {
  DynamicMessage out{pool, nullptr};
  out.message.reset(pool->factory->GetPrototype(&type)->New());
  pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(payload.data()), static_cast<int>(payload.size()));
  in.SetRecursionLimit(100);
  if (!out.message->ParsePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
    std::string text = "could not decode the response as " + type.full_name() +
                       ": the bytes are not valid protobuf wire data for this type";
    if (failure) *failure = GrpcStatus{13, text, {}};
    return make_error(Errc::network, text);
  }
  return out;
}

}  // namespace molvek::grpc
