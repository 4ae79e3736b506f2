import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/users"
# requests spaces the body (", ", ": ") and writes non-ASCII as \u escapes: the same JSON value as Molvek's.
payload = {
    "a": 1,
}

session = requests.Session()
response = session.request("POST", url, json=payload, allow_redirects=False, timeout=1.5)

print(response.status_code)
print(response.text)
