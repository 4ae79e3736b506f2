# Prints the field names that Python's own MIME parser (email) reads from a multipart body.
# Usage: python3 read_names.py BODY_FILE CONTENT_TYPE
import json
import sys
from email import policy
from email.parser import BytesParser

path, ctype = sys.argv[1:]
with open(path, "rb") as f:
    body = f.read()
msg = BytesParser(policy=policy.HTTP).parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
names = []
for part in msg.iter_parts():
    name = part.get_param("name", header="content-disposition")
    # Header bytes outside ASCII arrive as surrogate escapes: back to the UTF-8 they are.
    names.append(name.encode("utf-8", "surrogateescape").decode("utf-8"))
print(json.dumps(names))
