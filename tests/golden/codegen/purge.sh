curl --request PURGE --url 'http://127.0.0.1/cache' \
  --header 'Content-Type: text/plain' \
  --header 'Host: cache' \
  --data-raw 'first
second "#quoted"#'