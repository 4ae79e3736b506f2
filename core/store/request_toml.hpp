#pragma once
// Request files and metadata files: the TOML form of `HttpRequest` and of `FolderMeta`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/model/auth.hpp"
#include "core/model/key_value.hpp"
#include "core/model/request.hpp"
#include "core/util/result.hpp"

namespace molvek::store {

/// The table of "collection.toml" and of every "folder.toml".
struct FolderMeta {
  std::string id;
  std::string name;
  std::vector<std::string> order;    // request file names in display order
  std::vector<std::string> folders;  // folder directory names in display order
  std::vector<model::KeyValue> headers;
  std::optional<model::Auth> auth;  // absent: none for the collection, inherit for a folder
  std::string description;
  std::string contract;

  bool operator==(const FolderMeta&) const = default;
  static const json::RecordDef<FolderMeta>& json_record();
};

/// The request file text in its fixed layout (secrets already replaced, folderId ignored). Pure.
std::string write_request_toml(const model::HttpRequest& request);

/// The metadata file text in its fixed layout. Pure.
std::string write_meta(const FolderMeta& meta);

/// Reads a request file's text; the error is the framed TOML reader message. Pure.
Result<model::HttpRequest> request_from_toml(std::string_view text);

/// Reads a metadata file's text. Pure.
Result<FolderMeta> meta_from_toml(std::string_view text);

}  // namespace molvek::store
