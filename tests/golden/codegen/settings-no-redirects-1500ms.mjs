const response = await fetch("https://api.example.com/users", {
  method: "POST",
  redirect: "manual",
  signal: AbortSignal.timeout(1500),
  headers: {
    "Content-Type": "application/json",
  },
  body: JSON.stringify({
    "a": 1
  }),
});

console.log(response.status);
console.log(await response.text());
