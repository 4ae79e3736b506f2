const axios = require("axios");

(async () => {
  const response = await axios.request({
    method: "post",
    url: "http://127.0.0.1/f",
    data: new URLSearchParams([]),
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
