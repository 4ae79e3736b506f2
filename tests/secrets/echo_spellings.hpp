#pragma once
// Saved secrets as hosts echo them back: a layer or two of encoding, mixed families, another
// form of the value (base64, hex, UTF-16, a Latin-1 misreading), characters that do not show,
// a value cut in two. One table for every view that hides secrets: the matcher itself, what
// agents read, the AI prompt, the run reports and the documentation page each walk it.

#include <string>
#include <string_view>
#include <vector>

#include "core/secrets/secrets.hpp"

namespace molvek::secrets::testing {

/// The saved value most rows echo, and one with letters outside ASCII.
inline const std::string kEchoed = "Zq8+Kp2/Vw9=Lr4Tx6N";
inline const std::string kEchoedLetters = "p\xC3\xA4ssw\xC3\xB6rd-9Kx";  // "pässwörd-9Kx"
/// An OAuth client whose pair a token error echoes as the Authorization header it got.
inline const std::string kEchoClientId = "my app";
inline const std::string kEchoClientSecret = "s3cr3t+/=Kq9";

struct EchoSpelling {
  std::string name;
  std::string secret;     // the saved value (the client secret for `client` rows)
  bool client = false;    // saved as the client secret of `kEchoClientId`
  std::string echo;       // what the host writes
  std::string masked;     // the echo once masked with "#"
  std::string peer;       // the spelling tests/peers/http/server.js writes this form in (/reflect/<peer>)
};

/// Whether a text a view shows still holds the row's secret in any form: the matcher, held to
/// the table by its own test, is the judge for every consumer (each masks in its own way around
/// it: a secret-named pair whole, a member by its name).
inline bool still_holds(const EchoSpelling& row, std::string_view text) {
  SecretSet set;
  if (row.client) set.add_client_secret_basic(kEchoClientId, row.secret);
  else set.add(row.secret);
  return set.contains(text);
}

inline std::vector<EchoSpelling> echo_spellings() {
  using namespace std::string_literals;
  const std::string s = kEchoed, u = kEchoedLetters;
  return {
      {"percent with \\/", s, false, "k=Zq8%2BKp2\\/Vw9%3DLr4Tx6N", "k=#", "pct-jslash"},
      {"double-encoded return_to", s, false, "return_to=https%3A%2F%2Fapp.test%2Fcb%3Fk%3DZq8%252BKp2%252FVw9%253DLr4Tx6N",
       "return_to=https%3A%2F%2Fapp.test%2Fcb%3Fk%3D#", "double"},
      {"base64 of the value", s, false, "{\"seen\":\"WnE4K0twMi9Wdzk9THI0VHg2Tg==\"}", "{\"seen\":\"#\"}", "b64"},
      {"base64url of the value", "Zq8>Kp2?Vw9~Lr4", false, "t=WnE4PktwMj9Wdzl-THI0;", "t=#;", "b64url"},
      {"hex of the value", s, false, "digest 5a71382b4b70322f5677393d4c72345478364e.", "digest #.", "hex"},
      {"hex in capitals", s, false, "digest 5A71382B4B70322F5677393D4C72345478364E.", "digest #.", "HEX"},
      {"upper-cased echo", s, false, "KEY ZQ8+KP2/VW9=LR4TX6N REJECTED", "KEY # REJECTED", "upper"},
      {"UTF-8 read as Latin-1, JSON-escaped", u, false, "{\"u\":\"p\\u00c3\\u00a4ssw\\u00c3\\u00b6rd-9Kx\"}", "{\"u\":\"#\"}", "json-latin1"},
      {"UTF-16 LE", u, false, "raw: "s + std::string("p\0\xE4\0s\0s\0w\0\xF6\0r\0d\0-\0" "9\0K\0x\0", 24) + " end",
       "raw: # end", "utf16le"},
      {"UTF-16 BE", u, false, "raw: "s + std::string("\0p\0\xE4\0s\0s\0w\0\xF6\0r\0d\0-\0" "9\0K\0x", 24) + " end",
       "raw: # end", "utf16be"},
      {"\\x escapes", s, false, "'Zq8\\x2BKp2/Vw9\\x3DLr4Tx6N'", "'#'", "x"},
      {"quoted-printable", s, false, "key=3DZq8+Kp2/Vw9=3DLr4Tx6N", "key=3D#", "qp"},
      {"&#37; before percent escapes", s, false, "<a href=\"?k=Zq8&#37;2BKp2&#37;2FVw9&#37;3DLr4Tx6N\">", "<a href=\"?k=#\">", "html-pct"},
      {"&amp; before a numeric entity", s, false, "<b>Zq8&amp;#43;Kp2/Vw9&amp;#61;Lr4Tx6N</b>", "<b>#</b>", "html-amp"},
      {"zero-width space inside", s, false, "k: Zq8+Kp2\xE2\x80\x8B/Vw9=Lr4Tx6N", "k: #", "zwsp"},
      {"soft hyphen inside", s, false, "k: Zq8+Kp2/Vw9\xC2\xAD=Lr4Tx6N", "k: #", "shy"},
      {"zero-width space as a JSON escape", s, false, "\"Zq8+Kp2\\u200b/Vw9=Lr4Tx6N\"", "\"#\"", "json-zw"},
      {"split over two JSON strings", s, false, "[\"Zq8+Kp2/\", \"Vw9=Lr4Tx6N\"]", "[\"#\"]", "json-split"},
      {"NFD of the NFC value", u, false, "who: pa\xCC\x88sswo\xCC\x88rd-9Kx!", "who: #!", "nfd"},
      {"a value after a name and \"=\"", "AB12cdEF34gh", false, "k=AB12cdEF34gh&x=20Zq8Kp2", "k=#&x=20Zq8Kp2", "raw"},
      {"a value of hex digits after \"=\"", "20C3A4ffe19b", false, "x=20C3A4ffe19b&y=1", "x=#&y=1", "raw"},
      {"client_secret_basic echoed", kEchoClientSecret, true, "{\"got\":\"Basic bXkrYXBwOnMzY3IzdCUyQiUyRiUzREtxOQ==\"}",
       "{\"got\":\"Basic #\"}"},
  };
}

}  // namespace molvek::secrets::testing
