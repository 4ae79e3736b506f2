# curl keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
curl --url 'https://api.example.com/users' \
  --location --max-redirs 10 \
  --max-time 30 \
  --proxy 'http://proxy.test:3128' \
  --proxy-user 'pro xy:p@ss:w' \
  --header 'Content-Type: application/json' \
  --data-raw '{"a":1}'