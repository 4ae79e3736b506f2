// The fixed catalogue of the ten tools, their input schemas, and the check of a call's
// arguments against them.
#include <algorithm>
#include <array>

#include "app/mcp/tools.hpp"
#include "core/check/document.hpp"
#include "core/contract/schema.hpp"

namespace molvek_lib::mcp::tools {

namespace {

// An empty type or description leaves that member out instead of writing an empty string.
// any_json_prop relies on this to put in a type of its own, and arguments such as `name` rely on
// it to go without a description.
json prop(std::string_view type, std::string_view description) {
  json p = json::object();
  if (!type.empty()) p["type"] = type;
  if (!description.empty()) p["description"] = description;
  return p;
}

/// A member that takes any JSON value, its type spelled out: a schema without one reads to strict
/// clients as a mistake.
json any_json_prop(std::string_view description) {
  json p = prop("", description);
  // Because "null" is in the union, takes_null() accepts an explicit null here, so `json: null`
  // goes on to the schema check as a value instead of being refused as an argument to leave out.
  p["type"] = json::array({"object", "array", "string", "number", "boolean", "null"});
  return p;
}

json headers_schema() {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // the inner braces give {"type": "string"}, the rule for each header value.
  return json{{"type", "object"},
              {"additionalProperties", {{"type", "string"}}},
              {"description",
               "Header names and values, e.g. {\"Content-Type\": \"application/json\"}. {{variables}} work."}};
}

// Shared by the two tools that send requests. set_variable declares its own `environment` instead,
// whose text does not offer "none".
json environment_schema() {
  return prop("string",
              "Environment name or id from list_environments, or \"none\". Defaults to the one active in Molvek.");
}

json variables_schema() {
  // Names are free but values are declared as strings, so a number has to be given as "5", not 5.
  return json{{"type", "object"},
              {"additionalProperties", {{"type", "string"}}},
              {"description", "Variables for this call only; they win over the environment's."}};
}

// Wraps the arguments as the top-level object schema of a tool. `properties` is set even when it
// is empty, because check_arguments reads it through a const reference, where indexing a missing
// key is not allowed.
json object_schema(json properties, std::vector<std::string> required = {}) {
  json s = json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  // With nothing required the member is left out altogether, so readers of `required` have to look
  // it up with find(), as required_argument and check_arguments do.
  if (!required.empty()) s["required"] = required;
  return s;
}

// With no properties declared, check_arguments refuses whatever argument is passed and tells the
// agent that the tool takes none.
json schema_no_args() { return object_schema(json::object()); }

json schema_list_requests() {
  json p = json::object();
  p["collection"] = prop("string", "Collection name or id. May be omitted when there is only one.");
  p["folder"] = prop("string", "Only this folder (name or path like \"Orders/Admin\") and its subfolders.");
  return object_schema(std::move(p));
}

json schema_get_request() {
  json p = json::object();
  p["request"] = prop("string", "Request id, name, or path like \"Orders/Create order\".");
  p["collection"] = prop("string", "Collection name or id, to tell requests with the same name apart.");
  return object_schema(std::move(p), {"request"});
}

json schema_get_history() {
  json p = json::object();
  // The default and the maximum stand in the description only. The schema declares no bounds, so
  // an integer outside them still fits the declared type.
  p["limit"] = prop("integer", "Default 20, max 100.");
  return object_schema(std::move(p));
}

// Nothing is listed as required, because a saved request needs `request` while an ad-hoc one needs
// `method` and `url`, and a plain `required` list cannot express that choice.
json schema_send_request() {
  json p = json::object();
  p["request"] = prop("string", "Saved request id, name or path. Omit to send an ad-hoc request.");
  p["collection"] = prop("string",
                         "Collection name or id: finds `request`, and gives an ad-hoc request its variables, auth "
                         "and headers.");
  p["method"] = prop("string", "GET, POST, PUT, PATCH, DELETE, HEAD or OPTIONS.");
  p["url"] = prop("string", "Full URL, query included. {{variables}} work, e.g. {{baseUrl}}/orders.");
  p["headers"] = headers_schema();
  p["json"] = any_json_prop("JSON body (any JSON value). Sets Content-Type: application/json.");
  p["body"] = prop("string", "Raw text body, when not JSON.");
  p["environment"] = environment_schema();
  p["variables"] = variables_schema();
  p["maxBodyBytes"] = prop("integer", "Cut the response body after this many bytes (default 20000, max 1000000).");
  return object_schema(std::move(p));
}

json schema_run_collection() {
  json p = json::object();
  p["collection"] = prop("string", "Collection name or id.");
  p["folder"] = prop("string", "Only this folder (name or path) and its subfolders.");
  p["environment"] = environment_schema();
  p["variables"] = variables_schema();
  p["bail"] = prop("boolean", "Stop at the first failing request.");
  p["iterations"] = prop("integer", "Run the requests this many times (default 1, max 100).");
  return object_schema(std::move(p), {"collection"});
}

// Only the outer shape is declared: an array whose items are objects. The fields of an item are
// told in the description, so a new field or operator has to be added to that text for agents to
// learn of it.
json array_prop(std::string_view description) {
  json a = prop("array", description);
  a["items"] = {{"type", "object"}};
  return a;
}

// Serves both adding and updating, so only `collection` is required; `id` tells the two apart, and
// the schema does not demand `name`, `method` or `url` in either case.
json schema_save_request() {
  json p = json::object();
  p["collection"] = prop("string", "Collection name or id.");
  p["id"] = prop("string", "Id of the request to update. Omit to add a new one.");
  p["version"] = prop("string",
                      "With `id`: the `version` get_request gave. The save is refused if the request changed since "
                      "then, so you never overwrite an edit you did not read.");
  p["name"] = prop("string", "");
  p["method"] = prop("string", "");
  p["url"] = prop("string", "Full URL, query included. Prefer {{variables}} such as {{baseUrl}}.");
  p["folder"] = prop("string", "Folder path like \"Orders/Admin\"; empty for the collection root.");
  p["headers"] = headers_schema();
  p["json"] = any_json_prop("JSON body.");
  p["body"] = prop("string", "Raw text body.");
  p["auth"] = prop("object",
                   "Molvek auth, e.g. {\"type\":\"inherit\"}, {\"type\":\"bearer\",\"token\":\"{{token}}\"}. New "
                   "requests inherit by default.");
  p["assertions"] = array_prop(
      "Checks, e.g. [{\"source\":\"status\",\"op\":\"eq\",\"expected\":\"201\"}, "
      "{\"source\":\"body\",\"path\":\"$.id\",\"op\":\"exists\"}]. source: body|header|status|time; op: "
      "eq|ne|lt|lte|gt|gte|contains|notContains|exists|notExists|matches.");
  p["extract"] = array_prop(
      "Values to copy into variables, e.g. [{\"variable\":\"orderId\",\"source\":\"body\",\"path\":\"$.id\"}].");
  return object_schema(std::move(p), {"collection"});
}

json schema_create_collection() {
  json p = json::object();
  p["name"] = prop("string", "");
  return object_schema(std::move(p), {"name"});
}

json schema_set_variable() {
  json p = json::object();
  p["environment"] = prop("string", "Environment name or id. Defaults to the active one.");
  p["key"] = prop("string", "");
  p["value"] = prop("string", "");
  // Required means present and not null: check_arguments does not count an empty string as
  // missing, so `value: ""` meets this rule.
  return object_schema(std::move(p), {"key", "value"});
}

// name, title, description, schema; write, destructive, open world; body.
constexpr std::array<ToolDef, 10> kTools = {{
    {"list_collections", "List collections",
     "The user's collections: id, name, number of requests, folders and collection variables.", schema_no_args,
     false, false, false, list_collections},
    {"list_requests", "List requests",
     "Saved requests of a collection in sidebar order: id, name, method, URL and folder.", schema_list_requests,
     false, false, false, list_requests},
    {"get_request", "Get request",
     "One saved request in full: URL, params, headers, body, auth, assertions and extractions, plus the auth and "
     "headers it inherits from its folder or collection.",
     schema_get_request, false, false, false, get_request},
    {"list_environments", "List environments",
     "Environments with their variables, which one is active, and which are protected (sending with them always "
     "needs the user's approval).",
     schema_no_args, false, false, false, list_environments},
    {"get_history", "Get history", "Recently sent requests, newest first: method, URL, status and time.",
     schema_get_history, false, false, false, get_history},
    {"send_request", "Send request",
     "Sends a saved request (pass `request`), or an ad-hoc one (pass `method` and `url`), with the environment's "
     "variables, the collection's auth and Molvek's cookies. Fields you pass override the saved request's. "
     "Returns status, headers, body, time, assertion results and extracted values. The request is added to "
     "Molvek's history.",
     schema_send_request, true, false, true, send_request},
    {"run_collection", "Run collection",
     "Runs a collection's (or one folder's) requests in order, like Molvek's runner: values extracted from one "
     "response feed the next requests. Returns pass/fail per request with failing assertions.",
     schema_run_collection, true, false, true, run_collection},
    {"save_request", "Save request",
     "Adds a request to a collection, or updates one (pass `id`). Missing folders in `folder` are created. "
     "Returns the request's id.",
     schema_save_request, true, false, false, save_request},
    {"create_collection", "Create collection", "Adds an empty collection to the workspace and returns its id.",
     schema_create_collection, true, false, false, create_collection},
    {"set_variable", "Set variable", "Sets (or adds) a variable in an environment.", schema_set_variable, true,
     false, false, set_variable},
}};

// Every entry names a tool once; the body is checked by ToolHandler, and every schema is built by
// each tools/list. A function's address is not compared with null here: under the sanitizers
// (no deleting of null checks) that comparison is no constant expression.
constexpr bool complete(const std::array<ToolDef, 10>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // tools_call leaves the name empty when a request gives none, so an entry with an empty name
    // would be found by find_tool and answer such a call.
    if (table[i].name.empty()) return false;
    // Comparing with the earlier entries alone covers each pair once: entry 2 is held against 0
    // and 1, entry 3 against 0, 1 and 2.
    for (std::size_t j = 0; j < i; ++j) {
      if (table[j].name == table[i].name) return false;
    }
  }
  return true;
}
// Checked while compiling. With two entries of one name, find_tool would reach only the first,
// while tool_list would still offer both.
static_assert(complete(kTools), "every tool is named once");

}  // namespace

