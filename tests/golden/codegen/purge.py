import requests

url = "http://127.0.0.1/cache"
headers = {
    "Content-Type": "text/plain",
    "Host": "cache",
}
payload = "first\nsecond \"#quoted\"#"

response = requests.request("PURGE", url, headers=headers, data=payload.encode("utf-8"))

print(response.status_code)
print(response.text)
