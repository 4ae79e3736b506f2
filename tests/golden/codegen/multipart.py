import requests

# requests' timeout bounds the connection and each read; Molvek's bounds the whole send.
url = "https://api.example.com/upload"
headers = {
    "X-Trace": "1",
}
files = [
    ("title", (None, "Report")),
    ("file", ("report.pdf", open("/tmp/up/report.pdf", "rb"), "application/pdf")),
    ("note", (None, "@/etc/passwd")),
]

session = requests.Session()
session.max_redirects = 10
response = session.request("POST", url, headers=headers, files=files, timeout=30)

print(response.status_code)
print(response.text)
