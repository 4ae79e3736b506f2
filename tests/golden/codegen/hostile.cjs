const axios = require("axios");

(async () => {
  const response = await axios.request({
    method: "get|touch pwned",
    url: "https://x.test/it's?a=$(id)",
    headers: {
      "X-Ctl": "a\u0001\tb",
      "Content-Type": false,
    },
    data: Buffer.from("line1\r\nsays \"hi\" #`tick`\n", "utf8"),
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
