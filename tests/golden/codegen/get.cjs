const axios = require("axios");

(async () => {
  const response = await axios.request({
    method: "get",
    url: "https://api.example.com/users?page=2",
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
