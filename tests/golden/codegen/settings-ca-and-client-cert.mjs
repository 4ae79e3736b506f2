// fetch follows up to 20 redirects; Molvek follows 10.
// fetch takes no CA file; Molvek also trusts "/etc/molvek/ca.pem".
// fetch offers no client certificate; Molvek offers the one set for this host.
const response = await fetch("https://api.example.com/users", {
  method: "POST",
  signal: AbortSignal.timeout(30000),
  headers: {
    "Content-Type": "application/json",
  },
  body: JSON.stringify({
    "a": 1
  }),
});

console.log(response.status);
console.log(await response.text());
