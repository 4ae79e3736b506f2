const axios = require("axios");

(async () => {
  const response = await axios.request({
    method: "put",
    url: "https://api.example.com/form",
    headers: {
      "Content-Type": "application/x-www-form-urlencoded",
    },
    data: new URLSearchParams([
      ["a b", "c&d"],
      ["q", "x y*~"],
    ]),
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
