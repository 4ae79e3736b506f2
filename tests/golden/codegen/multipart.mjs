const formData = new FormData();
formData.append("title", "Report");
formData.append("file", fileInput.files[0], "report.pdf"); // file: "/tmp/up/report.pdf"
formData.append("note", "@/etc/passwd");

// fetch follows up to 20 redirects; Molvek follows 10.
const response = await fetch("https://api.example.com/upload", {
  method: "POST",
  signal: AbortSignal.timeout(30000),
  headers: {
    "X-Trace": "1",
  },
  body: formData,
});

console.log(response.status);
console.log(await response.text());
