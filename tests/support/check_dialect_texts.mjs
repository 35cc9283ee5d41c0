// Parses every BigQuery and DataFusion text that the test programs recorded (the JSON lines
// files of a texts folder, see sql_guard.hpp) with a real SQL parser, and fails naming each
// text that does not parse and is not listed as a known failure.
//
// usage: node check_dialect_texts.mjs PARSER_DIR TEXTS_DIR KNOWN_FILE
//   PARSER_DIR  the unpacked parser package (third_party/sqlparser-ts/package)
//   KNOWN_FILE  "DIALECT | REQUEST | reason" a line: a text of that request that is known
//               not to parse ("#" comments and blank lines are skipped)
//
// BigQuery texts are read with the parser's BigQuery dialect; DataFusion texts with its
// generic dialect, the one DataFusion's own SQL front end reads by default.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [parserDir, textsDir, knownFile] = process.argv.slice(2);
if (!parserDir || !textsDir || !knownFile) {
  console.error('usage: node check_dialect_texts.mjs PARSER_DIR TEXTS_DIR KNOWN_FILE');
  process.exit(2);
}
const { init, parse } = await import(pathToFileURL(join(parserDir, 'dist', 'index.mjs')).href);
await init();

const parserDialect = { bigquery: 'bigquery', datafusion: 'generic' };

const known = new Map();
for (const raw of readFileSync(knownFile, 'utf8').split('\n')) {
  const line = raw.trim();
  if (!line || line.startsWith('#')) continue;
  const parts = line.split(' | ');
  if (parts.length < 3) {
    console.error(`malformed line in ${knownFile}: ${line}`);
    process.exit(2);
  }
  known.set(`${parts[0].trim()} | ${parts[1].trim()}`, parts.slice(2).join(' | ').trim());
}

// Each text once: the optimisation levels of one request often give the same text.
const texts = [];
const unique = new Set();
const files = existsSync(textsDir) ? readdirSync(textsDir) : [];
for (const file of files.filter((f) => f.endsWith('.jsonl')).sort()) {
  for (const line of readFileSync(join(textsDir, file), 'utf8').split('\n')) {
    if (!line) continue;
    const text = JSON.parse(line);
    const id = `${text.dialect}\u0000${text.request}\u0000${text.sql}`;
    if (unique.has(id)) continue;
    unique.add(id);
    texts.push(text);
  }
}

const counts = { bigquery: 0, datafusion: 0 };
const failures = [];
const knownSeen = new Set();
let knownFailed = 0;
for (const { dialect, request, sql } of texts) {
  const parser = parserDialect[dialect];
  if (!parser) {
    failures.push(`${dialect} | ${request}: no parser dialect for '${dialect}'`);
    continue;
  }
  counts[dialect] += 1;
  let error = null;
  try {
    parse(sql, parser);
  } catch (e) {
    error = String(e.message ?? e).split('\n')[0];
  }
  if (error === null) continue;
  const key = `${dialect} | ${request}`;
  if (known.has(key)) {
    knownSeen.add(key);
    knownFailed += 1;
    continue;
  }
  // The line the parser stopped at, with a caret under its column.
  const at = /Line: (\d+), Column: (\d+)/.exec(error);
  const line = at ? sql.split('\n')[Number(at[1]) - 1] : undefined;
  const excerpt =
    line === undefined ? sql : `${line}\n    ${' '.repeat(Math.max(Number(at[2]) - 1, 0))}^`;
  failures.push(`${key}: ${error}\n    ${excerpt}`);
}

const checked = counts.bigquery + counts.datafusion;
console.log(
  `dialect texts: ${checked} checked (bigquery ${counts.bigquery}, datafusion ${counts.datafusion}), ` +
    `${failures.length} failed, ${knownFailed} known failures`,
);
const recorded = new Set(texts.map((t) => `${t.dialect} | ${t.request}`));
for (const key of known.keys()) {
  if (!knownSeen.has(key) && recorded.has(key)) {
    console.log(`parses now, remove from the known list: ${key}`);
  }
}
for (const f of failures) console.error(`DOES NOT PARSE ${f}`);
process.exit(failures.length === 0 ? 0 : 1);
