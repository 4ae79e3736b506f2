// Method lookup and the dynamic codec: JSON text to messages and back, received payloads decoded.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>

#include "core/grpc/grpc.hpp"
#include "core/json/decode.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"

namespace molvek::grpc {

namespace {

constexpr std::size_t kMaxJsonDepth = 100;

}  // namespace

Schema::Schema() = default;
Schema::~Schema() = default;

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
    if (why.find("expected end of input") != std::string::npos) return make_error(Errc::invalid_input, "message: " + why);
    return make_error(Errc::invalid_input, invalid + why);
  }
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  auto status = pb::util::JsonStringToMessage(pb::StringPiece(text.data(), text.size()), out.message.get(), options);
  if (!status.ok()) return make_error(Errc::invalid_input, invalid + std::string(status.message()));
  return out;
}

std::string message_json(const pb::Message& message) {
  pb::util::JsonPrintOptions options;
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string compact;
  auto status = pb::util::MessageToJsonString(message, &compact, options);
  std::string why;
  if (status.ok()) {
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