// The span views a constant with static storage, so it, and the pointers find_tool takes from it,
// stay valid for the whole run and are owned by no caller.
std::span<const ToolDef> tool_table() { return kTools; }

// The name has to match exactly, case included. Null means no such tool, which tools_call turns
// into an invalid params error, so callers must test the result before using it.
const ToolDef* find_tool(std::string_view name) {
  for (const auto& def : tool_table()) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

json tool_descriptor(const ToolDef& def) {
  json d = json::object();
  d["name"] = def.name;
  d["title"] = def.title;
  d["description"] = def.description;
  // The schema is stored as a function and built anew here, which lets the table itself stay a
  // compile-time constant.
  d["inputSchema"] = def.schema();
  json a = json::object();
  a["title"] = def.title;
  // Derived from the same flag that tool_list filters on and tools_call checks against the access
  // level, so the hint cannot drift from what is enforced: set_variable has `write` true and gets
  // false here.
  a["readOnlyHint"] = !def.write;
  a["destructiveHint"] = def.destructive;
  a["openWorldHint"] = def.openWorld;
  d["annotations"] = std::move(a);
  return d;
}

namespace {

/// "a string", "an integer"; a union of types ("string | number") as it is.
std::string with_article(const std::string& type) {
  // The empty case has to return here, before type[0] is read below.
  if (type.find(' ') != std::string::npos || type.empty()) return type;
  // Judged by the first letter alone, which suits JSON type names: "integer", "object" and "array"
  // get "an", "string" and "boolean" get "a".
  const bool vowel = std::string_view("aeiou").find(type[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + type;
}

/// What the agent reads of one finding of argument `name`.
std::string finding_text(const std::string& name, const molvek::contract::Issue& issue) {
  using molvek::contract::IssueKind;
  // check_arguments hands the validator the argument's name as the starting path, so an equal path
  // means the argument itself has the wrong type, and naming it once is enough.
  if (issue.path == name && issue.kind == IssueKind::type) {
    return "`" + name + "` must be " + with_article(issue.expected) + ", not " + with_article(issue.actual) + ".";
  }
  // The fault lies deeper, such as a header value that is no string. The argument comes first and
  // then the path to the spot, so the agent can find it inside a large value.
  if (issue.kind == IssueKind::type) {
    return "`" + name + "`: " + issue.path + " must be " + with_article(issue.expected) + ", not " +
           with_article(issue.actual) + ".";
  }
  return "`" + name + "`: " + issue.path + ": " + issue.message + ".";
}

/// Whether the declared type of an argument names null.
bool takes_null(const json& declared) {
  auto type = declared.find("type");
  // A declaration without a type sets no limit, so null is accepted as well.
  if (type == declared.end()) return true;
  if (type->is_array()) return std::find(type->begin(), type->end(), "null") != type->end();
  return *type == "null";
}

bool required_argument(const json& schema, const std::string& name) {
  auto required = schema.find("required");
  // A schema without `required` demands nothing, which is how object_schema writes a tool whose
  // arguments are all optional.
  return required != schema.end() && std::find(required->begin(), required->end(), name) != required->end();
}

/// The arguments a tool's schema declares, as the agent reads them: "`a`, `b`"; "none".
std::string argument_names(const json& properties) {
  std::string names;
  for (const auto& [name, declared] : properties.items()) names += (names.empty() ? "`" : ", `") + name + "`";
  return names.empty() ? "none" : names;
}

}  // namespace

// Expects `args` to be an object, which tools_call has made sure of. Findings are gathered over
// all arguments instead of stopping at the first, so one answer can tell the agent several faults.
// An empty status means the tool may run.
molvek::Status check_arguments(const ToolDef& def, const json& args) {
  const json schema = def.schema();
  const json& properties = schema["properties"];
  // The validator reads its own document type, so the arguments are written out and parsed again.
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default one
  // would throw.
  const auto document = molvek::check::JsonDocument::parse(args.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!document) return molvek::make_error(molvek::Errc::invalid_input, "The arguments do not read as JSON.");
  std::vector<std::string> findings;
  for (const auto& [name, value] : args.items()) {
    auto declared = properties.find(name);
    if (declared == properties.end()) {
      // A misspelt argument left unread would do what the agent did not ask for.
      findings.push_back("`" + name + "` is no argument of " + std::string(def.name) + " (it takes " +
                         argument_names(properties) + ").");
      continue;
    }
    // Handled ahead of the schema check so that the agent is told to leave the argument out, not
    // merely that the type is wrong.
    if (value.is_null() && !takes_null(*declared)) {
      // A required one is told as missing, below.
      if (required_argument(schema, name)) continue;
      // Reading the type as one string works here: a declaration without a type counts as taking
      // null, and so does the one union in the catalogue, so neither gets this far.
      findings.push_back("`" + name + "` must be " + with_article(declared->value("type", "")) +
                         ", not null; leave it out instead.");
      continue;
    }
    std::vector<molvek::contract::Issue> issues;
    // The member is there to dereference: only declared names reach this line, and those are plain
    // ASCII that writing and parsing again leaves unchanged.
    molvek::contract::validate_schema(schema, *declared, *document->root().member(name), name, issues, 0, true);
    for (const auto& issue : issues) {
      // Findings of a lower severity are dropped and do not refuse the call.
      if (issue.severity == molvek::contract::Severity::error) findings.push_back(finding_text(name, issue));
    }
  }
  // Needs a pass of its own over the schema's list, since an argument that was not given never
  // turns up in the loop above.
  if (auto required = schema.find("required"); required != schema.end()) {
    for (const auto& name : *required) {
      auto given = args.find(name.get<std::string>());
      // Null counts as missing, which completes the case skipped above. For get_request, both {}
      // and {"request": null} end with "`request` is required", told once.
      if (given == args.end() || given->is_null()) findings.push_back("`" + name.get<std::string>() + "` is required");
    }
  }
  if (findings.empty()) return {};
  constexpr std::size_t kFindingsTold = 5;
  std::string text = "Invalid arguments for " + std::string(def.name) + ": ";
  for (std::size_t i = 0; i < findings.size() && i < kFindingsTold; ++i) text += (i ? " " : "") + findings[i];
  // Seven findings give the first five and then " (and 2 more)"; exactly five give no tail.
  // Missing arguments are added last, so in a long list they may be counted here and not named.
  if (findings.size() > kFindingsTold) text += " (and " + std::to_string(findings.size() - kFindingsTold) + " more)";
  return molvek::make_error(molvek::Errc::invalid_input, std::move(text));
}

// Keeps the order of the table. Without write tools five of the ten remain, from list_collections
// to get_history. Leaving a tool out only hides it; a call that names it anyway is refused by the
// access check in tools_call.
json tool_list(bool include_write) {
  json list = json::array();
  for (const auto& def : tool_table()) {
    if (def.write && !include_write) continue;
    list.push_back(tool_descriptor(def));
  }
  return list;
}

}  // namespace molvek_lib::mcp::tools
