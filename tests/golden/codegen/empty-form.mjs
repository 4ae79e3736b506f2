// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("http://127.0.0.1/f", {
  method: "POST",
  signal: AbortSignal.timeout(30000),
  body: new URLSearchParams([]),
});

console.log(response.status);
console.log(await response.text());
