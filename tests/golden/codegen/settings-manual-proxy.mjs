// fetch follows up to 20 redirects; Molvek follows 10.
// fetch takes no proxy: Molvek sends this request through "http://proxy.test:3128" with Proxy-Authorization.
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
