import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/form"
headers = {
    "Content-Type": "application/x-www-form-urlencoded",
}
payload = [
    ("a b", "c&d"),
    ("q", "x y*~"),
]

session = requests.Session()
session.max_redirects = 10
response = session.request("PUT", url, headers=headers, data=payload, timeout=30)

print(response.status_code)
print(response.text)
