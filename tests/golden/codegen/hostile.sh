curl --request 'GET|touch pwned' --url 'https://x.test/it'\''s?a=$(id)' \
  --header 'X-Ctl: a	b' \
  --header 'Content-Type:' \
  --data-raw 'line1
says "hi" #`tick`
'