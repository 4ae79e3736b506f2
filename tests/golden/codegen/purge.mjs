// fetch sends the URL's host as Host, never the one set here; Molvek sends the one set here.
// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("http://127.0.0.1/cache", {
  method: "PURGE",
  signal: AbortSignal.timeout(30000),
  headers: {
    "Content-Type": "text/plain",
    "Host": "cache",
  },
  body: "first\nsecond \"#quoted\"#",
});

console.log(response.status);
console.log(await response.text());
