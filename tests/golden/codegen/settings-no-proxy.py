import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/users"
# requests spaces the body (", ", ": ") and writes non-ASCII as \u escapes: the same JSON value as Molvek's.
payload = {
    "a": 1,
}

session = requests.Session()
session.max_redirects = 10
session.trust_env = False
response = session.request("POST", url, json=payload, timeout=30)

print(response.status_code)
print(response.text)
