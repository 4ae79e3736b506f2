#pragma once
// The one rule for credentials: which names (header names, query, form and JSON field names,
// variable names) carry them, and whether a value holds literal text rather than only `{{...}}`
// references. The collection store's ".env" split, the redirect header strip, MCP and AI masking,
// the leak scanner, the documentation writer, run reports and the crash scrubber all ask here,
// which is why the word lists are fixed here and nowhere else.
//
// How a name is judged (`is_secret_name`):
// 0. A name that begins with "secret:" (how the store keeps a secret among the variables) is
//    secret, whatever follows.
// 1. The name is cut into words: every character other than an ASCII letter or digit separates
//    (so "-", "_", ".", ":", blanks and non-ASCII bytes), and so does each camelCase step
//    ("signingKey" -> signing|key, "APIKey" -> api|key) and each step between letters and digits
//    ("pwd2" -> pwd|2). Words are compared in ASCII lower case; the squeezed name is the words
//    joined with nothing between them ("X-Api-Key" -> "xapikey").
// 2. A name whose last word only describes a credential (url, uri, endpoint, type, name, policy,
//    expiry, expires) is not secret: "token_url", "TokenType", "secretName", "password-policy".
// 3. Long words count wherever they stand in the squeezed name, because people glue them to
//    others ("accesstoken", "dbpassword"): token, secret, password, passwd, passphrase, passcode,
//    credential, authorization, session, apikey, accesskey, privatekey, signature, bearer, csrf,
//    xsrf, and the password words of other languages written in ASCII: passwort, motdepasse
//    ("mot de passe", "motDePasse"). So
//    "private" counts only with "key" ("privateKey", "private_key"; "privateNotes" is plain).
// 4. Short words count only as whole words, so "pin" does not match "shipping", "auth" does not
//    match "author" and "otp" does not match "footpath": pwd, pass, pin, otp, totp, hotp, jwt, sig,
//    auth, authn, authz, authenticate, authentication, verifier (code_verifier), assertion
//    (client_assertion), mfa, cvv, cvc, senha. "cookie" and "cookies" count only as the last word: the
//    header or field named so ("Cookie", "Set-Cookie", "session_cookie"), not "cookieConsent".
// 5. The word "key" or "keys" counts anywhere ("key", "X-Auth-Key", "access_key", "Api_Key_Id"),
//    unless the word before it says the key only names or orders something: idempotency, public,
//    primary, foreign, sort, partition, cache, row, object, hot, dedupe ("Idempotency-Key").
// 6. A few well-known credential headers that none of the words name, compared squeezed: dpop
//    (camelCase would cut it apart), signed assertions and forwarded client certificates
//    (x-forwarded-client-cert, x-ssl-client-cert, ssl-client-cert, x-amzn-oidc-data) and the ids
//    of id and key pairs (x-algolia-application-id, cf-access-client-id, client-id, x-client-id,
//    x-api-user).
// 7. A name holding the word for a password in another script (пароль, 密码, パスワード, 비밀번호,
//    contraseña, hasło, ...), as written or in its usual capitals, where it stands.
//
// The word lists of these steps and the list of auth scheme words are exported below
// (`secret_words`, `scheme_words`): a consumer that must build a pattern of its own builds it
// from them, so no second list exists.
//
// Secrets inside a body are found by one reader, `body_secret_values`: JSON members (also in
// JSON written as an escaped string inside another), XML elements and attributes (and the
// HTML habit of a secret-named `name` beside a `value` or `content`), YAML keys and header
// lines, `name=value` pairs in any text, and multipart parts; and anywhere, a value the caller
// knows to be saved as a secret.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace molvek::secrets {

/// The words of a name as step 1 above cuts them, ASCII-lower-cased, in order. Pure.
std::vector<std::string> name_words(std::string_view name);

/// True when a value stored under this name is a credential, by the rule above. An empty name,
/// or one of only separators, is not secret. Pure, any thread; no allocation for names of up
/// to 64 bytes.
bool is_secret_name(std::string_view name);

