#pragma once
#include <map>
#include <string>

namespace molvek {

/// The name-to-value map passed with every send; a secret arrives as "secret:NAME".
/// Names compare exactly, byte for byte.
using Variables = std::map<std::string, std::string>;

}  // namespace molvek
