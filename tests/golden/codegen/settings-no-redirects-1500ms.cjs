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
    maxRedirects: 0,
    signal: AbortSignal.timeout(1500),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