/// The answers of a judge of names (`is_secret_name` unless told) for the last few names of one
/// text: the names of a body repeat (every element of an array has the same members), and a
/// stream of members in the same order finds its answer at the first look. Keeps its own copies
/// of the names. Not shared between threads.
class NameMemo {
 public:
  using Judge = bool (*)(std::string_view);
  explicit NameMemo(Judge judge = is_secret_name) : judge_(judge) {}
  bool secret(std::string_view name);

 private:
  static constexpr std::size_t kSize = 16;
  Judge judge_;
  std::string names_[kSize];
  bool answers_[kSize] = {};
  std::size_t next_ = 0;  // where the next answer is written
  std::size_t size_ = 0;
  std::size_t look_ = 0;  // where the next look starts: after the last name found
};

/// The rule above for a header or variable name; the documentation writer and run reports ask it.
inline bool is_sensitive_name(std::string_view name) { return is_secret_name(name); }

/// The rule above for a header name: the headers whose literal values the store moves into
/// ".env" and that a redirect to another origin drops.
inline bool is_sensitive_header(std::string_view name) { return is_secret_name(name); }

/// True for a query or form name that is secret (`is_secret_name`) and for "code", OAuth's
/// authorization code in a redirect's query or a token request's form. Pure.
bool is_secret_query_name(std::string_view name);

/// THE rule for one pair of a query or a form: its name is secret (`is_secret_name`), or it is
/// OAuth's authorization code: "code" with a value that is not a number of up to six digits (an
/// authorization code is never one), so that a status or an error number ("?code=302") is read
/// as it is. Pure.
bool is_secret_query_pair(std::string_view name, std::string_view value);

/// A form or query name or value as a server reads it: "+" is a space, "%XX" a byte. Pure.
std::string form_decoded(std::string_view text);

/// The words of the steps above, in lower case.
struct SecretWords {
  std::span<const std::string_view> describing;  // step 2: a last word that only describes
  std::span<const std::string_view> glued;       // step 3: anywhere in the squeezed name
  std::span<const std::string_view> whole;       // step 4: as whole words
  std::span<const std::string_view> last;        // step 4: only as the last word
  std::span<const std::string_view> keys;        // step 5: "key" and "keys"
  std::span<const std::string_view> key_namers;  // step 5: words before "key" that make it plain
  std::span<const std::string_view> headers;     // step 6: squeezed header names
  std::span<const std::string_view> scripts;     // step 7: as written, in UTF-8
};
const SecretWords& secret_words();

/// The auth scheme words a credential value may begin with ("Bearer x", "Negotiate x",
/// "AWS4-HMAC-SHA256 Credential=..."), lower case.
std::span<const std::string_view> scheme_words();

/// True when the word is one of `scheme_words`, ASCII case-insensitive. Pure.
bool is_scheme_word(std::string_view word);

/// The value without a leading scheme word and the blanks after it ("Bearer abc" -> "abc"),
/// trimmed; a value that does not begin with a scheme word and a blank comes back trimmed. Pure.
std::string_view strip_scheme(std::string_view value);

/// True when the value still holds text once every complete "{{...}}" reference is removed and the
/// rest is trimmed, unless that rest is only a scheme word (`is_scheme_word`). An unclosed "{{"
/// counts as text. Pure.
bool is_literal_secret(std::string_view value);

/// Where the password of a URL's user information lies: "scheme://user:password@host/..." gives
/// the offsets of "password" (begin, end); a URL without "://", without "@" in its authority or
/// without ":" in its user information gives begin == end == npos. Pure.
struct Span {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  bool empty() const { return begin == end; }
};
Span url_password(std::string_view url);

/// TEXT with each of SPANS (sorted by start) replaced by MARKER; a span that starts inside one
/// already replaced is passed over. Pure.
std::string replace_spans(std::string_view text, const std::vector<Span>& spans, std::string_view marker);

