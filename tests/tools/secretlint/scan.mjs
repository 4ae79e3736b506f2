// Runs secretlint's recommended preset over texts, for comparing the leak scanner against it.
//   node scan.mjs TEXTS.json   TEXTS.json: a JSON array of texts
// Prints one JSON object: {ms, cpuMs, findings: [{text, rule, ruleId, start, end}]}, offsets in
// UTF-16 units as secretlint reports them; ms (wall) and cpuMs (this process) time the scans alone.
import { readFileSync } from 'node:fs';
import { lintSource } from '@secretlint/core';
import { creator as recommended } from '@secretlint/secretlint-rule-preset-recommend';

const texts = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const config = { rules: [{ id: '@secretlint/secretlint-rule-preset-recommend', rule: recommended }] };
const findings = [];
const t0 = performance.now();
const cpu0 = process.cpuUsage();
for (const [i, content] of texts.entries()) {
  const result = await lintSource({
    source: { filePath: `text-${i}.txt`, content, ext: '.txt', contentType: 'text' },
    options: { config, maskSecrets: true, noPhysicFilePath: true },
  });
  for (const m of result.messages) findings.push({ text: i, rule: m.messageId ?? m.ruleId, ruleId: m.ruleId, start: m.range[0], end: m.range[1] });
}
const ms = performance.now() - t0;
const cpu = process.cpuUsage(cpu0);
const cpuMs = (cpu.user + cpu.system) / 1000;
process.stdout.write(JSON.stringify({ ms, cpuMs, findings }) + '\n');
