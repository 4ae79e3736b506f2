curl --request PUT --url 'https://api.example.com/form' \
  --header 'Content-Type: application/x-www-form-urlencoded' \
  --data-urlencode 'a+b=c&d' \
  --data-urlencode 'q=x y*~'