/// The user information of one URL written in a text: `whole` is "user:password" (or "user"),
/// `password` the part after its first ":" (empty when there is none or it is empty), and
/// `next` where a search for the following URL goes on.
struct UserInfo {
  Span whole;
  Span password;
  std::size_t next = std::string_view::npos;
};

/// The user information of every URL in the text, in order: after each "://" the authority runs
/// to "/", "?", "#", a quote or white space (ASCII or Unicode), and its last "@" ends the user
/// information. Authorities without "@" are left out. Linear in the text. Pure.
std::vector<UserInfo> url_user_infos(std::string_view text);

/// The user information of the URL's own authority (after its first "://"), or an empty one.
UserInfo url_user_info(std::string_view url);

/// The credential after each scheme word in a text ("Bearer abc", "negotiate YII...", also inside
/// other text): a run of token characters (letters, digits and "+/=._~:-") of at least 8 bytes
/// that holds a digit, a symbol or both letter cases, so that prose ("Basic authentication")
/// stays. In text order, none overlapping. Pure.
std::vector<Span> scheme_credentials(std::string_view text);

/// One credential a text holds by its shape, whatever name it stands under: the text from `start`
/// to `end`. `rule` and `label` are static texts; `high` is the leak scanner's severity.
///
///   token rules   aws-access-key, github-token, gitlab-token, stripe-live-key, stripe-test-key
///                 (medium), slack-token, anthropic-key, openai-key, google-api-key, sendgrid-key,
///                 npm-token, jwt (medium), webhook-url, jwe (medium, five parts),
///                 stripe-webhook-secret (whsec_), google-oauth (GOCSPX-, ya29.),
///                 huggingface-token (hf_), pypi-token (pypi-), docker-token (dckr_pat_),
///                 shopify-token (shpat_, shpss_, shpca_, shppa_), digitalocean-token (dop_v1_,
///                 doo_v1_, dor_v1_), databricks-token (dapi), linear-key (lin_api_),
///                 planetscale-token (pscale_tkn_, pscale_pw_, pscale_oauth_), rubygems-key,
///                 grafana-token (glsa_, glc_), xai-key, groq-key (gsk_), vault-token (hvs., hvb.),
///                 age-key (AGE-SECRET-KEY-1), openrouter-key (sk-or-v1-), tailscale-key (tskey-),
///                 sentry-token (sntrys_, sntryu_): a vendor's prefix and a counted run,
///                 tried where a token starts or after "+ . / ="; a match holding a placeholder
///                 word or fewer than 5 distinct letters and digits is dropped. A webhook URL
///                 (Slack, Discord, Microsoft Teams, Zapier) is found by its host and path and
///                 covers the whole URL, scheme included: it posts as the integration
///   private-key   a PEM block whose label holds "PRIVATE KEY", to its END line or the text's end
///   url-password  the literal password of a URL's user information (no placeholder)
///   dsn-password  the literal password of a Go database DSN ("app:pw@tcp(db:3306)/shop")
struct ShapeMatch {
  std::string_view rule;
  std::string_view label;
  std::size_t start = 0;
  std::size_t end = 0;
  bool high = true;
};

/// The shapes above in the text: ordered by start, none overlapping (the earlier start wins; at
/// equal starts the order above), none starting inside a `{{...}}` reference. Linear. Pure.
std::vector<ShapeMatch> shape_matches(std::string_view text);

/// One of the placeholder passwords ("***", "password", only x or * characters, empty). Pure.
bool is_placeholder(std::string_view value);

/// The passwords a command line carries, whoever reads it: "curl -u ann:pw" (also -U, --user,
/// --proxy-user), "mysql -ppw" and "--password=pw" (mysqldump, mysqladmin, mariadb too),
/// "sshpass -p pw", "SSHPASS=pw", "redis-cli -a pw" (and --pass), "docker login -p pw" (podman,
/// nerdctl, helm; -p only after "login"). Quotes around a value are left out; shell and `{{...}}`
/// references and placeholders are not passwords. In text order, none overlapping. Pure.
std::vector<Span> command_line_passwords(std::string_view text);

