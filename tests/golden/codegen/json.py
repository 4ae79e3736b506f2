import requests

# Redirects are not followed: the library would send "Authorization" on to another origin, which Molvek never does.
# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/users"
headers = {
    "Content-Type": "application/json; charset=utf-8",
    "Authorization": "Bearer abc",
}
# requests spaces the body (", ", ": ") and writes non-ASCII as \u escapes: the same JSON value as Molvek's.
payload = {
    "name": "Ada",
    "tags": [
        "a",
        "b",
    ],
    "n": 1.5,
    "big": 12345678901234,
    "ok": True,
    "none": None,
    "empty": {},
}

session = requests.Session()
response = session.request("POST", url, headers=headers, json=payload, allow_redirects=False, timeout=30)

print(response.status_code)
print(response.text)
