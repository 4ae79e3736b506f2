const axios = require("axios");
const fs = require("fs");
const https = require("https");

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
    httpsAgent: new https.Agent({
      ca: [fs.readFileSync("/etc/molvek/ca.pem")],
      cert: fs.readFileSync("/etc/molvek/client.pem"),
      key: fs.readFileSync("/etc/molvek/client.key"),
    }),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
