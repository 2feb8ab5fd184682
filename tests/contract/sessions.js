'use strict';
// What the contract's tests read: the published document, and the sessions it is held
// to, each as the requests sent paired with the responses received. The example
// session is examples/requests.jsonl with examples/responses.jsonl; the end-to-end
// tests keep theirs in a folder (tests/support/worker_process.cc), one input and one
// output file for each run of the worker.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const source = path.join(__dirname, '..', '..');
const document = JSON.parse(fs.readFileSync(path.join(source, 'contract', 'openrpc.json'), 'utf8'));
const methods = new Map(document.methods.map((m) => [m.name, m]));

// The time the example report stands with in the document; examples/responses.jsonl
// holds "<generatedAt>" in its place.
const exampleTime = '2026-12-15T09:30:05+08:00';

function linesOf(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
}

// The request and response of each answered line of a session, paired by order (the
// worker answers every line in turn) and kept where the ids agree; requests that are
// not JSON, or name no method, pair with nothing.
function exchanges(input, output) {
  const requests = input.split('\n').filter((line, i, all) => i < all.length - 1 || line !== '');
  const responses = output.split('\n').filter((line) => line !== '');
  const pairs = [];
  for (let i = 0; i < Math.min(requests.length, responses.length); i++) {
    let request;
    try {
      request = JSON.parse(requests[i]);
    } catch {
      continue;
    }
    const response = JSON.parse(responses[i]);
    if (request === null || typeof request.method !== 'string' || request.id !== response.id) continue;
    pairs.push({ request, response });
  }
  return pairs;
}

function exampleSession() {
  const requests = linesOf(path.join(source, 'examples', 'requests.jsonl')).map((l) => JSON.parse(l));
  const responses = linesOf(path.join(source, 'examples', 'responses.jsonl'))
    .map((l) => JSON.parse(l.replace('"<generatedAt>"', JSON.stringify(exampleTime))));
  assert.equal(requests.length, responses.length);
  return requests.map((request, i) => ({ request, response: responses[i] }));
}

function recordedSessions(folder) {
  assert.ok(folder && fs.existsSync(folder), `no sessions kept in ${folder}: run the e2e tests first`);
  const pairs = [];
  for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.in')).sort()) {
    const base = path.join(folder, name.slice(0, -3));
    pairs.push(...exchanges(fs.readFileSync(`${base}.in`, 'utf8'), fs.readFileSync(`${base}.out`, 'utf8')));
  }
  return pairs;
}

module.exports = { document, methods, exampleSession, recordedSessions };
