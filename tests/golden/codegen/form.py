import requests

url = "https://api.example.com/form"
headers = {
    "Content-Type": "application/x-www-form-urlencoded",
}
payload = [
    ("a b", "c&d"),
    ("q", "x y*~"),
]

response = requests.request("PUT", url, headers=headers, data=payload)

print(response.status_code)
print(response.text)
