import requests

url = "http://127.0.0.1/f"
payload = [
]

response = requests.request("POST", url, data=payload)

print(response.status_code)
print(response.text)
