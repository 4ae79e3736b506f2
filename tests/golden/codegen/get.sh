curl --request GET --url 'https://api.example.com/users?page=2' \
  --location --max-redirs 10 \
  --max-time 30