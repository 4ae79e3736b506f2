#pragma once
// Request bodies as bytes on the wire: form encoding (shared by the whole program: token
// requests, code generation and the hop record rely on its exact output) and multipart forms.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/request.hpp"
#include "core/util/folder_rule.hpp"
#include "core/util/result.hpp"

namespace molvek::http {

/// application/x-www-form-urlencoded form of one text: ASCII letters, digits and "*-._" stay,
/// space becomes "+", every other byte "%XX" (upper case). Pure.
std::string percent_encode(std::string_view text);

/// What a "+" stands for: a space in form text, itself in a path or a header.
enum class PlusSign { space, literal };

/// Each %XX escape (either case) as its byte, a "%" that starts no escape kept as it is, "+" as
/// `plus` says; the bytes as they come out. Pure.
std::string percent_decode_bytes(std::string_view text, PlusSign plus);

/// The reverse of percent_encode, leniently: percent_decode_bytes with "+" as space, invalid
/// UTF-8 replaced by U+FFFD. Pure.
std::string percent_decode(std::string_view text);

/// "name=value" pairs, each side percent-encoded, joined by "&"; no pair is left out. Pure.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs);

/// A multipart field name or file name as it stands between the quotes of name="..." or
/// filename="...": the quote and control bytes as %XX, as browsers write them (RFC 7578 4.2 has
/// no name*=). Pure.
std::string form_data_name(std::string_view name);

/// A multipart/form-data body held whole in memory.
struct Multipart {
  std::string boundary;  // 67 characters: four random 64-bit numbers in hex joined by "-"
  std::string bytes;
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

/// The most bytes one file part may hold; the whole form is built in memory.
inline constexpr std::size_t kMaxFilePartBytes = 256u << 20;

/// Where the files of file parts may be read from.
using FilePolicy = util::FolderRule;

/// Builds the form with a fresh boundary, reading each file whole in part order: regular files
/// only (a FIFO or device is refused, never waited on), at most kMaxFilePartBytes each, placed
/// by POLICY. Blocking reads, any thread. Error: "could not read file {path}: {why}" for the first
/// file that fails, where why is the system's words or the refusal, naming the setting that lifts it.
Result<Multipart> build_multipart(const std::vector<resolve::MultipartPart>& parts, const FilePolicy& policy = {});

/// Whether build_multipart could read the file of a file part at PATH under POLICY, told by
/// opening it (never reading): the same failure, "could not read file {path}: {why}", for a file
/// it refuses or cannot open. Any thread.
Status check_file_part(const std::string& path, const FilePolicy& policy);

/// The same framing with a given boundary and file contents already read (one per file part,
/// in order); for tests and the load tester's prebuilt bodies. Pure.
std::string multipart_bytes(const std::vector<resolve::MultipartPart>& parts, std::string_view boundary,
                            const std::vector<std::string>& file_contents);

}  // namespace molvek::http
