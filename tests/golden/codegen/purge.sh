# curl keeps Content-Type on the GET a 303 (or a 301 or 302 after POST) asks for; Molvek drops it.
# curl asks again with the same method after a 303; Molvek asks with GET.
curl --request PURGE --url 'http://127.0.0.1/cache' \
  --location --max-redirs 10 \
  --max-time 30 \
  --header 'Content-Type: text/plain' \
  --header 'Host: cache' \
  --data-raw 'first
second "#quoted"#'