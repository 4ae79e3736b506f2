import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "http://127.0.0.1/f"
payload = [
]

session = requests.Session()
session.max_redirects = 10
response = session.request("POST", url, data=payload, timeout=30)

print(response.status_code)
print(response.text)
