curl --url 'https://api.example.com/users' \
  --location --max-redirs 10 \
  --max-time 30 \
  --proxy 'http://proxy.test:3128' \
  --proxy-user 'pro xy:p@ss:w' \
  --header 'Content-Type: application/json' \
  --data-raw '{"a":1}'