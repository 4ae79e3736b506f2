// The style sheet and the script every documentation page carries inline, so that the saved
// file works offline in any browser. The class names are the ones the renderer writes.

#include <openssl/sha.h>

#include "core/docs/docs.hpp"
#include "core/util/base64.hpp"

namespace molvek::docs {

// Holds the look and behaviour of a page as two constant texts, plus a function that fingerprints
// the script. Sheet and script meet through state on the document: data-theme on the root picks
// the palette, "open" on the body slides in the narrow-screen sidebar, and "hidden-by-search"
// hides entries, with !important so that it beats rules such as the flex display of nav links. The
// dark palette stands twice, for the system preference and for an explicit choice, so a colour
// change must go into both. Nav links indent by --d: depth 2 gives 10 + 14 * 2 = 38px of left
// padding.
const std::string_view kStyleSheet = R"CSS(
:root{--bg:#ffffff;--side:#f3f5f8;--card:#ffffff;--code:#ebeef3;--text:#0f1724;--body:#3a4556;--muted:#5f6b7f;--border:#dce1e8;--accent:#c2470a;--accent-soft:rgba(194,71,10,.1);--get:#1b7d4a;--post:#9a6209;--put:#0a7f75;--patch:#7c4dbd;--delete:#cc2f3a;--other:#5f6b7f;--s2:#1b7d4a;--s3:#2a6db0;--s4:#9a6209;--s5:#cc2f3a;--jk:#1f3fa8;--js:#1b7d4a;--jn:#b8430a;--jb:#7c4dbd;--jl:#8a95a8;--jp:#8a95a8;color-scheme:light}
@media (prefers-color-scheme:dark){:root:not([data-theme="light"]){--bg:#0b0f17;--side:#111724;--card:#111724;--code:#172031;--text:#e6ecf5;--body:#b3becf;--muted:#8291a7;--border:#1f293a;--accent:#f2692a;--accent-soft:rgba(242,105,42,.16);--get:#3fbf7f;--post:#e3a63b;--put:#4fc7c0;--patch:#c49bf0;--delete:#f0616a;--other:#8291a7;--s2:#3fbf7f;--s3:#5aa9e6;--s4:#e3a63b;--s5:#f0616a;--jk:#8fa0ff;--js:#7dd3a8;--jn:#e7a86b;--jb:#c49bf0;--jl:#6b7a90;--jp:#6b7a90;color-scheme:dark}}
:root[data-theme="dark"]{--bg:#0b0f17;--side:#111724;--card:#111724;--code:#172031;--text:#e6ecf5;--body:#b3becf;--muted:#8291a7;--border:#1f293a;--accent:#f2692a;--accent-soft:rgba(242,105,42,.16);--get:#3fbf7f;--post:#e3a63b;--put:#4fc7c0;--patch:#c49bf0;--delete:#f0616a;--other:#8291a7;--s2:#3fbf7f;--s3:#5aa9e6;--s4:#e3a63b;--s5:#f0616a;--jk:#8fa0ff;--js:#7dd3a8;--jn:#e7a86b;--jb:#c49bf0;--jl:#6b7a90;--jp:#6b7a90;color-scheme:dark}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--body)}
body{font:14px/1.6 "IBM Plex Sans",system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
code,pre,.mono{font:12.5px/1.5 "IBM Plex Mono",ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
a{color:var(--accent)}
h1,h2,h3{color:var(--text);font-weight:600;margin:0 0 12px}
h1{font-size:38px;line-height:1.2}h2{font-size:26px}h3{font-size:18px}
h4{font-size:11.5px;letter-spacing:.06em;text-transform:uppercase;color:var(--muted);margin:18px 0 8px}
.md h4,.md h5,.md h6{text-transform:none;letter-spacing:normal;color:var(--text)}
aside{position:fixed;top:0;left:0;bottom:0;width:280px;background:var(--side);border-right:1px solid var(--border);display:flex;flex-direction:column;z-index:5;transition:transform .2s}
.brand{display:flex;gap:10px;align-items:center;padding:18px 16px 10px}
.brand .logo{display:inline-flex;width:30px;height:30px;border-radius:8px;background:var(--accent);color:#fff;font-weight:700;align-items:center;justify-content:center}
.brand b{display:block;color:var(--text)}.brand span{font-size:12px;color:var(--muted)}
.search{margin:6px 16px 10px;padding:7px 10px;border:1px solid var(--border);border-radius:8px;background:var(--bg);color:var(--text);font:inherit}
nav{flex:1;overflow-y:auto;padding:4px 8px 16px}
nav a{display:flex;gap:8px;align-items:baseline;padding:4px 10px 4px calc(10px + 14px * var(--d,0));border-radius:6px;color:var(--body);text-decoration:none;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
nav a:hover{background:var(--accent-soft)}nav a.active{background:var(--accent-soft);color:var(--text)}
nav a.nav-folder{font-weight:600;color:var(--text);margin-top:6px}
nav .m{font:600 10.5px/1.6 "IBM Plex Mono",monospace;min-width:34px}
nav .n{overflow:hidden;text-overflow:ellipsis}
.aside-foot{padding:10px 16px;border-top:1px solid var(--border)}
button{font:inherit;cursor:pointer}
.theme,.copy,.ex-tab{border:1px solid var(--border);background:var(--card);color:var(--body);border-radius:999px;padding:3px 10px;font-size:12px}
.menu{display:none;position:fixed;top:10px;left:10px;z-index:6;border:1px solid var(--border);background:var(--card);color:var(--text);border-radius:8px;padding:4px 10px}
.m-get{color:var(--get)}.m-post{color:var(--post)}.m-put{color:var(--put)}.m-patch{color:var(--patch)}.m-delete{color:var(--delete)}.m-other{color:var(--other)}
.jk{color:var(--jk)}.js{color:var(--js)}.jn{color:var(--jn)}.jb{color:var(--jb)}.jl{color:var(--jl)}.jp{color:var(--jp)}
.s2{color:var(--s2)}.s3{color:var(--s3)}.s4{color:var(--s4)}.s5{color:var(--s5)}
main{margin-left:280px;padding:40px 48px 64px;max-width:1240px}
section{margin-bottom:48px;scroll-margin-top:16px}
.card,.md{max-width:820px}
.card{border:1px solid var(--border);background:var(--card);border-radius:10px;padding:14px 18px;margin:14px 0}
.card h4{margin-top:0}
.eyebrow{text-transform:uppercase;letter-spacing:.06em;font-size:11.5px;color:var(--accent);font-weight:600;min-height:1.6em}
.lead{font-size:15px}
.stats{display:flex;gap:12px;margin:18px 0}
.stat{border:1px solid var(--border);border-radius:10px;padding:10px 16px;min-width:120px;background:var(--card)}
.stat b{display:block;font-size:26px;color:var(--text);line-height:1.2}.stat span{font-size:12.5px;color:var(--muted)}
.muted{color:var(--muted)}.small{font-size:12.5px}
.endpoint{display:flex;gap:10px;align-items:baseline;flex-wrap:wrap;padding:8px 12px;background:var(--code);border-radius:8px;margin:8px 0 14px;overflow-wrap:anywhere}
.endpoint .m{font:700 12.5px "IBM Plex Mono",monospace}
.var{color:var(--accent)}
.req-head{display:flex;gap:8px;align-items:baseline}
.anchor{opacity:0;text-decoration:none;color:var(--muted)}
section:hover .anchor{opacity:1}
.cols{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:28px}
table.kv{width:100%;border-collapse:collapse;font-size:13px;margin-bottom:8px}
table.kv th{background:var(--code);text-align:left;font-weight:600;color:var(--muted);padding:5px 8px}
table.kv td{border-top:1px solid var(--border);padding:5px 8px;vertical-align:top;overflow-wrap:anywhere}
.tagcell{width:1%;white-space:nowrap}
.tag{display:inline-block;border:1px solid var(--border);border-radius:999px;padding:0 7px;font-size:11px;color:var(--muted)}
.codebox{border:1px solid var(--border);border-radius:8px;overflow:hidden;margin:8px 0 14px;background:var(--code)}
.codebar{display:flex;justify-content:space-between;align-items:center;padding:5px 10px;font-size:11px;letter-spacing:.06em;text-transform:uppercase;color:var(--muted);border-bottom:1px solid var(--border)}
.codebar .copy{text-transform:none;letter-spacing:normal}
pre.code{margin:0;padding:10px 12px;max-height:420px;overflow:auto;white-space:pre;color:var(--text);background:var(--code)}
.md pre.code{border-radius:8px;margin:8px 0}
.md code{background:var(--code);padding:0 4px;border-radius:4px}
.examples h4 .count{margin-left:4px}
.ex-tabs{display:flex;gap:6px;flex-wrap:wrap;margin-bottom:8px}
.ex-tab.active{border-color:var(--accent);background:var(--accent-soft);color:var(--text)}
.dot{display:inline-block;width:7px;height:7px;border-radius:50%;background:currentColor;margin-right:5px}
.ex-status{display:flex;gap:10px;align-items:center;margin:6px 0}
.pill{border-radius:999px;padding:1px 9px;font-weight:600;font-size:12px;background:color-mix(in srgb,currentColor 14%,transparent)}
.hidden-by-search{display:none!important}
footer{color:var(--muted);font-size:12.5px;border-top:1px solid var(--border);padding-top:16px;margin-top:32px}
@media (max-width:1100px){.cols{grid-template-columns:minmax(0,1fr)}}
@media (max-width:760px){aside{transform:translateX(-100%)}body.open aside{transform:none}.menu{display:block}main{margin-left:0;padding:56px 20px 48px}}
@media print{aside,.menu,.copy{display:none!important}main{margin-left:0}section{break-inside:avoid}}
)CSS";

// Elements are looked up as soon as the script runs, with no wait for the document to load, so it
// has to come after the markup it drives. With no stored theme on a dark system, the first click
// sets and stores "light"; storage access sits in try blocks because browsers may refuse it.
// Search lowercases only the query, so data-search values must already be lowercase, and an empty
// query shows everything again. A tab shows the panel with the same data-i in its block. The
// observer's -70% bottom margin counts only the top 300px of a 1000px window.
const std::string_view kPageScript = R"JS(
(function () {
  var root = document.documentElement;
  var KEY = 'molvek-docs-theme';
  try { var stored = localStorage.getItem(KEY); if (stored) root.setAttribute('data-theme', stored); } catch (e) {}
  var theme = document.querySelector('.theme');
  if (theme) theme.addEventListener('click', function () {
    var t = root.getAttribute('data-theme');
    var dark = t === 'dark' || (!t && !!window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
    var next = dark ? 'light' : 'dark';
    root.setAttribute('data-theme', next);
    try { localStorage.setItem(KEY, next); } catch (e) {}
  });
  var menu = document.querySelector('.menu');
  if (menu) menu.addEventListener('click', function () { document.body.classList.toggle('open'); });
  var links = document.querySelectorAll('nav a');
  links.forEach(function (a) { a.addEventListener('click', function () { document.body.classList.remove('open'); }); });
  document.addEventListener('click', function (ev) {
    var target = ev.target instanceof Element ? ev.target : null;
    if (!target) return;
    var copy = target.closest('.copy');
    if (copy) {
      var box = copy.closest('.codebox');
      var pre = box && box.querySelector('pre');
      var shown = function () { copy.textContent = 'Copied'; setTimeout(function () { copy.textContent = 'Copy'; }, 1200); };
      if (pre && navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(pre.innerText).then(shown, function () {});
      } else {
        shown();
      }
      return;
    }
    var tab = target.closest('.ex-tab');
    if (tab) {
      var block = tab.closest('.examples');
      if (!block) return;
      var i = tab.getAttribute('data-i');
      block.querySelectorAll('.ex-tab').forEach(function (t) { t.classList.toggle('active', t === tab); });
      block.querySelectorAll('.ex-panel').forEach(function (p) { p.hidden = p.getAttribute('data-i') !== i; });
    }
  });
  var search = document.querySelector('.search');
  if (search) search.addEventListener('input', function () {
    var q = search.value.trim().toLowerCase();
    document.querySelectorAll('[data-search]').forEach(function (el) {
      el.classList.toggle('hidden-by-search', q !== '' && el.getAttribute('data-search').indexOf(q) < 0);
    });
    document.querySelectorAll('section.folder, a.nav-folder, section.intro, a.nav-intro').forEach(function (el) {
      el.classList.toggle('hidden-by-search', q !== '');
    });
  });
  if ('IntersectionObserver' in window) {
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        links.forEach(function (a) { a.classList.remove('active'); });
        var link = null;
        links.forEach(function (a) { if (a.getAttribute('href') === '#' + entry.target.id) link = a; });
        if (!link) return;
        link.classList.add('active');
        if (link.scrollIntoViewIfNeeded) link.scrollIntoViewIfNeeded(false);
      });
    }, { rootMargin: '0px 0px -70% 0px' });
    document.querySelectorAll('section[id]').forEach(function (s) { observer.observe(s); });
  }
})();
)JS";

// Builds the hash in the form a Content-Security-Policy uses to allow one inline script: the
// algorithm name, a dash, then the Base64 digest. The single quotes that the policy syntax needs
// around it are not included, so the caller has to add them. A browser hashes the exact text
// between the script tags, so the page must write kPageScript unchanged, with the line breaks at
// both ends of the raw string; one extra space or newline gives another hash and the script is
// blocked. The value is worked out on each call, so editing the script needs no second change
// here.
std::string page_script_hash() {
  // Receives the raw digest, 32 bytes for SHA-256, and not hex text or a terminated string. The
  // array has no initial value and holds nothing meaningful until the hash call below has filled
  // it. It has to stay a real array in this scope, because the return statement takes its length
  // with sizeof; were it turned into a pointer, sizeof would give the size of the pointer,
  // typically 8, and only the first 8 of the 32 bytes would be encoded, which no browser would
  // match.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the whole script in one call, straight from the constant's own storage without a copy.
  // The length comes from the view, so the literal's terminating null is left out, as it must be,
  // since that byte is not part of the text a page carries. The cast only changes the pointer type
  // to the unsigned bytes OpenSSL expects, not the data. Passing our own buffer matters too: given
  // a null output pointer, SHA256 writes to a static array shared between calls, which concurrent
  // callers would overwrite.
  SHA256(reinterpret_cast<const unsigned char*>(kPageScript.data()), kPageScript.size(), digest);
  // The view is given an explicit length because a digest may contain zero bytes; built from the
  // pointer alone, it would stop at the first zero or, if there were none, read past the array.
  // The encoder must get the 32 raw bytes, since encoding a hex form would give a different value.
  // In standard padded Base64, 32 bytes become 44 characters, so with the 7 of the prefix the
  // result has 51. The concatenation makes a new string, so nothing returned refers to the local
  // digest after the function ends.
  return "sha256-" + util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace molvek::docs
