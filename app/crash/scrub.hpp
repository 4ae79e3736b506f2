#pragma once
// Takes personal and secret parts out of a crash report's text before it is stored: credentials,
// tokens, URLs, e-mail addresses, user folders, paths, addresses, host names, long identifiers and
// quoted values, while keeping the words of the message, source locations and version numbers.

#include <string>
#include <string_view>

#include "core/secrets/secrets.hpp"

namespace molvek_lib::crash {

/// Nineteen fixed replacements, one after another (see scrub.cpp). Any thread, at the same time;
/// never fails: invalid UTF-8 is first decoded lossily, and a step whose matcher gives up
/// (a resource limit) redacts the rest of the text instead of letting it through.
std::string scrub(std::string_view text);

/// The same, after every form of the user's saved secrets (`saved`: the workspace's secret
/// variables) is taken out first: a value under a plain name ("header X-Note: <value>") has no
/// shape the steps know.
std::string scrub(std::string_view text, const molvek::secrets::SecretSet& saved);

/// Whether `text` names a source file of this program or of its page, with or without a
/// ":line" or ":line:column" suffix. Pure.
bool is_source_file(std::string_view text);

}  // namespace molvek_lib::crash
