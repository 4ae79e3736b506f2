// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("https://x.test/it's?a=$(id)", {
  method: "GET|touch pwned",
  signal: AbortSignal.timeout(30000),
  headers: {
    "X-Ctl": "a\u0001\tb",
  },
  body: new TextEncoder().encode("line1\r\nsays \"hi\" #`tick`\n"),
});

console.log(response.status);
console.log(await response.text());
