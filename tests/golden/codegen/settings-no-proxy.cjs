const axios = require("axios");

(async () => {
  const response = await axios.request({
    method: "post",
    url: "https://api.example.com/users",
    headers: {
      "Content-Type": "application/json",
    },
    data: {
      "a": 1
    },
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    proxy: false,
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
