# curl asks again with POST after a 301 or 302; Molvek asks with GET.
curl --request POST --url 'http://127.0.0.1/f' \
  --location --max-redirs 10 \
  --max-time 30