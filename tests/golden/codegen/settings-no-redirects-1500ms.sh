curl --request POST --url 'https://api.example.com/users' \
  --max-time 1.5 \
  --header 'Content-Type: application/json' \
  --data-raw '{"a":1}'