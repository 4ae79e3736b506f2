const response = await fetch("https://api.example.com/users?page=2", {
  method: "GET",
});

console.log(response.status);
console.log(await response.text());
