import requests

url = "https://x.test/it's?a=$(id)"
headers = {
    "X-Ctl": "a\u0001\tb",
}
payload = "line1\r\nsays \"hi\" #`tick`\n"

response = requests.request("GET|touch pwned", url, headers=headers, data=payload.encode("utf-8"))

print(response.status_code)
print(response.text)
