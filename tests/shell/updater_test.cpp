// The update signature check against signatures made by the real minisign tool.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include "core/util/base64.hpp"
#include "shell/updater.hpp"
#include "tests/support/temp_dir.hpp"

namespace molvek::shell {
namespace {

// The check takes both key and signature as base64 of a whole minisign file, comment lines
// included, not as the base64 line inside that file.
std::string base64(const std::string& bytes) { return molvek::util::base64_encode(bytes); }

class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed (scripts/deps.sh)";
    dir_ = std::make_unique<molvek::test::TempDir>();
    dir_->write("update.tar.gz", "the update's bytes\n");
    const std::string d = dir_->path;
    // -W makes keys without a password, so no prompt can block the run. hashed.sig and legacy.sig
    // sign the same bytes with the same key in minisign's two formats; other.sig differs by its
    // key.
    const std::string cmds =
        "cd '" + d + "' && minisign -G -W -p a.pub -s a.key >/dev/null && minisign -G -W -p b.pub -s b.key >/dev/null"
        " && minisign -S -s a.key -m update.tar.gz -x hashed.sig -t 'build 7' >/dev/null"
        " && minisign -S -l -s a.key -m update.tar.gz -x legacy.sig -t 'build 7' >/dev/null"
        " && minisign -S -s b.key -m update.tar.gz -x other.sig >/dev/null";
    ASSERT_EQ(std::system(cmds.c_str()), 0);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string file(const char* name) { return dir_->read(name); }
  static inline std::unique_ptr<molvek::test::TempDir> dir_;
};

TEST_F(UpdateSignature, AcceptsOnlyTheBuiltInKeysSignatureOverTheseBytes) {
  const std::string data = file("update.tar.gz"), key = base64(file("a.pub"));
  // Only the trusted comment changes, at equal length. The signature over the update's bytes still
  // fits, so the refusal has to come from the check that covers the comment.
  std::string comment_changed = file("hashed.sig");
  comment_changed.replace(comment_changed.find("build 7"), 7, "build 8");
  struct Case {
    const char* name;
    std::string data, signature, key;
    bool ok;
    // Compared only for refused rows; the accepted ones carry Errc::internal as a filler.
    Errc code;
  } const cases[] = {
      {"prehashed signature", data, base64(file("hashed.sig")), key, true, Errc::internal},
      {"legacy signature", data, base64(file("legacy.sig")), key, true, Errc::internal},
      {"one byte changed", data + "x", base64(file("hashed.sig")), key, false, Errc::tls},
      {"legacy, one byte changed", "T" + data.substr(1), base64(file("legacy.sig")), key, false, Errc::tls},
      {"trusted comment altered", data, base64(comment_changed), key, false, Errc::tls},
      {"signed with another key", data, base64(file("other.sig")), key, false, Errc::conflict},
      {"signature not base64", data, "%%%%", key, false, Errc::invalid_input},
      {"signature of another shape", data, base64("untrusted comment: x\nAAAA\n"), key, false, Errc::invalid_input},
      {"key not base64", data, base64(file("hashed.sig")), "not a key", false, Errc::invalid_input},
      {"empty key", data, base64(file("hashed.sig")), "", false, Errc::invalid_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = verify_update_signature(c.data, c.signature, c.key);
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().message);
    // A row with the wrong outcome was already reported above. The guards keep error() from being
    // read on a success and the value from being read on a failure.
    if (!c.ok && !st.ok()) {
      EXPECT_EQ(st.error().code, c.code) << st.error().message;
    }
    if (c.ok && st.ok()) {
      // On success the check returns the trusted comment, here the text given to minisign with -t.
      EXPECT_EQ(*st, "build 7");
    }
  }
  // The built-in key is 152 base64 characters, as minisign writes it.
  EXPECT_EQ(key.size(), 152u);
}

}  // namespace
}  // namespace molvek::shell
