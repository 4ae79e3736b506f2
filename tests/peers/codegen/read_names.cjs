// Prints the field names that busboy, Node's common multipart parser, reads from a body.
// Usage: node read_names.cjs BODY_FILE CONTENT_TYPE
'use strict';
const busboy = require('busboy');
const fs = require('fs');

const [file, type] = process.argv.slice(2);
const names = [];
// Names are UTF-8 in form data (RFC 7578 5.1); busboy reads parameters as Latin-1 unless told.
const bb = busboy({ headers: { 'content-type': type }, defParamCharset: 'utf8' });
bb.on('field', (name) => names.push(name));
bb.on('file', (name, stream) => { names.push(name); stream.resume(); });
bb.on('close', () => console.log(JSON.stringify(names)));
bb.on('error', (e) => { console.error(e.message); process.exit(1); });
bb.end(fs.readFileSync(file));
