// Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
const response = await fetch("https://api.example.com/users", {
  method: "POST",
  redirect: "manual",
  signal: AbortSignal.timeout(30000),
  headers: {
    "Content-Type": "application/json; charset=utf-8",
    "Authorization": "Bearer abc",
  },
  body: JSON.stringify({
    "name": "Ada",
    "tags": [
      "a",
      "b"
    ],
    "n": 1.5,
    "big": 12345678901234,
    "ok": true,
    "none": null,
    "empty": {}
  }),
});

console.log(response.status);
console.log(await response.text());