/// THE URL masker, for every view that shows a URL (agents, the AI prompt, run reports): the
/// password of the URL's user information, the literal value of every query and fragment pair
/// whose name `is_secret_query_name` accepts (OAuth's "?code=" included), and every
/// `secret_value_parts` part (a token in the path or as the user name, a nested URL's password,
/// a webhook URL whole), each replaced by `marker`. A value that is only a `{{...}}` reference
/// stays; a text without "://" has only its value parts masked. Pure.
std::string mask_url(std::string_view url, std::string_view marker);

/// The parts of a value that are credentials by the value itself: every `shape_matches` hit and
/// the literal value of a URL's query or fragment pair whose name `is_secret_query_name` accepts
/// ("https://x/token?client_secret=v"), a credential after a scheme word (`scheme_credentials`:
/// "Bearer v"), a command line's password (`command_line_passwords`) and the literal secret members of a value that is itself a body or a form
/// (`body_secret_values`: '{"password":"v"}', "token=v"). Ordered, none overlapping. Pure.
std::vector<Span> secret_value_parts(std::string_view value);

/// True when the value itself is a credential: it has a `secret_value_parts` part. Plain values
/// stay plain ("strict", "https://api.test", "postgres://app@db/prod"). Pure.
bool value_is_secret(std::string_view value);

/// True when a named value is a secret whole: its name begins with "secret:" (the user saved it
/// as one), or its name is secret (`is_secret_name`) and the value is not a URL. A URL under a
/// secret name ("tokenBase", "authBase") is secret only in its credential parts. Pure.
bool is_secret_as_a_whole(std::string_view name, std::string_view value);

/// The parts of a named value that are secret: the whole value, trimmed, when it is secret as a
/// whole, else its `secret_value_parts`. Pure.
std::vector<Span> secret_pair_parts(std::string_view name, std::string_view value);

/// THE rule for a named value (a variable, a JSON member, a header): secret when it is secret as
/// a whole (`is_secret_as_a_whole`) or its value is (`value_is_secret`). Pure.
bool is_secret_pair(std::string_view name, std::string_view value);

/// What may be shown or shared of a secret value: for a URL, the URL with only its secret parts
/// blanked and white space around it trimmed ("postgres://app:@db/prod",
/// "https://x/token?client_secret=&a=1"); for a URL that
/// is a credential as a whole (a webhook) and for any other value, the empty string. Pure.
std::string blank_secret_parts(std::string_view value);

/// A named value as a file everyone may read keeps it (".env.example"): empty for a value secret
/// as a whole, `blank_secret_parts` for a secret value, the value itself when it is plain. Pure.
std::string shared_value(std::string_view name, std::string_view value);

/// The values a send's variables hold as secrets, by `SecretSet::add_named` (the whole value
/// under a secret name, "secret:NAME" included, else its `secret_value_parts`) of each variable
/// whose value is literal (`is_literal_secret`) and no placeholder: trimmed, once, longest
/// first. Pure.
std::vector<std::string> saved_secret_values(const std::map<std::string, std::string>& variables);

/// One value inside a JSON text: [begin, end) of a string's content (inside its quotes, `quoted`)
/// or of a number or literal, and the member's name as written between its quotes (escapes kept).
struct MemberValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
  std::string_view name;
  /// For a JSON number or literal found by `body_secret_values`: the quote that makes a
  /// replacement text a JSON string where it stands ("\"", or "\\\"" inside an escaped string);
  /// empty otherwise.
  std::string_view scalar_quote;
};

/// The values of the JSON text's members whose names `is_secret_name` accepts, in text order:
/// strings, numbers and literals other than null; an object or array under such a name is walked
/// into, its members judged by their own names. The text is read as tokens, so a cut or invalid
/// document is read as far as it goes. Linear in the text. Pure.
std::vector<MemberValue> secret_member_values(std::string_view json_text);

