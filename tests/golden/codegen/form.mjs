const response = await fetch("https://api.example.com/form", {
  method: "PUT",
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
