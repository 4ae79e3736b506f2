#pragma once
// The documentation page: one collection as a single self-contained HTML file, and the
// text-to-HTML pieces it is built from. Every function is pure (but for the sample's file check),
// any thread, and cannot fail;
// every text that came from the collection reaches the page escaped.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codegen/codegen.hpp"
#include "core/json/json.hpp"
#include "core/model/collection.hpp"
#include "core/resolve/variables.hpp"

namespace molvek::docs {

/// The `options` argument of `docs_html`; keys other than these five are ignored.
struct DocsOptions {
  std::string theme;  // "dark" or "light" forces it; anything else follows the reader's system
  bool hideSecrets = true;
  bool includeExamples = true;
  std::vector<model::KeyValue> variables;  // laid over the collection's
  std::string generatedAt;                 // shown in the footer
  static const json::RecordDef<DocsOptions>& json_record();
};

/// What the page's cURL samples are made under, as the Code dialog's: the files rule of the
/// collection (a file part it would not read is refused in the page) and the send settings the
/// page may carry (redirects and the time limit; a proxy and TLS files are the writer's machine's).
struct SampleRule {
  util::FolderRule files;
  codegen::SampleSettings settings;
};

/// The whole page. Opens the file parts its samples name (never reads them).
std::string render_html(const model::Collection& collection, const DocsOptions& options, const SampleRule& samples = {});

// ---- the navigation ----------------------------------------------------------------------------

struct NavItem {
  bool folder = false;
  std::size_t depth = 0;
  const model::Folder* f = nullptr;
  const model::HttpRequest* r = nullptr;
};
/// Folders first at each level, each followed by its subtree, then that level's requests; then
/// every request not reached, at depth 0. A folder cycle is walked once.
std::vector<NavItem> folder_nav(const model::Collection& collection);

/// Hands out anchors: prefix + "-" + slug, the n-th repeat with "-n" appended.
class Anchors {
 public:
  std::string request_anchor(const NavItem& item);

 private:
  std::unordered_map<std::string, std::size_t> seen_;
};

// ---- text rendering ----------------------------------------------------------------------------

/// The value, or eight bullets unless it is empty or one lone {{variable}} reference.
std::string mask_secret(std::string_view value, bool hide);
/// Escaped text with each {{reference}} in a span.var.
std::string mark_variables(std::string_view text);
/// Pretty, coloured JSON for an object or array; otherwise the escaped text.
std::string highlight_json(std::string_view text);
/// The page's Markdown dialect: paragraphs, headings, lists, fenced code; links only to http,
/// https, mailto and "#" targets.
std::string render_markdown(std::string_view text);
std::string render_inline(std::string_view text);
/// "m-get", "m-post", "m-put", "m-patch", "m-delete" or "m-other".
std::string_view method_class(std::string_view method);

/// A name/value row of the page's tables.
struct Row {
  std::string name, value;
  bool enabled = true;
};
/// Appends a code box; `title` is inserted as it is (callers escape their variable parts).
void code_box(std::string& page, std::string_view title, std::string_view code);
/// Appends a titled table of the rows that have a name; nothing when none has.
void kv_table(std::string& page, std::string_view title, const std::vector<Row>& rows, const std::vector<Row>& inherited = {});

/// The page's fixed style sheet and script.
extern const std::string_view kStyleSheet;
extern const std::string_view kPageScript;
/// "sha256-" and the base64 SHA-256 of kPageScript: the CSP source that lets exactly that script
/// run in a page with a strict policy.
std::string page_script_hash();

}  // namespace molvek::docs
