// The validator against the public JSON Schema test suite (draft 4, npm json-schema-test-suite,
// installed in tests/contract/suite): every case of the keyword groups the lenient validator
// implements, as one table. A case counts as rejected when the validator reports an error or a
// warning. The few cases where the lenient rules decide otherwise are listed with their rule.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/contract/schema.hpp"

namespace molvek::contract {
namespace {

namespace fs = std::filesystem;

// Keyword files whose keywords the validator implements (the rest, such as multipleOf, pattern,
// uniqueItems, dependencies and not, are unknown keywords to it and ignored by rule).
const char* kApplicable[] = {"additionalItems", "additionalProperties", "allOf", "anyOf", "default", "enum", "items",
                             "maxItems", "maxLength", "maximum", "minItems", "minLength", "minimum", "oneOf",
                             "patternProperties", "properties", "ref", "required", "type", "optional/format"};

// "file / group / case" → the rule that decides it otherwise.
const std::map<std::string, std::string> kLenient = {
    {"oneOf / oneOf / both oneOf valid", "oneOf is met by the first matching member; a second match is no fault"},
    {"oneOf / oneOf with base schema / both oneOf valid", "oneOf is met by the first matching member"},
    {"ref / remote ref, containing refs itself / remote ref invalid", "only references inside the document are followed"},
    {"ref / escaped pointer ref / percent invalid", "reference pointers are not percent-decoded"},
    {"optional/format / validation of URIs / a valid protocol-relative URI", "a URI needs a scheme before \"://\""},
    {"optional/format / validation of host names / a host name starting with an illegal character", "hostname is an unknown format"},
    {"optional/format / validation of host names / a host name containing illegal characters", "hostname is an unknown format"},
    {"optional/format / validation of host names / a host name with a component too long", "hostname is an unknown format"},
    {"optional/format / validation of IPv6 addresses / an IPv6 address with out-of-range values", "ipv6 is an unknown format"},
    {"optional/format / validation of IPv6 addresses / an IPv6 address with too many components", "ipv6 is an unknown format"},
    {"optional/format / validation of IPv6 addresses / an IPv6 address containing illegal characters", "ipv6 is an unknown format"},
};

fs::path suite_dir() {
  const char* root = std::getenv("MOLVEK_SOURCE_DIR");
  return fs::path(root ? root : ".") / "tests/contract/suite/node_modules/json-schema-test-suite/tests/draft4";
}

json::Value read_json(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return json::Value::parse(s.str());
}

bool rejects(const json::Value& schema, const json::Value& data) {
  auto doc = check::JsonDocument::parse(data.dump());
  if (!doc) return true;
  std::vector<Issue> issues;
  validate_schema(schema, schema, doc->root(), "$", issues, 0, true);
  for (const Issue& i : issues)
    if (i.severity != Severity::info) return true;
  return false;
}

TEST(SchemaSuite, Draft4ApplicableGroups) {
  ASSERT_TRUE(fs::exists(suite_dir())) << "the npm package is missing: run scripts/npm-deps.sh";
  std::set<std::string> differing;
  std::size_t cases = 0;
  for (const char* file : kApplicable) {
    const json::Value groups = read_json(suite_dir() / (std::string(file) + ".json"));
    for (const json::Value& group : groups) {
      for (const json::Value& t : group["tests"]) {
        ++cases;
        const std::string name = std::string(file) + " / " + group["description"].get<std::string>() + " / " +
                                 t["description"].get<std::string>();
        const bool valid = t["valid"].get<bool>();
        if (rejects(group["schema"], t["data"]) == !valid) continue;
        differing.insert(name);
        EXPECT_TRUE(kLenient.count(name)) << name << " (expected " << (valid ? "valid" : "invalid") << ")";
      }
    }
  }
  for (const auto& [name, rule] : kLenient) EXPECT_TRUE(differing.count(name)) << "agrees now: " << name;
  EXPECT_GT(cases, 180u);
}

}  // namespace
}  // namespace molvek::contract
