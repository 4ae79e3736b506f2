curl --request POST --url 'https://api.example.com/upload' \
  --header 'content-type: multipart/form-data' \
  --header 'X-Trace: 1' \
  --form-string 'title=Report' \
  --form 'file=@"/tmp/up/report.pdf"' \
  --form-string 'note=@/etc/passwd'