/// True when the last member a path names is secret by `is_secret_name`: "$.token",
/// "$.data['access_token']", "items[0].password", or a header name ("Authorization"). Pure.
bool is_secret_path(std::string_view path);

/// The secrets of a body of any type, read by every syntax above at once (the text need not be
/// well formed, nor say what it is): each value's [begin, end) in the text, whether it stood in
/// quotes, and the name it stood under as written (empty for a saved value found on its own).
/// `saved` are values the caller holds as secrets (a variable's, an auth field's): every place
/// where one occurs in any of its `spellings` counts too, so a body no syntax reads still shows what it holds; values
/// shorter than 4 bytes once trimmed are ignored there. In text order, none overlapping.
/// Linear in the text for each saved value. Pure.
std::vector<MemberValue> body_secret_values(std::string_view text, std::span<const std::string> saved = {});

/// What of a body text is secret in every view that hides secrets: the body reader's values
/// (`body_secret_values`, `saved` included) and the credentials known by their value under any
/// name (`secret_value_parts`, as spans without a name), in text order, none overlapping (the
/// earlier start wins). Pure.
std::vector<MemberValue> body_secrets(std::string_view text, std::span<const std::string> saved = {});

/// The spellings in which a server is likely to echo a saved secret, the value itself first:
/// percent-encoded with upper and with lower hex (space as "%20", and as "+" the way forms write
/// it; UTF-8 byte by byte), JSON-escaped (as JSON writers escape, with "\/" for "/", and with
/// every character outside ASCII letters and digits as "\uXXXX" in either case), HTML with
/// entities (named "&amp;", "&lt;", ..., and numeric "&#NN;", "&#xHH;"). No two alike. Pure.
std::vector<std::string> spellings(std::string_view secret);

/// What a basic credential made of these two sends and a server may echo: base64 of
/// "user:password", standard with its fill, without it, and URL-safe. Pure.
std::vector<std::string> basic_spellings(std::string_view user, std::string_view password);

/// What OAuth's client_secret_basic sends of a client's pair and a server may echo: the
/// `basic_spellings` of "id:secret" as written and with both parts form-encoded first (with "+"
/// and with "%20" for a space, either hex case), as the rule for the header asks. Pure.
std::vector<std::string> client_secret_basic_spellings(std::string_view client_id, std::string_view client_secret);

/// THE matcher of saved secrets: every view that hides secrets and every gate that keeps them
/// from another host asks one of these. Built from the secrets (and the credential pairs they
/// make), it finds any of them in a text however the text has them encoded:
///
/// - the text is read through every encoding layer at once, each layer decoded where it stands
///   and layers within layers up to `kLayers` deep: percent escapes (either case, "+" for a
///   space, double encoded), JSON escapes ("\/", "\u00e4", surrogate pairs), "\x2B", HTML
///   entities (named, "&#37;", "&#x2B;"), quoted-printable ("=3D", "=C3=A4", soft line breaks);
///   zero-width characters and soft hyphens are left out, a secret split over two adjacent JSON
///   strings ("ab", "cd") is read joined, letters are compared case-folded and decomposed (an
///   NFD echo of an NFC secret is the same secret);
/// - each secret stands for its forms: itself, base64 and base64url (with and without fill),
///   hex, UTF-16 (LE and BE), its UTF-8 misread as Latin-1; each credential pair for its Basic
///   forms, OAuth's client_secret_basic (form-encoded pair) included;
/// - all forms of all secrets are searched at once by one automaton, so a search is linear in
///   the text whatever the number of secrets and whatever the text holds.
///
/// Values are trimmed; a value shorter than `kShortestAnywhere` bytes counts only as a whole
/// word, so "482" does not hide every number. Filled from one thread; once filled, `find` and
/// what is built on it may be called from any thread (the automaton is built at the first
/// search after a change).
class SecretSet {
 public:
  static constexpr std::size_t kShortestAnywhere = 4;
  /// How many encoding layers one character is read through.
  static constexpr int kLayers = 4;

