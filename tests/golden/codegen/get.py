import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/users?page=2"

session = requests.Session()
session.max_redirects = 10
response = session.request("GET", url, timeout=30)

print(response.status_code)
print(response.text)
