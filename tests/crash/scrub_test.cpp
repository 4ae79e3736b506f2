// The crash scrubber: the reference table of inputs and results, then our own cases.

#include <gtest/gtest.h>

#include <string>

#include "app/crash/scrub.hpp"
#include "tests/leaks/made_keys.hpp"

namespace {

using molvek_lib::crash::is_source_file;
using molvek_lib::crash::scrub;

struct Case {
  const char* input;
  const char* result;
};

// The reference table, whole.
const Case kReference[] = {
    {"open /etc/app/config.toml failed", "open <path> failed"},
    {"at /build/src/lib.rs:42:7", "at /build/src/lib.rs:42:7"},
    {"reading /home/user/notes.txt", "reading ~/notes.txt"},
    {"at /home/user/project/src/main.rs:10:5", "at ~/project/src/main.rs:10:5"},
    {"C:\\Users\\user\\x.txt", "~\\x.txt"},
    {"missing field 'user-id'", "missing field '<name>'"},
    {"expected 'name' here", "expected 'name' here"},
    {"version 1.0.9 of app.bundle.js", "version 1.0.9 of app.bundle.js"},
    {"beta2.10.3 ready", "<host> ready"},
    {"build 2024-01-05", "build <name>"},
    {"not-found error", "not-found error"},
    {"10.0.0.5:8080 refused", "<ip> refused"},
    {"fe80:0:0:0:1:2:3:4 down", "<ip> down"},
    {"fe80::1 down", "fe80::1 down"},
    {"fe80::1:2:3:4 down", "fe80::<ip> down"},
    {"12:30:45 log", "12:30:45 log"},
    {"tokenizer", "tokenizer"},
    // The cases told in words.
    {"password: hunter2", "password: <redacted>"},
    {R"({"password": "s3cr et", "user": "ann"})", R"({"password": <redacted>, "user": "ann"})"},
    {"Authorization: Bearer abc.DEF-123", "Authorization: <redacted>"},
    {"at MOLVEK://LocalHost/assets/main.js:10:5", "at app:/assets/main.js:10:5"},
    {"GET https://api.example.com/v1/users failed", "GET <url> failed"},
    {"mail jane.doe@example.org bounced", "mail <email> bounced"},
    {"connect 'db.internal.corp:5432' refused", "connect '<host>:5432' refused"},
    {"id 123e4567-e89b-12d3-a456-426614174000 gone", "id <redacted> gone"},
    {"", ""},
};

// Our own: this program's source files, other paths, e-mail, tokens, IPv6, our origins, scripts.
const Case kOwn[] = {
    {"at /work/src/app/crash/scrub.cpp:42:7", "at /work/src/app/crash/scrub.cpp:42:7"},
    {"in (/src/core/http/send.hpp:10)", "in (/src/core/http/send.hpp:10)"},
    {"from /src/shell/app.cc and /src/x.h:3", "from /src/shell/app.cc and /src/x.h:3"},
    {"    at render (/src/ui/crash/Store.tsx:12:3)", "    at render (/src/ui/crash/Store.tsx:12:3)"},
    // A source path survives the path step, but 32 or more path characters in a row are a long token.
    {"at /work/src/ui/src/features/crash/Store.tsx:12:3", "at <redacted>.tsx:12:3"},
    {"at asio_detail_posix_thread_function", "at <redacted>"},
    {"module api.client.ts loaded", "module api.client.ts loaded"},
    {"open /var/lib/molvek/private.key", "open <path>"},
    {"file=/srv/data.bin;next", "file=<path>;next"},
    {"line\r/etc/shadow", "line<path>"},
    {"/etc/hosts at start", "<path> at start"},
    {"D:\\data\\file.txt missing", "<path> missing"},
    {"C:\\Users\\Jane\\AppData\\x.log", "~\\AppData\\x.log"},
    {"/root/.config/molvek", "~/.config/molvek"},
    {"/Users/jane/Library/x.rs:1", "~/Library/x.rs:1"},
    {"from JOSÉ.Müller@exämple.de", "from <email>"},
    {"to a+b@mail.example.co.uk.", "to <email>."},
    {"jwt eyJhbGciOi.eyJzdWIi.sig_-x end", "jwt <redacted> end"},
    {"api_key=AKIA1234 next", "api_key=<redacted> next"},
    {"Set-Cookie: sid=abc; Path=/", "Set-Cookie: <redacted> Path=/"},
    {"client-secret 'x y z'", "client-secret <redacted>"},
    {"refresh_token=\"r1\"", "refresh_token=<redacted>"},
    {"key ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef== end", "key <redacted> end"},
    {"short ABCDEFGHIJKLMNOPQRSTUVWXYZabcde end", "short ABCDEFGHIJKLMNOPQRSTUVWXYZabcde end"},
    {"2001:0db8:85a3:0000:0000:8a2e:0370:7334 gone", "<ip> gone"},
    {"[::1]:8080 local", "[::1]:8080 local"},
    {"see https://molvek.localhost/index.js:1:2 and ipc://localhost/x", "see app:/index.js:1:2 and app:/x"},
    {"dev http://localhost:1420/src/main.tsx:5:1", "dev app:/src/main.tsx:5:1"},
    {"not ours http://localhost:14200/x", "not ours <url>"},
    {"evil molvek://localhost.evil.example/x", "evil <url>"},
    // Unicode word rules: no word boundary inside a word of any script.
    {"passwordé: x", "passwordé: x"},
    {"token\u00A0=\u00A0abc", "token\u00A0=\u00A0<redacted>"},
    {"Ошибка: password=секрет", "Ошибка: password=<redacted>"},
    {"адрес ١٢٣.١.١.١ закрыт", "адрес <ip> закрыт"},
    {"ошибка-2 не тронута", "ошибка-2 не тронута"},
    {"💥 crash at https://evil.example/x 🎉", "💥 crash at <url> 🎉"},
    {"密码 password：值", "密码 password：<redacted>"},
    {"bad \xff byte /etc/passwd", "bad \xEF\xBF\xBD byte <path>"},
    {"cut \xE2\x82 off", "cut \xEF\xBF\xBD off"},
};


template <std::size_t N>
void check(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scrub(c.input), c.result);
  }
}

