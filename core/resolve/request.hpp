#pragma once
// Request resolution: a saved request and the caller's variables become the exact method, URL,
// headers and body a sender puts on the wire. No network or file access happens here.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/key_value.hpp"
#include "core/model/protocols.hpp"
#include "core/model/request.hpp"
#include "core/resolve/query.hpp"
#include "core/resolve/substitute.hpp"
#include "core/resolve/variables.hpp"
#include "core/secrets/gate.hpp"

namespace molvek::resolve {

struct BodyText {
  std::string text;  // raw, JSON and GraphQL bodies
  bool operator==(const BodyText&) const = default;
};
struct BodyForm {
  Pairs fields;  // sent URL-encoded by the HTTP engine
  bool operator==(const BodyForm&) const = default;
};
struct MultipartPart {
  std::string name;
  std::string value;  // for a file part, the path the HTTP engine reads
  bool isFile = false;
  bool operator==(const MultipartPart&) const = default;
};
struct BodyMultipart {
  std::vector<MultipartPart> parts;
  /// The folder of the collection the request was loaded from: file parts are read from it and
  /// may not leave it (http::FilePolicy). Set by the sender, not by resolution; empty for requests
  /// kept in the app, whose files are wherever their user chose them.
  std::string collectionFolder;
  bool operator==(const BodyMultipart&) const = default;
};

/// None (std::monostate), Text, Form or Multipart; plain UTF-8, nothing percent-encoded yet.
using ResolvedBody = std::variant<std::monostate, BodyText, BodyForm, BodyMultipart>;

/// The secrets a request carries, each with the origins it belongs to: its variables' saved
/// secrets (secrets::saved_secret_values) as the request's own, and values a run read from the
/// answer of a hop that carried one, as that hop origin's. Made once by the sender's preparation
/// and shared by every request it prepares with those variables (a load test's user makes it
/// once, not per request). The gate reads it on every hop. Compared by the values.
struct SavedSecrets {
  std::shared_ptr<const secrets::WireSecrets> set;
  const secrets::WireSecrets& get() const {
    static const secrets::WireSecrets none;
    return set ? *set : none;
  }
  bool operator==(const SavedSecrets& o) const { return get().owners() == o.get().owners(); }
};

/// The one shape of a request from resolution to the wire: what the HTTP engine sends.
struct ResolvedRequest {
  std::string method;  // never empty
  std::string url;     // with the query appended
  Pairs headers;       // in sending order, names may repeat
  ResolvedBody body;
  /// The name of the header that carries the request's API-key auth, exactly as it was added
  /// (resolved once: a dynamic value in the name must not resolve anew); empty when none.
  /// Senders drop that header when a redirect leaves the origin.
  std::string apiKeyHeader;
  /// Set by the sender's preparation (prepare::prepare_*), not by resolution; none: the request's
  /// body is judged by the names and shapes of the one rule only.
  SavedSecrets savedSecrets;
  bool operator==(const ResolvedRequest&) const = default;
};

/// (key, value) of each enabled row whose key as written is not empty, both substituted, in order.
Pairs resolve_pairs(const std::vector<model::KeyValue>& rows, const Variables& vars);

/// Substitutes every user-written part, applies basic/bearer/apiKey auth, adds the default
/// Content-Type of the body kind, encodes a GraphQL body and appends the query. Never fails;
/// pure apart from the dynamic values; any thread.
ResolvedRequest resolve_request(const model::HttpRequest& request, const Variables& vars);

/// The URL with the enabled, non-empty-keyed rows appended as a query (see append_query_pairs).
std::string append_query(std::string_view url, const std::vector<model::KeyValue>& rows);

/// The request's gRPC block with only `message` substituted; an empty block (source
/// "reflection") when the request has none.
model::GrpcSettings resolve_grpc_settings(const model::HttpRequest& request, const Variables& vars);

}  // namespace molvek::resolve
