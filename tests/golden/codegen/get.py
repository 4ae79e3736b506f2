import requests

url = "https://api.example.com/users?page=2"

response = requests.request("GET", url)

print(response.status_code)
print(response.text)
