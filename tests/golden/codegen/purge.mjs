// fetch sends the URL's host as Host, never the one set here; Molvek sends the one set here.
const response = await fetch("http://127.0.0.1/cache", {
  method: "PURGE",
  headers: {
    "Content-Type": "text/plain",
    "Host": "cache",
  },
  body: "first\nsecond \"#quoted\"#",
});

console.log(response.status);
console.log(await response.text());