TEST(Scrub, ReferenceTable) { check(kReference); }

TEST(Scrub, OwnCases) { check(kOwn); }

TEST(Scrub, IsSourceFile) {
  const std::pair<const char*, bool> cases[] = {
      {"main.rs", true},     {"a/b.js:1:2", true}, {"x.mjs:10", true}, {"App.tsx", true},
      {"scrub.cpp:42:7", true}, {"x.hpp", true},   {"x.h", true},      {"x.cc:1", true},
      {"x.RS", false},       {"x.txt", false},     {"", false},        {"123:45", false},
      {"x.ts.bak", false},
  };
  for (auto [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_source_file(text), want);
  }
}

// Each planted line, scrubbed, holds nothing of its secret.
template <class Planted, std::size_t N>
void expect_secrets_gone(const Planted (&planted)[N]) {
  for (const auto& p : planted) {
    SCOPED_TRACE(p.line);
    const std::string out = scrub(p.line);
    EXPECT_EQ(out.find(p.secret), std::string::npos) << out;
  }
}

// Secrets planted the ways they turn up in page errors and logs. None of the secret values may
// survive; the words around them do. `name` is the name the secret stands under, for the lines
// that only the program's credential rule can recognise.
TEST(Scrub, PlantedSecretsAllGo) {
  struct Planted {
    const char* line;
    const char* secret;
  };
  const Planted kPlanted[] = {
      {"password: Hunt3rTwo", "Hunt3rTwo"},
      {"Password=Hunt3rTwo&next=1", "Hunt3rTwo"},
      {R"({"password":"Hunt3rTwo"})", "Hunt3rTwo"},
      {"passwd: Hunt3rTwo", "Hunt3rTwo"},
      {"my_password: Hunt3rTwo", "Hunt3rTwo"},
      {"db_password=Hunt3rTwo", "Hunt3rTwo"},
      {"dbPassword = 'Hunt3rTwo'", "Hunt3rTwo"},
      {"token=Tok3nValue", "Tok3nValue"},
      {"access_token: Tok3nValue", "Tok3nValue"},
      {"session_token=Tok3nValue", "Tok3nValue"},
      {"X-Session-Token: Tok3nValue", "Tok3nValue"},
      {R"({"refreshToken": "Tok3nValue"})", "Tok3nValue"},
      {"csrf_token=Tok3nValue;", "Tok3nValue"},
      {"secret=S3cretValue", "S3cretValue"},
      {"client_secret: S3cretValue", "S3cretValue"},
      {"X-Client-Secret=S3cretValue", "S3cretValue"},
      {"api_key=K3yValue", "K3yValue"},
      {"X-API-Key: K3yValue", "K3yValue"},
      {"apikey=K3yValue", "K3yValue"},
      {"private_key=K3yValue", "K3yValue"},
      {"privateKey: K3yValue", "K3yValue"},
      {"x-auth-key: K3yValue", "K3yValue"},
      {"X-Auth-Key=K3yValue", "K3yValue"},
      {"Authorization: Bearer Tok3nValue", "Tok3nValue"},
      {"Authorization: Basic dXNlcjpwYXNz", "dXNlcjpwYXNz"},
      {"sent Basic dXNlcjpwYXNz to the proxy", "dXNlcjpwYXNz"},
      {"header was Bearer Tok3nValue", "Tok3nValue"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNz", "dXNlcjpwYXNz"},
      {"Cookie: sid=C00kieOne", "C00kieOne"},
      {"Cookie: a=1; sid=C00kieTwo", "C00kieTwo"},
      {"Cookie: a=1; b=2; sid=C00kieThree", "C00kieThree"},
      {"cookie:theme=dark; sid=C00kieFour", "C00kieFour"},
      {"request failed\nCookie: x=y; sid=C00kieFive\nnext", "C00kieFive"},
      {"session=S3ssionValue", "S3ssionValue"},
      {"sessionId: S3ssionValue", "S3ssionValue"},
      {"credentials=Cr3dValue", "Cr3dValue"},
      {"passphrase: Phr4seValue", "Phr4seValue"},
      {"key_passphrase=Phr4seValue", "Phr4seValue"},
      {"pass=Hunt3rTwo", "Hunt3rTwo"},
      {"user=ann pass=Hunt3rTwo", "Hunt3rTwo"},
  };
  static_assert(std::size(kPlanted) == 40);
  expect_secrets_gone(kPlanted);
  // The words around the secrets stay.
  EXPECT_EQ(scrub("user=ann pass=Hunt3rTwo").substr(0, 9), "user=ann ");
  EXPECT_EQ(scrub("Cookie: a=1; b=2; sid=C00kieThree"), "Cookie: <redacted>");
  EXPECT_EQ(scrub("session_token=Tok3nValue next"), "session_token=<redacted> next");
  EXPECT_EQ(scrub("Basic authentication failed"), "Basic authentication failed");
}

// More ways secrets turn up: any scheme word takes its credential, the leak scanner's token
// shapes, command lines, cookies as a server sets them, other separators and scripts.
TEST(Scrub, PlantedSecretsOfEveryShapeGo) {
  namespace made = molvek::leaks::testing;
  struct Planted {
    std::string line;
    std::string secret;
  };
  const std::string aws = made::aws_key();
  const std::string gitlab = "glpat-" + made::alnum(20);
  const std::string pem = "MIIBOgIBAAJBAKj34GkxFhD9" + made::alnum(40);
  const Planted kPlanted[] = {
      {"Authorization: Negotiate YIIGhgYGKwYBBQUCoIIGejCC", "YIIGhgYGKwYBBQUCoIIGejCC"},
      {"Authorization: AWS AKIDQW7ERT2Y:frJIUN8DYpKDt/yllqDzg=", "frJIUN8DYpKDt/yllqDzg="},
      {"Proxy-Authorization: NTLM TlRMTVNTUAABAAAAB4II", "TlRMTVNTUAABAAAAB4II"},
      {"header sent: SharedKey acct:ctzMq410TV3wS7up", "ctzMq410TV3wS7up"},
      {"ran mysql -u root -pHunt3rTwo shop", "Hunt3rTwo"},
      {"ran curl -u ann:Hunt3rTwo -X GET", "Hunt3rTwo"},
      {"ran sshpass -p Hunt3rTwo ssh db", "Hunt3rTwo"},
      {"migrate --db-pass Hunt3rTwo --dry-run", "Hunt3rTwo"},
      {"loaded key " + aws + " from the profile", aws},
      {"push with " + gitlab + " refused", gitlab},
      {"sid=S3ssionValue; HttpOnly; Secure", "S3ssionValue"},
      {"-----BEGIN PRIVATE KEY-----\n" + pem + "\n-----END PRIVATE KEY-----", pem},
      {"key line " + pem, pem},
      {"Password — Hunt3rTwo", "Hunt3rTwo"},
      {"пароль: Hunt3rTwo", "Hunt3rTwo"},
      {"Ошибка входа. Пароль = Hunt3rTwo", "Hunt3rTwo"},
  };
  static_assert(std::size(kPlanted) == 16);
  expect_secrets_gone(kPlanted);
  // The words around them stay; names the rule calls plain keep their values.
  const Case kKept[] = {
      {"ran sshpass -p Hunt3rTwo ssh db", "ran sshpass -p <redacted> ssh db"},
      {"sid=S3ssionValue; HttpOnly", "sid=<redacted>; HttpOnly"},
      {"Password — Hunt3rTwo", "Password — <redacted>"},
      {"password-policy: strict", "password-policy: strict"},
      {"token_url: local", "token_url: local"},
      {"invalid token format", "invalid token format"},
      {"status: password=Hunt3rTwo", "status: password=<redacted>"},
  };
  check(kKept);
}

// The password word of other languages, in ASCII or not and in several words, and the logins
// that take a password on their command line or from the environment.
TEST(Scrub, PasswordsOfOtherLanguagesAndLoginsGo) {
  const Case kCases[] = {
      {"mot de passe : Hunt3rTwo", "mot de passe : <redacted>"},
      {"Passwort: Hunt3rTwo", "Passwort: <redacted>"},
      {"senha=Hunt3rTwo", "senha=<redacted>"},
      {"contraseña: Hunt3rTwo", "contraseña: <redacted>"},
      {"SSHPASS=Hunt3rTwo sshpass -e ssh db", "SSHPASS=<redacted> sshpass -e ssh db"},
      {"ran docker login -u ann -p Hunt3rTwo registry", "ran docker login -u ann -p <redacted> registry"},
      {"ran docker login --password=Hunt3rTwo", "ran docker login --password=<redacted>"},
      // Prose and plain names stay.
      {"the mot de passe field", "the mot de passe field"},
      {"mot de passe oublié", "mot de passe oublié"},
      {"docker login failed", "docker login failed"},
  };
  check(kCases);
}

// A megabyte stack: every secret in it goes, our frames stay, and the scrub ends.
TEST(Scrub, MegabyteStack) {
  std::string stack;
  while (stack.size() < (1u << 20)) {
    stack += "    at render (molvek://localhost/assets/main.js:1:2)\n";
    stack += "    token=abcdef at https://api.example.com/x user@example.com /home/ann/x\n";
  }
  std::string out = scrub(stack);
  EXPECT_EQ(out.find("abcdef"), std::string::npos);
  EXPECT_EQ(out.find("example"), std::string::npos);
  EXPECT_EQ(out.find("ann"), std::string::npos);
  EXPECT_NE(out.find("at render (app:/assets/main.js:1:2)"), std::string::npos);
}

// Runs that make a pattern retry at every position still end, and nothing of them leaks.
TEST(Scrub, HostileRunsEnd) {
  std::string dots;
  while (dots.size() < (1u << 20)) dots += "a.";
  for (const std::string& text : {dots + "b", dots + "@", "x " + dots + "@ tail"}) {
    std::string out = scrub(text);
    EXPECT_EQ(out.find("a.a"), std::string::npos);
    EXPECT_LT(out.size(), 64u);
  }
}

}  // namespace
