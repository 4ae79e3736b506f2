// Reads a JUnit XML file with xml2js and prints what a CI system takes from it, as one JSON
// line: the totals of <testsuites> and, per suite, its name, counts and failing cases.
// Usage: node read.js FILE   (exits 1 with the parser's words when the file does not parse)
'use strict';
const fs = require('fs');
const { parseStringPromise } = require('xml2js');

(async () => {
  const text = fs.readFileSync(process.argv[2], 'utf8');
  let doc;
  try {
    doc = await parseStringPromise(text, { strict: true });
  } catch (e) {
    process.stdout.write(JSON.stringify({ error: String(e.message || e) }) + '\n');
    process.exit(1);
  }
  const root = doc.testsuites;
  const num = (v) => Number(v);
  const suites = (root.testsuite || []).map((s) => ({
    name: s.$.name,
    tests: num(s.$.tests),
    failures: num(s.$.failures),
    errors: num(s.$.errors),
    cases: (s.testcase || []).map((c) => ({
      name: c.$.name,
      failure: c.failure ? c.failure[0].$.message : null,
      error: c.error ? c.error[0].$.message : null,
    })),
    properties: ((s.properties || [{}])[0].property || []).map((p) => [p.$.name, p.$.value]),
  }));
  process.stdout.write(JSON.stringify({
    name: root.$.name, tests: num(root.$.tests), failures: num(root.$.failures), errors: num(root.$.errors), suites,
  }) + '\n');
})();
