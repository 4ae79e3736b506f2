curl --url 'https://api.example.com/users' \
  --location --max-redirs 10 \
  --max-time 30 \
  --noproxy '*' \
  --header 'Content-Type: application/json' \
  --data-raw '{"a":1}'