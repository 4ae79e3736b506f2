const axios = require("axios");
const fs = require("fs");

(async () => {
  const formData = new FormData();
  formData.append("title", "Report");
  formData.append("file", new Blob([fs.readFileSync("/tmp/up/report.pdf")], { type: "application/pdf" }), "report.pdf");
  formData.append("note", "@/etc/passwd");

  const response = await axios.request({
    method: "post",
    url: "https://api.example.com/upload",
    headers: {
      "X-Trace": "1",
    },
    data: formData,
    maxRedirects: 10,
    signal: AbortSignal.timeout(30000),
    // Return non-2xx responses instead of throwing.
    validateStatus: () => true,
  });

  console.log(response.status);
  console.log(response.data);
})();
