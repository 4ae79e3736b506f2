import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "http://127.0.0.1/cache"
headers = {
    "Content-Type": "text/plain",
    "Host": "cache",
}
payload = "first\nsecond \"#quoted\"#"

session = requests.Session()
session.max_redirects = 10
response = session.request("PURGE", url, headers=headers, data=payload.encode("utf-8"), timeout=30)

print(response.status_code)
print(response.text)
