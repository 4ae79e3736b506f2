// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("https://api.example.com/form", {
  method: "PUT",
  signal: AbortSignal.timeout(30000),
  headers: {
    "Content-Type": "application/x-www-form-urlencoded",
  },
  body: new URLSearchParams([
    ["a b", "c&d"],
    ["q", "x y*~"],
  ]),
});

console.log(response.status);
console.log(await response.text());
