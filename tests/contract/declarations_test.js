'use strict';
// Holds contract/vornel-worker.d.ts to the document it is written from, and to the
// worker: every answer of the example session and of the end-to-end tests (kept in
// the folder named by --answers), and the params the worker accepted, are assigned to
// their declared types in a TypeScript file written to --work, which tsc must compile
// under --strict together with the assignments it must refuse (wrong_answers.ts) and
// the Node host example, type-checked as JavaScript.
//
//   NODE_PATH=$(scripts/npm-tools) node tests/contract/declarations_test.js \
//       --answers build/e2e-answers --work build/contract

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const { declarations } = require('../../contract/declarations');
const { exampleSession, recordedSessions, methods } = require('./sessions');

const source = path.join(__dirname, '..', '..');
const argument = (name) => process.argv[process.argv.indexOf(name) + 1];
const work = path.resolve(argument('--work'));
const nodeModules = process.env.NODE_PATH.split(path.delimiter)[0];

function tsc(files) {
  const compiler = path.join(nodeModules, 'typescript', 'bin', 'tsc');
  try {
    execFileSync(process.execPath, [compiler, '--noEmit', '--strict', '--allowJs', '--checkJs',
      '--module', 'commonjs', '--target', 'es2022', '--typeRoots', path.join(nodeModules, '@types'),
      '--types', 'node', ...files], { encoding: 'utf8', stdio: 'pipe' });
    return '';
  } catch (failed) {
    return failed.stdout + failed.stderr || String(failed);
  }
}

// One declaration per answer, typed by the method's declared result, and one per
// params object the worker accepted, typed by its declared params.
function answersFile(pairs) {
  const declarationsPath = path.relative(work, path.join(source, 'contract', 'vornel-worker')).split(path.sep).join('/');
  let text = `import type { ParamsOf, ResultOf } from '${declarationsPath}';\n\n`;
  pairs.forEach(({ request, response }, i) => {
    const method = JSON.stringify(request.method);
    if ('result' in response) text += `export const result${i}: ResultOf<${method}> = ${JSON.stringify(response.result)};\n`;
    if (response.error?.code !== -32602 && request.params !== undefined) {
      text += `export const params${i}: ParamsOf<${method}> = ${JSON.stringify(request.params)};\n`;
    }
  });
  return text;
}

test('the declarations are what the document gives', () => {
  const document = JSON.parse(fs.readFileSync(path.join(source, 'contract', 'openrpc.json'), 'utf8'));
  const committed = fs.readFileSync(path.join(source, 'contract', 'vornel-worker.d.ts'), 'utf8');
  assert.ok(committed === declarations(document),
    'contract/vornel-worker.d.ts differs from what openrpc.json gives: run node contract/declarations.js');
});

test('real answers compile as their declared types; wrong ones and the host example are checked', () => {
  const pairs = [...exampleSession(), ...recordedSessions(argument('--answers'))]
    .filter(({ request }) => methods.has(request.method));
  const answered = new Set(pairs.filter((p) => 'result' in p.response).map((p) => p.request.method));
  assert.deepEqual([...answered].sort(), [...methods.keys()].sort());
  fs.mkdirSync(work, { recursive: true });
  const answers = path.join(work, 'answers.ts');
  fs.writeFileSync(answers, answersFile(pairs));
  const examples = ['worker-client.js', 'host.js'].map((f) => path.join(source, 'examples', 'node-host', f));
  assert.equal(tsc([answers, path.join(__dirname, 'wrong_answers.ts'), ...examples]), '');
});
