const response = await fetch("http://127.0.0.1/f", {
  method: "POST",
  body: new URLSearchParams([]),
});

console.log(response.status);
console.log(await response.text());
