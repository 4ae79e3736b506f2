# curl keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
# curl asks again with the same method after a 303; Molvek asks with GET.
curl --request PUT --url 'https://api.example.com/form' \
  --location --max-redirs 10 \
  --max-time 30 \
  --header 'Content-Type: application/x-www-form-urlencoded' \
  --data-urlencode 'a+b=c&d' \
  --data-urlencode 'q=x y*~'