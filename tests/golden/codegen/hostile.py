import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://x.test/it's?a=$(id)"
headers = {
    "X-Ctl": "a\u0001\tb",
}
payload = "line1\r\nsays \"hi\" #`tick`\n"

session = requests.Session()
session.max_redirects = 10
response = session.request("GET|touch pwned", url, headers=headers, data=payload.encode("utf-8"), timeout=30)

print(response.status_code)
print(response.text)
