const axios = require("axios");

(async () => {
  // Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
  const response = await axios.request({
    method: "post",
    url: "https://api.example.com/users",
    headers: {
      "Content-Type": "application/json; charset=utf-8",
      "Authorization": "Bearer abc",
    },
    data: {
      "name": "Ada",
      "tags": [
        "a",
        "b"
      ],
      "n": 1.5,
      "big": 12345678901234,
      "ok": true,
      "none": null,
      "empty": {}
    },
    maxRedirects: 0,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
