# Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
curl --request POST --url 'https://api.example.com/users' \
  --max-time 30 \
  --header 'Content-Type: application/json; charset=utf-8' \
  --header 'Authorization: Bearer abc' \
  --data-raw '{"name":"Ada","tags":["a","b"],"n":1.5,"big":12345678901234,"ok":true,"none":null,"empty":{}}'