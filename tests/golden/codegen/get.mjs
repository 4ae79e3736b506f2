// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("https://api.example.com/users?page=2", {
  method: "GET",
  signal: AbortSignal.timeout(30000),
});

console.log(response.status);
console.log(await response.text());
