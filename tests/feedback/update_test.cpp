/*
 * Tests the update path, from version strings and feed answers up to the check, install and
 * open-page commands. The first tests call the parsing functions directly; the UpdateCommands
 * fixture runs the commands over HTTP against a scripted peer, with packages signed by the
 * minisign tool. A typical command test arranges a package and its feed with offer(), then runs
 * update_check, which leaves the found release in Updates, and then update_install, which
 * downloads, verifies and puts the package in place of the installed file. The order matters,
 * because install acts on the release that the check left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/commands/dispatcher.hpp"
#include "app/update/release.hpp"
#include "app/update/updates.hpp"
#include "app/update/version.hpp"
#include "core/util/base64.hpp"
#include "tests/app/fake_host.hpp"
#include "tests/feedback/peer.hpp"
#include "tests/support/process.hpp"

namespace molvek_lib::update {
namespace {

namespace fs = std::filesystem;
using testing::show;

TEST(Semver, ReadsOnlySemanticVersions) {
  // A leading "v" is accepted, and a hyphen may stand inside a pre-release identifier, as in
  // "alpha-1".
  const char* kValid[] = {"1.0.9", "v1.2.3", "0.0.0", "1.2.3-rc.1", "1.2.3-alpha-1.x", "1.2.3+build.7", "10.20.30-0.a+b"};
  // Numeric parts may not have leading zeros, in the pre-release either ("01"), and surrounding
  // spaces are not trimmed. The last entry has a well-formed shape but a major number too large
  // for 64 bits.
  const char* kInvalid[] = {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                            "1.2.x", " 1.2.3", "1.2.3 ", "latest", "1.2.3-é", "99999999999999999999.0.0"};
  for (const char* v : kValid) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(parse_semver(v));
  }
  for (const char* v : kInvalid) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(parse_semver(v));
  }
}

TEST(Semver, PrecedenceFollowsSemverOrg) {
  // Each is below the next.
  const char* kOrder[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                          "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.9",      "1.0.10",
                          "1.1.0",        "2.0.0"};
  // Twelve versions give eleven neighbouring pairs, each compared both ways round. Pairs such as
  // beta.2 and beta.11, or 1.0.9 and 1.0.10, would come out reversed if numbers were compared as
  // text.
  for (std::size_t i = 0; i + 1 < std::size(kOrder); ++i) {
    SCOPED_TRACE(std::string(kOrder[i]) + " < " + kOrder[i + 1]);
    EXPECT_TRUE(compare(*parse_semver(kOrder[i]), *parse_semver(kOrder[i + 1])) < 0);
    EXPECT_TRUE(compare(*parse_semver(kOrder[i + 1]), *parse_semver(kOrder[i])) > 0);
  }
  // Neither the build metadata after "+" nor the leading "v" takes part in the comparison.
  EXPECT_TRUE(compare(*parse_semver("1.2.3+a"), *parse_semver("v1.2.3+b")) == 0);
}

TEST(Extra, ReadLeniently) {
  struct Case {
    const char* name;
    const char* feed;
    const char* info;  // date, title, changes and download of the UpdateInfo
  };
  // The extras are taken together or not at all: one member of a wrong type loses the good ones
  // too. In the "numeric title" row the valid pub_date and download are dropped along with the
  // title, and the download falls back to "B/download", built from the base "B" passed below.
  const Case kCases[] = {
      {"none of them", R"({})", R"([null,null,[],"B/download"])"},
      {"all of them",
       R"({"pub_date":"2026-03-01T10:00:00Z","title":"Faster","changes":[{"type":"new","title":"Tabs"},{"type":"fixed","title":"Crash"}],"download":"B/get"})",
       R"(["2026-03-01T10:00:00Z","Faster",[{"type":"new","title":"Tabs"},{"type":"fixed","title":"Crash"}],"B/get"])"},
      {"change without type", R"({"changes":[{"title":"Tabs"}]})", R"([null,null,[{"type":"","title":"Tabs"}],"B/download"])"},
      {"nulls count as absent", R"({"title":null,"changes":null})", R"([null,null,[],"B/download"])"},
      {"change without title drops all", R"({"title":"T","changes":[{"type":"new"}]})", R"([null,null,[],"B/download"])"},
      {"numeric title drops all", R"({"title":3,"pub_date":"d","download":"B/x"})", R"([null,null,[],"B/download"])"},
      {"numeric change title drops all", R"({"title":"T","changes":[{"title":5}]})", R"([null,null,[],"B/download"])"},
      {"changes not a list", R"({"title":"T","changes":{"title":"x"}})", R"([null,null,[],"B/download"])"},
      {"change type a number", R"({"title":"T","changes":[{"type":1,"title":"x"}]})", R"([null,null,[],"B/download"])"},
      {"other members ignored", R"({"title":"T","colour":[1]})", R"([null,"T",[],"B/download"])"},
  };
  Release release;
  release.current = "1.0.9";
  release.version = "1.1.0";
  release.notes = "notes";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto info = update_info(release, read_extra(nlohmann::json::parse(c.feed)), "dev", false, "B");
    EXPECT_EQ(nlohmann::ordered_json::array({info["date"], info["title"], info["changes"], info["download"]}).dump(), c.info);
    // The notes come from the release and not from the extras, so they survive even the rows that
    // drop every extra.
    EXPECT_EQ(info["notes"], "notes");
  }
}

TEST(Feed, AnswersOfTheFeed) {
  struct Case {
    const char* name;
    long status;
    const char* body;
    // The Retry-After header as received. A number is worded as "in 120 seconds", a date as
    // "after" that date, and no header as "later".
    std::optional<std::string> retryAfter;
    const char* result;  // "none", the offered version and package, or the error text
  };
  // The running version is 1.0.9 for every row, so 1.0.9-rc.1 counts as older, while v1.0.10 is
  // newer and keeps its "v" in the result. A missing signature is no error at this stage: it is
  // shown as an empty third field, hence the trailing space in "1.1.0 u ".
  const Case kCases[] = {
      {"no update", 204, "", std::nullopt, "none"},
      {"garbage", 200, "<html>hello</html>", std::nullopt, "the release feed's answer is not a JSON object"},
      {"a list", 200, "[1,2]", std::nullopt, "the release feed's answer is not a JSON object"},
      {"no version", 200, R"({"url":"u"})", std::nullopt, "the release feed's answer has no version"},
      {"not semver", 200, R"({"version":"1.2","url":"u"})", std::nullopt, "the release feed's version \"1.2\" is not a semantic version"},
      {"older", 200, R"({"version":"1.0.8","url":"u","signature":"s"})", std::nullopt, "none"},
      {"same", 200, R"({"version":"1.0.9","url":"u","signature":"s"})", std::nullopt, "none"},
      {"pre-release of ours", 200, R"({"version":"1.0.9-rc.1","url":"u"})", std::nullopt, "none"},
      {"newer, flat", 200, R"({"version":"1.1.0","url":"u","signature":"s"})", std::nullopt, "1.1.0 u s"},
      {"newer, per platform", 200, R"({"version":"v1.0.10","platforms":{"linux-x86_64":{"url":"p","signature":"q"}}})", std::nullopt, "v1.0.10 p q"},
      {"newer, unsigned", 200, R"({"version":"1.1.0","url":"u"})", std::nullopt, "1.1.0 u "},
      {"not for us", 200, R"({"version":"1.1.0","platforms":{"windows-x86_64":{"url":"p"}}})", std::nullopt,
       "the release feed offers no package for linux-x86_64"},
      {"no package", 200, R"({"version":"1.1.0"})", std::nullopt, "the release feed's answer has no package address"},
      {"429 with Retry-After", 429, "", "120", "the release feed answered 429 Too Many Requests; try again in 120 seconds"},
      {"429 with a date", 429, "", "Wed, 21 Oct 2026 07:28:00 GMT",
       "the release feed answered 429 Too Many Requests; try again after Wed, 21 Oct 2026 07:28:00 GMT"},
      {"429 without Retry-After", 429, "", std::nullopt, "the release feed answered 429 Too Many Requests; try again later"},
      {"server error", 503, "down", std::nullopt, "the release feed answered 503 Service Unavailable"},
  };
  // The brackets balance and the rest is a valid newer release, so the depth limit is the one
  // reason left to refuse this answer.
  const std::string deep = R"({"version":"1.1.0","url":"u","x":)" + std::string(150000, '[') + std::string(150000, ']') + "}";
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  // The case holds just a pointer into `deep`, which therefore has to outlive the loop.
  cases.push_back({"nested 150,000 levels", 200, deep.c_str(), std::nullopt, "the release feed's answer nests deeper than 128 levels"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_feed(c.status, c.body, c.retryAfter, "1.0.9");
    // There are three outcomes to tell apart: an error, a success without a release, and a success
    // with one. The outer result must be tested before the inner optional is looked at.
    std::string shown = !r ? r.error().message : !*r ? "none" : (*r)->version + " " + (*r)->url + " " + (*r)->signature;
    EXPECT_EQ(shown, c.result);
  }
}

// ---- the commands against the service stand-in ---------------------------------------------

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison in the caller.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Standard input is /dev/null so that a tool which asks a question gets end of file instead of
// blocking the test run.
int run(const std::string& command) { return molvek::test::run_shell(command + " </dev/null", true).status; }

// A minisign key pair made for the test, and signatures in the feed's form (base64 of the file).
struct Signer {
  Signer(const fs::path& dir, const std::string& name) : dir(dir), name(name) {
    fs::create_directories(dir);
    // -W makes a key without a password, so signing later needs no prompt, and -f overwrites a key
    // of the same name.
    EXPECT_EQ(run("minisign -G -W -f -p " + pub().string() + " -s " + sec().string()), 0);
  }
  fs::path pub() const { return dir / (name + ".pub"); }
  fs::path sec() const { return dir / (name + ".key"); }
  std::string public_key() const { return molvek::util::base64_encode(read_file(pub())); }
  // Returns the signature file as plain text; callers encode it themselves, which lets a test
  // alter the text first. `comment` becomes the trusted comment, which minisign signs too and in
  // which install looks for the version.
  std::string sign(const fs::path& file, const std::string& comment = "molvek 1.1.0") const {
    // The signature lands beside the signed file, which the tests keep under "out", so it does not
    // disturb the listing that expect_untouched() makes.
    const fs::path sig = file.string() + ".minisig";
    EXPECT_EQ(run("minisign -S -s " + sec().string() + " -m " + file.string() + " -x " + sig.string() + " -t '" + comment + "'"), 0);
    return read_file(sig);
  }
  fs::path dir;
  std::string name;
};

// What one update_install call produced: its final answer, and the progress events in the order
// they were sent.
struct Install {
  std::string answer;
  std::vector<nlohmann::ordered_json> events;
};

// Gives each test its own peer, key pair, host and a small shell script posing as the installed
// AppImage. Updates is configured as version 1.0.9 of the appimage kind, and tests change single
// settings through `updates` before they call a command.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = host.registry.manage<Updates>();
    ASSERT_TRUE(made);
    updates = *made;
    appImage = fs::path(dir.path) / "Molvek.AppImage";
    write_file(appImage, "#!/bin/sh\necho old\n");
    fs::permissions(appImage, fs::perms(0755));
    fs::create_directory(fs::path(dir.path) / "out");
    // The placeholders are filled in at each check. With the defaults below, the path becomes
    // /api/update/linux/x86_64/appimage/1.0.9.
    updates->settings.feed = peer.base() + "/api/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}";
    updates->settings.currentVersion = "1.0.9";
    updates->settings.publicKey = signer.public_key();
    updates->settings.bundle = service::BundleKind::appimage;
    updates->settings.appImage = appImage;
    // Records the program instead of starting it, so a test can see both that a restart was asked
    // for and of which file.
    updates->settings.restart = [this](const fs::path& program) {
      restarted.push_back(program.string());
      return molvek::Status{};
    };
  }

  std::string call(const std::string& command, std::string_view payload = "{}") {
    auto record = std::make_shared<testing::CallRecord>();
    commands::invoke_handler(testing::make_call(host, record, command, payload));
    return show(record->wait());
  }

  // Waits for the answer before collecting the messages, so the events of the whole run are there.
  // The ids that come with the messages are dropped.
  Install install() {
    auto record = std::make_shared<testing::CallRecord>();
    commands::invoke_handler(testing::make_call(host, record, "update_install", R"({"onEvent":"__CHANNEL__:7"})"));
    Install result{show(record->wait()), {}};
    for (auto& [id, m] : record->messages()) result.events.push_back(m);
    return result;
  }

  // A package under /pkg/{name} and a feed offering it, signed by `by` (none: unsigned).
  fs::path offer(const std::string& name, std::string_view contents, const Signer* by, nlohmann::json spec = {}) {
    const fs::path file = fs::path(dir.path) / "out" / name;
    write_file(file, contents);
    const std::string signature = by ? molvek::util::base64_encode(by->sign(file)) : "";
    // Without a spec the peer serves the file just written. With one, the file is still written
    // and signed, but the peer follows the spec, so the served bytes may differ from the signed
    // ones.
    if (spec.is_null()) spec = {{"file", file.string()}};
    // One call sets both the package and the feed. Tests that need a different signature call
    // set() again with just a feed, and the package stays available.
    peer.set({{"packages", {{name, spec}}},
              {"feed",
               {{"status", 200},
                {"body",
                 {{"version", "1.1.0"}, {"notes", "n"}, {"title", "Faster"},
                  {"url", peer.base() + "/pkg/" + name}, {"signature", signature}}}}}});
    return file;
  }

  // The installed copy is as before and nothing else was left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(appImage), "#!/bin/sh\necho old\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The order is by character code, so the capital M sorts first. A leftover partial download or
    // backup beside the AppImage would appear as an extra name.
    EXPECT_EQ(names, (std::vector<std::string>{"Molvek.AppImage", "keys", "out"}));
    EXPECT_TRUE(restarted.empty());
  }

  // The order of these members matters: the peer puts the service address into the environment
  // before the host is built, and `signer` needs the path of `dir`. Destruction runs the other
  // way, so the host goes before the directory and the peer.
  testing::ServicePeer peer;
  molvek::test::TempDir dir;
  Signer signer{fs::path(dir.path) / "keys", "test"};
  testing::FakeHost host;
  Updates* updates = nullptr;
  fs::path appImage;
  std::vector<std::string> restarted;
};

TEST_F(UpdateCommands, CheckAnswersTheOfferAndAsksWithOurKind) {
  offer("a", "#!/bin/sh\necho new\n", &signer);
  EXPECT_EQ(call("update_check"),
            "ok " R"({"current":"1.0.9","version":"1.1.0","date":null,"title":"Faster","notes":"n","changes":[],"download":")" +
                peer.base() + R"(/download","installable":true,"bundle":"appimage"})");
  // The first logged request is the feed's, so the settings posted by offer() do not shift the
  // indexes.
  EXPECT_EQ(peer.log()[0]["url"], "/api/update/linux/x86_64/appimage/1.0.9");
  // A copy whose kind is not known still asks, with "unknown" in place of the kind.
  updates->settings.bundle = std::nullopt;
  call("update_check");
  EXPECT_EQ(peer.log()[1]["url"], "/api/update/linux/x86_64/unknown/1.0.9");
}

TEST_F(UpdateCommands, InstallReplacesTheAppImageAndRestartsIt) {
  offer("a", "#!/bin/sh\necho new\n", &signer);
  ASSERT_EQ(call("update_check").substr(0, 3), "ok ");
  auto result = install();
  EXPECT_EQ(result.answer, "ok null");
  EXPECT_EQ(read_file(appImage), "#!/bin/sh\necho new\n");
  // The package arrives as bytes without a mode, so the install itself has to see to it that the
  // new file is executable.
  EXPECT_EQ(fs::status(appImage).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(restarted, std::vector<std::string>{appImage.string()});
  // Fatal on purpose: with fewer events the indexing below would be out of range.
  ASSERT_GE(result.events.size(), 3u);
  // The new script is 19 bytes long, and this first event already reports all of it. The last two
  // events are addressed from the end, so further download events would not upset them.
  EXPECT_EQ(result.events.front().dump(), R"({"type":"downloading","done":19,"total":19})");
  EXPECT_EQ(result.events[result.events.size() - 2].dump(), R"({"type":"installing"})");
  EXPECT_EQ(result.events.back().dump(), R"({"type":"restarting"})");
}

TEST_F(UpdateCommands, DownloadWithoutLengthReportsNoTotal) {
  offer("a", "", &signer, {{"size", 200000}, {"noLength", true}});
  // The signature is of an empty file, so the install fails after the download, as it must.
  call("update_check");
  auto result = install();
  std::uint64_t last = 0;
  for (const auto& e : result.events) {
    if (e["type"] != "downloading") continue;
    EXPECT_TRUE(e["total"].is_null());
    // `last` starts at zero and must grow strictly, so an event that reports no progress, even the
    // first one, fails.
    EXPECT_GT(e["done"].get<std::uint64_t>(), last);
    last = e["done"];
  }
  EXPECT_EQ(last, 200000u);
  EXPECT_EQ(result.answer, R"(error "Update failed: The update's signature does not match its contents")");
  expect_untouched();
}

TEST_F(UpdateCommands, BadPackagesLeaveTheInstalledCopyAlone) {
  // A second key pair in the same directory, so that the listing checked by expect_untouched()
  // keeps its three names.
  Signer other(fs::path(dir.path) / "keys", "other");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* answer;
  };
  // Each answer names the exact reason, which also shows which check came first. The cut transfer
  // lacks 100000 - 5000 = 95000 bytes, and the announced 2147483648 bytes exceed 1024 MB, which is
  // 1073741824. Both offers carry the signature of an empty file, yet fail before the signature is
  // judged.
  const Case kCases[] = {
      {"signed with another key", [&] { offer("a", "new", &other); },
       R"(error "Update failed: The update is signed with another key than the one built in")"},
      {"signature of another file",
       [&] {
         const fs::path decoy = fs::path(dir.path) / "out" / "decoy";
         write_file(decoy, "something else");
         const std::string sig = molvek::util::base64_encode(signer.sign(decoy));
         // The offer comes first because it also sets a feed, here with an empty signature; the
         // next call puts the decoy's signature in its place.
         offer("a", "new", nullptr);
         peer.set({{"feed", {{"status", 200}, {"body", {{"version", "1.1.0"}, {"url", peer.base() + "/pkg/a"}, {"signature", sig}}}}}});
       },
       R"(error "Update failed: The update's signature does not match its contents")"},
      {"altered trusted comment",
       [&] {
         const fs::path file = fs::path(dir.path) / "out" / "a";
         write_file(file, "new");
         std::string sig = signer.sign(file);
         // Twelve characters replace twelve, so the layout of the signature file and the signature
         // over the package stay intact, and just the comment no longer fits its own signature.
         sig.replace(sig.find("molvek 1.1.0"), 12, "molvek 9.9.9");
         offer("a", "new", nullptr);
         peer.set({{"feed", {{"status", 200}, {"body", {{"version", "1.1.0"}, {"url", peer.base() + "/pkg/a"}, {"signature", molvek::util::base64_encode(sig)}}}}}});
       },
       R"(error "Update failed: The update's trusted comment was altered")"},
      {"genuine older package offered as newer",
       [&] {
         const fs::path file = fs::path(dir.path) / "out" / "a";
         write_file(file, "old but signed");
         // This signature is valid for these bytes. Only the signed comment reveals that version
         // 1.0.0 is being offered as 99.0.0, and without that comparison an old release could be
         // installed as an update.
         const std::string sig = molvek::util::base64_encode(signer.sign(file, "molvek 1.0.0"));
         offer("a", "old but signed", nullptr);
         peer.set({{"feed", {{"status", 200}, {"body", {{"version", "99.0.0"}, {"url", peer.base() + "/pkg/a"}, {"signature", sig}}}}}});
       },
       R"(error "Update failed: the package is signed as \"molvek 1.0.0\", not as version 99.0.0")"},
      {"signed without a version",
       [&] {
         const fs::path file = fs::path(dir.path) / "out" / "a";
         write_file(file, "new");
         const std::string sig = molvek::util::base64_encode(signer.sign(file, "timestamp:1 file:a"));
         offer("a", "new", nullptr);
         peer.set({{"feed", {{"status", 200}, {"body", {{"version", "1.1.0"}, {"url", peer.base() + "/pkg/a"}, {"signature", sig}}}}}});
       },
       R"(error "Update failed: the package is signed as \"timestamp:1 file:a\", not as version 1.1.0")"},
      {"garbage signature",
       [&] {
         offer("a", "new", nullptr);
         peer.set({{"feed", {{"status", 200}, {"body", {{"version", "1.1.0"}, {"url", peer.base() + "/pkg/a"}, {"signature", "bm90IGEgc2ln"}}}}}});
       },
       R"(error "Update failed: The update signature is malformed")"},
      {"cut short", [&] { offer("a", "", &signer, {{"size", 100000}, {"cutAt", 5000}}); },
       R"(error "Update failed: transfer closed with 95000 bytes remaining to read")"},
      {"2 GB announced", [&] { offer("a", "", &signer, {{"size", 1000}, {"lie", 2147483648LL}}); },
       R"(error "Update failed: the package is larger than 1024 MB")"},
      {"missing package", [&] { offer("a", "new", &signer, {{"none", true}}); peer.set({{"packages", nlohmann::json::object()}}); },
       R"(error "Update failed: Download request failed with status: 404 Not Found")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The check accepts all of these offers, since the package and its signature are judged at
    // install. Stopping on a failure keeps install from acting on the release of the previous
    // case.
    ASSERT_EQ(call("update_check").substr(0, 3), "ok ");
    EXPECT_EQ(install().answer, c.answer);
    expect_untouched();
  }
}

TEST_F(UpdateCommands, EndlessDownloadIsBounded) {
  // The limit is 1048576 bytes and the body 3145728. With no length announced, the excess can be
  // noticed only by counting what arrives.
  updates->settings.maxPackage = 1 << 20;
  offer("a", "", &signer, {{"size", 3 << 20}, {"noLength", true}});
  call("update_check");
  EXPECT_EQ(install().answer, R"(error "Update failed: the package is larger than 1 MB")");
  expect_untouched();
}

TEST_F(UpdateCommands, ARefusedDownloadIsNotReadToTheEnd) {
  updates->settings.maxPackage = 1 << 20;
  // The body is over the limit here as well, but the answer names the status, so the status
  // decides before the size does.
  offer("a", "", &signer, {{"size", 3 << 20}, {"status", 500}});
  call("update_check");
  EXPECT_EQ(install().answer, R"(error "Update failed: Download request failed with status: 500 Internal Server Error")");
  expect_untouched();
}

TEST_F(UpdateCommands, CopiesThatCannotReplaceThemselvesDownloadNothing) {
  EXPECT_EQ(install().answer, R"(error "No update to install. Check for updates again.")");
  // An unsigned release is still reported by the check, but as not installable. The signed offer
  // further down is refused for the other reason, the deb kind.
  offer("a", "new", nullptr);
  EXPECT_NE(call("update_check").find(R"("installable":false)"), std::string::npos);
  EXPECT_EQ(install().answer, R"(error "This copy of Molvek cannot update itself. Download the new installer instead.")");
  offer("a", "new", &signer);
  updates->settings.bundle = service::BundleKind::deb;
  EXPECT_NE(call("update_check").find(R"("installable":false,"bundle":"deb")"), std::string::npos);
  EXPECT_EQ(install().answer, R"(error "This copy of Molvek cannot update itself. Download the new installer instead.")");
  // The refusal has to come before any transfer, so the log may hold no request for a package.
  for (const auto& r : peer.log()) EXPECT_FALSE(r["url"].get<std::string>().starts_with("/pkg/"));
  expect_untouched();
}

TEST_F(UpdateCommands, FailedChecksKeepThePendingUpdateAndNothingEmptiesIt) {
  offer("a", "new", &signer);
  ASSERT_EQ(call("update_check").substr(0, 3), "ok ");
  struct Case {
    nlohmann::json feed;
    const char* answer;
  };
  // In each row the check itself fails. The 2 MB of spaces pass the 1 MB limit on answers, and the
  // redirect is refused because localhost counts as another host than 127.0.0.1.
  const Case kCases[] = {
      {{{"status", 200}, {"body", "garbage"}}, R"(error "Could not check for updates: the release feed's answer is not a JSON object")"},
      {{{"status", 429}, {"body", ""}, {"headers", {{"retry-after", "30"}}}},
       R"(error "Could not check for updates: the release feed answered 429 Too Many Requests; try again in 30 seconds")"},
      {{{"status", 429}, {"body", ""}}, R"(error "Could not check for updates: the release feed answered 429 Too Many Requests; try again later")"},
      {{{"status", 200}, {"body", {{"version", "one"}}}}, R"(error "Could not check for updates: the release feed's version \"one\" is not a semantic version")"},
      {{{"status", 200}, {"body", std::string(2 << 20, ' ')}}, R"(error "Could not check for updates: the answer is larger than 1 MB")"},
      {{{"status", 302}, {"body", ""}, {"headers", {{"location", "http://localhost:1/api/update/x"}}}},
       R"(error "Could not check for updates: the service redirected to another host (http://localhost:1/api/update/x), which is not followed")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.feed.dump());
    peer.set({{"feed", c.feed}});
    EXPECT_EQ(call("update_check"), c.answer);
    // `found` is shared with the command handlers, so it is read under the mutex.
    std::lock_guard lock(updates->mutex);
    EXPECT_TRUE(updates->found);
  }
  // This check succeeds and finds nothing newer than 1.0.9, and that does empty the pending
  // update, so the install below has nothing to act on.
  peer.set({{"feed", {{"status", 200}, {"body", {{"version", "1.0.1"}, {"url", "u"}}}}}});
  EXPECT_EQ(call("update_check"), "ok null");
  EXPECT_EQ(install().answer, R"(error "No update to install. Check for updates again.")");
}

TEST_F(UpdateCommands, TheLimitCoversTheFeedButNotASlowDownload) {
  updates->settings.limitMs = 300;
  const std::string zeros(4 * 65536, '\0');
  // The body comes from the spec, yet the install can succeed only if it equals the 262144 zero
  // bytes that were signed.
  offer("slow", zeros, &signer, {{"size", zeros.size()}, {"pauseMs", 150}});
  ASSERT_EQ(call("update_check").substr(0, 3), "ok ");
  // Five pauses of 150 ms: longer than the limit, yet far above the low-speed floor.
  EXPECT_EQ(install().answer, "ok null");
  EXPECT_EQ(read_file(appImage), zeros);
  // A delay of 3000 ms is far beyond the limit of 300 ms, so the check has to give up.
  peer.set({{"feed", {{"status", 204}, {"delayMs", 3000}}}});
  const std::string prefix = R"(error "Could not check for updates: Operation timed out after )";
  // Only the start is compared, because curl's message goes on with the elapsed time, which
  // varies.
  EXPECT_EQ(call("update_check").substr(0, prefix.size()), prefix);
}

TEST_F(UpdateCommands, SameHostRedirectIsFollowed) {
  offer("a", "new", &signer);
  nlohmann::json body = {{"version", "1.1.0"}, {"url", "u"}, {"signature", "s"}};
  peer.set({{"feed", {{"status", 200}, {"body", body}}}});
  // The placeholder sits inside the redirect's target and is filled in before the request is sent.
  // Host and port stay the same, which is what lets the redirect be followed.
  updates->settings.feed = peer.base() + "/redirect?to=" + peer.base() + "/api/update/{{target}}";
  EXPECT_NE(call("update_check").find(R"("version":"1.1.0")"), std::string::npos);
}

TEST_F(UpdateCommands, OpenPageOnlyForTheServicesPages) {
  const fs::path record = fs::path(dir.path) / "out" / "opened";
  // While this is set, opened pages are written to the file, where the test can read them back.
  setenv("MOLVEK_OPEN_RECORD", record.c_str(), 1);
  struct Case {
    std::string url;
    bool opens;
  };
  const std::string http_as_https = "https" + peer.base().substr(4) + "/";
  // The address must start with the base followed by a slash, letter case included. The bare base
  // fails for want of the slash, and ".evil.test/" fails because it continues the host part
  // instead of starting a path.
  const Case kCases[] = {
      {peer.base() + "/", true},
      {peer.base() + "/privacy#feedback", true},
      {peer.base(), false},
      {http_as_https, false},
      {"HTTP" + peer.base().substr(4) + "/", false},
      {peer.base() + ".evil.test/", false},
      {"http://localhost:1/", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(call("update_open_page", nlohmann::json({{"url", c.url}}).dump()),
              c.opens ? "ok null" : R"(error "Only 127.0.0.1 pages can be opened.")");
  }
  // Exactly the two permitted pages were recorded, each quoted on its own line, so a refused
  // address never got as far as being opened.
  EXPECT_EQ(read_file(record), "\"" + peer.base() + "/\"\n\"" + peer.base() + "/privacy#feedback\"\n");
  // The directory does not exist, so recording fails, which stands for a browser that cannot be
  // started.
  setenv("MOLVEK_OPEN_RECORD", (fs::path(dir.path) / "no-such-dir" / "opened").c_str(), 1);
  EXPECT_EQ(call("update_open_page", nlohmann::json({{"url", peer.base() + "/"}}).dump()),
            "error \"Could not open the browser: Could not open " + peer.base() + "/\"");
  unsetenv("MOLVEK_OPEN_RECORD");
}

}  // namespace
}  // namespace molvek_lib::update
