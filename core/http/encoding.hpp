#pragma once
// Request bodies as bytes on the wire: form encoding (shared by the whole program: token
// requests, code generation and the hop record rely on its exact output) and multipart forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/request.hpp"
#include "core/util/result.hpp"

namespace molvek::http {

/// application/x-www-form-urlencoded form of one text: ASCII letters, digits and "*-._" stay,
/// space becomes "+", every other byte "%XX" (upper case). Pure.
std::string percent_encode(std::string_view text);

/// "name=value" pairs, each side percent-encoded, joined by "&"; no pair is left out. Pure.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs);

/// A multipart/form-data body held whole in memory.
struct Multipart {
  std::string boundary;  // 67 characters: four random 64-bit numbers in hex joined by "-"
  std::string bytes;
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary; }
};

/// Builds the form with a fresh boundary, reading each file whole (path as written, relative
/// to the working directory) in part order; blocking reads, any thread.
/// Error: "could not read file {path}: {system error}" for the first file that fails.
Result<Multipart> build_multipart(const std::vector<resolve::MultipartPart>& parts);

/// The same framing with a given boundary and file contents already read (one per file part,
/// in order); for tests and the load tester's prebuilt bodies. Pure.
std::string multipart_bytes(const std::vector<resolve::MultipartPart>& parts, std::string_view boundary,
                            const std::vector<std::string>& file_contents);

}  // namespace molvek::http
