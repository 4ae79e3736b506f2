#pragma once
// Bruno: the .bru block format, the request record both Bruno sources fill, its conversion to the
// shared model, the collection folder walk and the JSON export.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/import/result.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"

namespace molvek::import::bruno {

struct BruEntry {
  std::string key;
  std::string value;
  bool enabled = true;
  bool operator==(const BruEntry&) const = default;
};

/// A dictionary, a text or a list of items, by the block's name and bracket.
using BruContent = std::variant<std::vector<BruEntry>, std::string, std::vector<std::string>>;

struct BruBlock {
  std::string name;
  BruContent content;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// The seq of a request or folder that has none (or an unreadable one, NaN included): after every
/// numbered sibling. NaN never reaches a comparison, so every sort here has a strict weak order.
inline constexpr double kNoSeq = 1.7976931348623157e308;

struct BruRequest {
  std::string name;
  std::string method = "GET";
  std::string url;
  std::vector<BruEntry> query;
  std::vector<BruEntry> pathParams;
  std::vector<BruEntry> headers;
  std::string bodyMode;
  std::string bodyText;
  std::vector<BruEntry> formFields;
  std::vector<model::FormField> multipartFields;
  std::string graphqlVariables;
  std::string authMode;
  Pairs authFields;
  std::vector<BruEntry> postResponseVars;
  std::vector<BruEntry> preRequestVars;
  std::vector<BruEntry> asserts;
  std::string docs;
  std::string type;
  double seq = kNoSeq;
  bool preRequestScriptHasCode = false;
  bool postResponseScriptHasCode = false;
  bool testsHaveCode = false;
};

// ---- the .bru reader: never fails ----

std::vector<BruBlock> parse_blocks(std::string_view text);
/// The entries of the first block of that name when it is a dictionary, else none.
std::vector<BruEntry> block_entries(const std::vector<BruBlock>& blocks, std::string_view name);
/// The value of the first entry with that key (disabled ones too) in block_entries, else "".
std::string block_value(const std::vector<BruBlock>& blocks, std::string_view block, std::string_view key);
/// The text of the first block of that name when it is a text block, else "".
std::string block_text(const std::vector<BruBlock>& blocks, std::string_view name);
/// True when a line, trimmed, is neither empty nor a "//" comment.
bool script_has_code(std::string_view text);
/// A decimal float (inf and nan words accepted); kNoSeq for anything else and for NaN.
double read_seq(std::string_view text);
/// The request a .bru file holds; `fallback_name` when its meta block names none.
BruRequest parse_request_file(std::string_view text, const std::string& fallback_name);

// ---- conversion to the shared model ----

/// "{{process.env." replaced by "{{" everywhere in the text.
std::string rewrite_env(std::string_view text);
/// The request, its reasons recorded under `item` in `notes` and its description; its pre-request
/// variables merged into `variables`. Id empty, no folder.
model::HttpRequest convert_request(const BruRequest& request, const std::string& item, std::vector<ImportNote>& notes,
                                   std::vector<model::KeyValue>& variables);
model::Auth convert_auth(std::string_view mode, const Pairs& settings, std::vector<std::string>& reasons);
struct AssertTarget {
  model::ValueSource source;
  std::string path;
};
std::optional<AssertTarget> assert_target(std::string_view expression);
std::string fill_path_param(std::string_view segment, const std::vector<BruEntry>& path_params);

// ---- sources ----

/// A collection folder holding "bruno.json". Reads only beneath `path`: links that lead out of it
/// are not followed, a directory met twice (a link back) is passed over with a note, devices and
/// FIFOs are not read. Errors: "{}: {}" for a directory that cannot be listed, "{}: no .bru requests
/// found", "… nested too deeply"; a stop that says no ends the walk as `import_cancelled()`. The
/// result is finalized with the source "bruno".
ImportOutcome import_bruno_folder(const std::filesystem::path& path, ImportStop* stop = nullptr);

bool is_bruno_json(const json::Value& document);
/// A Bruno JSON export; error "the Bruno collection has no requests".
ImportOutcome import_bruno_json(const json::Value& document, ImportStop* stop = nullptr);
/// A single .bru request file, named `collection_name` when the file names no request.
ImportOutcome import_bru_file(std::string_view text, const std::string& collection_name);

// ---- shared by the two sources ----

/// The label of a nested item: the prefix, " / " and the name; the name alone at the top.
std::string label_of(const std::string& prefix, const std::string& name);
/// Bruno's "seq" then name order of siblings, stable. NaN seqs have been read as kNoSeq already.
bool seq_before(double seq_a, std::string_view name_a, double seq_b, std::string_view name_b);

}  // namespace molvek::import::bruno
