curl --url 'https://api.example.com/upload' \
  --location --max-redirs 10 \
  --max-time 30 \
  --header 'content-type: multipart/form-data' \
  --header 'X-Trace: 1' \
  --form-string 'title=Report' \
  --form 'file=@"/tmp/up/report.pdf";headers="Content-Type: application/pdf"' \
  --form-string 'note=@/etc/passwd'