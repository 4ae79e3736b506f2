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
      rejectUnauthorized: false,
      pfx: fs.readFileSync("/etc/molvek/client.p12"),
      passphrase: "secret",
    }),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
