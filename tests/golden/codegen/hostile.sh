# curl asks again with the same method after a 303; Molvek asks with GET.
curl --request 'GET|touch pwned' --url 'https://x.test/it'\''s?a=$(id)' \
  --location --max-redirs 10 \
  --max-time 30 \
  --header 'X-Ctl: a	b' \
  --header 'Content-Type:' \
  --data-raw 'line1
says "hi" #`tick`
'