  SecretSet() = default;
  explicit SecretSet(std::span<const std::string> secrets);

  /// Adds one secret (an empty or blank one, or one already held, is left out).
  void add(std::string_view secret);
  /// Adds the password and the `basic_spellings` of the credential the two make.
  void add_basic(std::string_view user, std::string_view password);
  /// Adds an OAuth client's secret and what client_secret_basic sends of the pair: Basic of
  /// "id:secret" as written and with both parts form-encoded first.
  void add_client_secret_basic(std::string_view client_id, std::string_view client_secret);
  /// Adds what a named value (a variable, a row) holds of a secret by THE rule:
  /// `secret_pair_parts`.
  void add_named(std::string_view name, std::string_view value);
  /// Adds every secret of another set.
  void add_all(const SecretSet& other);

  bool empty() const { return secrets_.empty(); }
  /// The secrets held, trimmed, longest first.
  const std::vector<std::string>& values() const { return secrets_; }

  /// One place a secret stands in a text: the span in the text and the secret (one of
  /// `values`) whose form stands there.
  struct Hit {
    Span span;
    std::string_view secret;
  };
  /// Every place any form of any secret stands, in the order they end; they may overlap.
  std::vector<Hit> hits(std::string_view text) const;
  /// Where secrets stand in the text: ordered, none overlapping (overlapping places are joined).
  std::vector<Span> find(std::string_view text) const;
  /// True when the text holds any form of any secret; stops at the first.
  bool contains(std::string_view text) const;
  bool holds_any(std::string_view text) const { return contains(text); }
  /// The text with every `find` span replaced by `marker`.
  std::string mask(std::string_view text, std::string_view marker) const;

 private:
  struct Automaton;
  struct Form {
    std::string pattern;  // as a text reads once normalised
    std::size_t secret;   // index into held_
    bool whole_word;
  };
  std::size_t hold(std::string_view value);
  void add_forms_of(std::size_t secret);
  void add_form(std::string_view form, std::size_t secret);
  const Automaton& automaton() const;
  template <class Found>
  void scan(std::string_view text, Found&& found) const;

  std::vector<std::string> secrets_;  // longest first
  std::deque<std::string> held_;      // the same in the order added: where `Hit::secret` points
  std::unordered_map<std::string, std::size_t> index_;  // each secret's place in held_
  std::vector<Form> forms_;
  std::unordered_set<std::string> patterns_;             // the forms' patterns, once each
  mutable std::shared_ptr<const Automaton> built_;  // built from forms_ at the first search
  std::shared_ptr<std::mutex> building_ = std::make_shared<std::mutex>();
};

/// The body reader's `saved` as one set, made once for many texts: the values of at least 4
/// bytes once trimmed, each in all its forms. `body_secret_values(text, body_saved_set(saved))`
/// is `body_secret_values(text, saved)`, and so for `body_secrets`; a page or a report that
/// reads many texts with the same saved values makes the set (and its automaton) once.
SecretSet body_saved_set(std::span<const std::string> saved);
/// `body_secret_values` and `body_secrets` with the saved values as a ready set: every place
/// where any form of any of its secrets stands counts.
std::vector<MemberValue> body_secret_values(std::string_view text, const SecretSet& saved);
std::vector<MemberValue> body_secrets(std::string_view text, const SecretSet& saved);

/// THE rule for what a check reads: it tells about a secret, so that a viewer who chose the
/// expected text (an agent) learns nothing from whether it passed, when its target is one
/// (`is_secret_path`: "$.access_token", "Authorization"; empty for status and time) or the value
/// it read is: a credential by itself (`value_is_secret`) or holding a `saved` secret in any
/// spelling. A check that found no value reads nothing. Pure.
bool check_reads_secret(std::string_view target, const std::string* value, const SecretSet& saved);

}  // namespace molvek::secrets
