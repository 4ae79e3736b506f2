import requests

url = "https://api.example.com/upload"
headers = {
    "X-Trace": "1",
}
files = [
    ("title", (None, "Report")),
    ("file", ("report.pdf", open("/tmp/up/report.pdf", "rb"))),
    ("note", (None, "@/etc/passwd")),
]

response = requests.request("POST", url, headers=headers, files=files)

print(response.status_code)
print(response.text)
