import requests

url = "https://api.example.com/upload"
headers = {
    "X-Trace": "1",
}
payload = {
    "title": "Report",
    "note": "@/etc/passwd",
}
files = {
    "file": open("/tmp/up/report.pdf", "rb"),
}

response = requests.request("POST", url, headers=headers, data=payload, files=files)

print(response.status_code)
print(response.text)
