const axios = require("axios");

(async () => {
  // axios hands an https request to the proxy without a CONNECT tunnel; Molvek tunnels it.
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
    proxy: {
      protocol: "http",
      host: "proxy.test",
      port: 3128,
      auth: { username: "pro xy", password: "p@ss:w" },
    },
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
