curl --url 'http://127.0.0.1/f' \
  --location --max-redirs 10 \
  --max-time 30