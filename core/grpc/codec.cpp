// Method lookup and the dynamic codec: JSON text to messages and back, received payloads decoded.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_set>

#include "core/grpc/detail.hpp"
#include "core/grpc/grpc.hpp"
#include "core/json/decode.hpp"
#include "core/util/nesting.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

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

// A code point as nlohmann's dump writes it (ensure_ascii off): the short escapes, other
// controls as six-character escapes with lower-case hex, everything else as UTF-8.
void put_code_point(std::string& out, char32_t cp) {
  switch (cp) {
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    case 0x22: out += "\\\""; return;
    case 0x5C: out += "\\\\"; return;
    default: break;
  }
  if (cp < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[cp >> 4];
    out += kHex[cp & 15];
    return;
  }
  util::append_utf8(out, cp);
}

// One pass over compact JSON writing what nlohmann's parse and dump(2) would: the same
// indentation, string escapes and number forms, without building the tree. Anything it does
// not reproduce exactly ends the pass with none.
class Reindent {
 public:
  explicit Reindent(std::string_view in) : in_(in) { out_.reserve(in.size() + in.size() / 2 + 16); }

  std::optional<std::string> run() {
    bool want_value = true;
    while (true) {
      skip_space();
      if (want_value) {
        if (at_end()) return std::nullopt;
        const char c = in_[pos_];
        if (c == '{' || c == '[') {
          ++pos_;
          skip_space();
          const char close = c == '{' ? '}' : ']';
          out_ += c;
          if (!at_end() && in_[pos_] == close) {
            ++pos_;
            out_ += close;
            want_value = false;
            continue;
          }
          frames_.push_back(Frame{c == '{', {}, {}});
          out_ += '\n';
          indent();
          if (c == '{' && !member_key()) return std::nullopt;
          continue;
        }
        if (!scalar()) return std::nullopt;
        want_value = false;
        continue;
      }
      if (frames_.empty()) break;
      if (at_end()) return std::nullopt;
      const char c = in_[pos_++];
      if (c == ',') {
        out_ += ",\n";
        indent();
        if (frames_.back().object && !member_key()) return std::nullopt;
        want_value = true;
      } else if (c == (frames_.back().object ? '}' : ']')) {
        frames_.pop_back();
        out_ += '\n';
        indent();
        out_ += c;
      } else {
        return std::nullopt;
      }
    }
    if (!at_end()) return std::nullopt;
    return std::move(out_);
  }

 private:
  struct Frame {
    bool object;
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // where each key stands in out_
    std::unordered_set<std::string> many;                     // the keys, once there are many
  };

  bool at_end() const { return pos_ >= in_.size(); }
  bool digit() const { return !at_end() && in_[pos_] >= '0' && in_[pos_] <= '9'; }
  void skip_space() {
    while (!at_end() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }
  void indent() { out_.append(2 * frames_.size(), ' '); }

  // A key, its colon, and the check that the object has not had it: the parse keeps one
  // member per key, which a copy of both would not.
  bool member_key() {
    skip_space();
    if (at_end() || in_[pos_] != '"') return false;
    const std::size_t start = out_.size();
    if (!string()) return false;
    const std::size_t length = out_.size() - start;
    Frame& frame = frames_.back();
    const std::string_view key(out_.data() + start, length);
    constexpr std::size_t kFewKeys = 16;
    if (frame.keys.size() < kFewKeys) {
      for (const auto& [at, n] : frame.keys)
        if (std::string_view(out_.data() + at, n) == key) return false;
      frame.keys.emplace_back(start, length);
    } else {
      if (frame.many.empty())
        for (const auto& [at, n] : frame.keys) frame.many.emplace(out_.data() + at, n);
      if (!frame.many.emplace(key).second) return false;
    }
    skip_space();
    if (at_end() || in_[pos_] != ':') return false;
    ++pos_;
    out_ += ": ";
    return true;
  }

  bool scalar() {
    const char c = in_[pos_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      if (in_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        out_ += word;
        return true;
      }
    }
    return false;
  }

  std::optional<char32_t> hex4() {
    if (in_.size() - pos_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = util::hex_digit(in_[pos_++]);
      if (digit < 0) return std::nullopt;
      v = (v << 4) | static_cast<char32_t>(digit);
    }
    return v;
  }

  bool string() {
    ++pos_;
    out_ += '"';
    while (true) {
      const std::size_t plain = pos_;
      while (!at_end()) {
        const auto b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      out_.append(in_.data() + plain, pos_ - plain);
      if (at_end()) return false;
      const auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"') {
        ++pos_;
        out_ += '"';
        return true;
      }
      if (b < 0x20) return false;
      if (b >= 0x80) {
        char32_t cp = 0;
        const std::size_t n = util::decode_utf8_at(in_, pos_, cp);
        if (n == 0) return false;
        out_.append(in_.data() + pos_, n);
        pos_ += n;
        continue;
      }
      if (in_.size() - pos_ < 2) return false;
      const char e = in_[pos_ + 1];
      pos_ += 2;
      char32_t cp = 0;
      switch (e) {
        case '"': cp = 0x22; break;
        case '\\': cp = 0x5C; break;
        case '/': cp = 0x2F; break;
        case 'b': cp = 0x08; break;
        case 'f': cp = 0x0C; break;
        case 'n': cp = 0x0A; break;
        case 'r': cp = 0x0D; break;
        case 't': cp = 0x09; break;
        case 'u': {
          auto unit = hex4();
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
          cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          break;
        }
        default: return false;
      }
      put_code_point(out_, cp);
    }
  }

  // Integers within 64 bits are written as they came ("-0" as "0"); any other number as the
  // parse's double, through nlohmann's own formatting.
  bool number() {
    const std::size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (!digit()) return false;
    if (in_[pos_] == '0') ++pos_;
    else
      while (digit()) ++pos_;
    bool integral = true;
    if (!at_end() && in_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    if (integral) {
      if (*first == '-') {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return false;
        if (v == 0) first = last - 1;
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return false;
      }
      out_.append(first, last);
      return true;
    }
    double v = 0;
    if (std::from_chars(first, last, v).ec != std::errc() || !std::isfinite(v)) return false;
    out_ += Json(v).dump();
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
};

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
std::optional<std::string> pretty_json(std::string_view compact) { return Reindent(compact).run(); }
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
