// The reference figure beside verify_response: ajv validating the same body against the same
// schema, compiled once, JSON.parse of the text included. Prints the best of five in ms.
'use strict';
const fs = require('fs');
const path = require('path');
const Ajv = require('ajv');

const dir = process.argv[2];
const text = fs.readFileSync(path.join(dir, 'body.json'), 'utf8');
const schema = JSON.parse(fs.readFileSync(path.join(dir, 'schema.json'), 'utf8'));
const validate = new Ajv({ allErrors: true, strict: false }).compile(schema);
let best = Infinity;
for (let i = 0; i < 5; i++) {
  const t0 = process.hrtime.bigint();
  const ok = validate(JSON.parse(text));
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (!ok) { console.error(JSON.stringify(validate.errors.slice(0, 3))); process.exit(1); }
  best = Math.min(best, ms);
}
process.stdout.write(best.toFixed(2) + '\n');
