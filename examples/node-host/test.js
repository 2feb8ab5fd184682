'use strict';
// Drives worker-client.js against a built worker, named by VORNEL_WORKER: the example requests all in flight, error answers, the log, each way the
// worker can end; and, against small stand-ins written here, what a real worker rarely
// does: answers out of order, or none at all.
//
//   VORNEL_WORKER=build/vornel-worker node examples/node-host/test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const {
  WorkerClient, WorkerError, DeadlineExceededError, WorkerExitedError, RequestTooLargeError,
} = require('./worker-client');

const worker = process.env.VORNEL_WORKER;
if (!worker) {
  console.error('usage: VORNEL_WORKER=path/to/vornel-worker node test.js');
  process.exit(2);
}

// Each test ends its worker, whatever happened: a live child would keep the run going.
function ended(t, client) {
  t.after(() => client.kill());
  return client;
}

// The worker with no gateway unless one is given; its log collected.
function startWorker(t, settings = {}) {
  const env = { ...process.env };
  delete env.ORVA_API_BASE_URL;
  delete env.ORVA_AUTH_TOKEN;
  const log = [];
  const client = new WorkerClient(worker, { env: { ...env, ...settings }, onLog: (line) => log.push(line) });
  return { client: ended(t, client), log };
}

// A stand-in that reads COUNT requests, waits DELAY ms, then answers them, in reverse
// order when asked, GAP ms apart, each with its method's name as the result.
function startScriptedWorker(t, { count, delay = 0, gap = 0, reverse = false }) {
  const script = `
    const requests = [];
    require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
      requests.push(JSON.parse(line));
      if (requests.length < ${count}) return;
      if (${reverse}) requests.reverse();
      requests.forEach((r, i) => setTimeout(() => {
        process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: r.id, result: r.method }) + '\\n');
      }, ${delay} + i * ${gap}));
    });`;
  return ended(t, new WorkerClient(process.execPath, { args: ['-e', script] }));
}

const exitedWith = (fields) => (error) => {
  assert.ok(error instanceof WorkerExitedError, error);
  for (const [key, value] of Object.entries(fields)) assert.equal(error.exit[key], value, error.message);
  return true;
};

test('answers one request per method, all sent before the first answer', async (t) => {
  const requests = fs.readFileSync(path.join(__dirname, '..', 'requests.jsonl'), 'utf8')
    .split('\n').filter((line) => line.trim() !== '').map((line) => JSON.parse(line));
  const { client, log } = startWorker(t);
  const outcomes = await Promise.allSettled(requests.map(({ method, params }) => client.call(method, params)));
  const outcome = (method) => outcomes[requests.findIndex((r) => r.method === method)];

  assert.equal(outcome('Worker.Ping').value.message, 'pong from vornel worker');
  const timestamp = requests.find((r) => r.method === 'Worker.WriteTestLog').params.timestamp;
  assert.deepEqual(outcome('Worker.WriteTestLog').value, { timestamp });
  const analysis = outcome('AiPromotion.AnalyzeProduct').reason;
  assert.ok(analysis instanceof WorkerError, analysis);
  assert.deepEqual([analysis.code, analysis.workerMessage], [-32020, 'ORVA_API_BASE_URL is required']);
  const report = outcome('AiPromotion.GenerateProjectReport').value;
  assert.deepEqual([report.projectId, report.sections.length, report.model], ['proj-2026-spring', 7, 'local-template']);
  const plan = outcome('AiPromotion.GenerateDirectProductPlan').value;
  assert.deepEqual([plan.source, plan.chapters.length], ['template', 6]);

  // Closing the input is the orderly end; the log was read from standard error meanwhile.
  assert.deepEqual(await client.close(), { code: 0, signal: null });
  assert.ok(log.some((line) => line.endsWith(`[test-log] Vornel worker log test at ${timestamp}`)), log.join('\n'));
  await assert.rejects(client.call('Worker.Ping'), exitedWith({ code: 0 }));
});

test('error answers reject with the code and message the worker sent', async (t) => {
  const cases = [
    ['Nope', undefined, -32601, 'method not found'],
    ['AiPromotion.AnalyzeProduct', { product: 'sku-10086' }, -32602, 'invalid params'],
    ['Worker.WriteTestLog', { timestamp: 5 }, -32602, 'invalid params'],
    ['AiPromotion.GenerateProjectReport', { projectId: 'p' }, -32021, 'product is required'],
    ['AiPromotion.GenerateDirectProductPlan', { product_name: ' ' }, -32022, 'product_name is required'],
  ];
  const { client } = startWorker(t);
  const outcomes = await Promise.allSettled(cases.map(([method, params]) => client.call(method, params)));
  cases.forEach(([method, params, code, message], i) => {
    const error = outcomes[i].reason;
    assert.ok(error instanceof WorkerError, `${method}: ${error ?? 'answered'}`);
    assert.deepEqual([error.code, error.workerMessage], [code, message], method);
  });

  // Refused before it reaches the worker, which would end on it; the worker carries on.
  const huge = { product_name: '保温杯'.repeat(22_000) };
  await assert.rejects(client.call('AiPromotion.GenerateDirectProductPlan', huge), RequestTooLargeError);
  assert.equal((await client.call('Worker.Ping')).message, 'pong from vornel worker');
  assert.deepEqual(await client.close(), { code: 0, signal: null });
});

test('a line too long ends the worker with status 0, a reason in its log and nothing answered after', async (t) => {
  const { client, log } = startWorker(t);
  client.child.stdin.write(`${'x'.repeat(70_000)}\n`);  // what a host must never send
  await assert.rejects(client.call('Worker.Ping'), exitedWith({ code: 0, signal: null }));
  assert.ok(log.some((line) => line.includes('server stopped: ')), log.join('\n'));
});

test('a worker ended from outside fails every request in flight', async (t) => {
  // A gateway that takes the connection and never answers holds the worker inside the analysis.
  let connected;
  const reached = new Promise((resolve) => { connected = resolve; });
  const sockets = [];
  const gateway = net.createServer((socket) => { sockets.push(socket); connected(); });
  await new Promise((resolve) => gateway.listen(0, '127.0.0.1', resolve));
  t.after(() => { sockets.forEach((s) => s.destroy()); gateway.close(); });

  const { client } = startWorker(t, {
    ORVA_API_BASE_URL: `http://127.0.0.1:${gateway.address().port}`, ORVA_AUTH_TOKEN: 'host-test',
  });
  const analysis = client.call('AiPromotion.AnalyzeProduct', { product: { id: 'sku-10086' } });
  const ping = client.call('Worker.Ping');
  await reached;
  client.kill('SIGKILL');
  await assert.rejects(analysis, exitedWith({ signal: 'SIGKILL' }));
  await assert.rejects(ping, exitedWith({ signal: 'SIGKILL' }));
});

test('answers are matched by id, whatever their order', async (t) => {
  const client = startScriptedWorker(t, { count: 3, reverse: true });
  const methods = ['Worker.Ping', 'Worker.WriteTestLog', 'AiPromotion.GenerateDirectProductPlan'];
  assert.deepEqual(await Promise.all(methods.map((m) => client.call(m))), methods);
  await client.close();
});

test("a request's deadline runs from when the requests before it are answered", async (t) => {
  // The second is answered 4.1 s after it was sent, past its 3 s deadline, but 0.1 s
  // after the first: it waited behind the first, as it does in a real worker.
  // (The margins are wide: the tests share a loaded machine.)
  const client = startScriptedWorker(t, { count: 2, delay: 4000, gap: 100 });
  const first = client.call('AiPromotion.AnalyzeProduct', {}, { deadline: 60_000 });
  const second = client.call('Worker.Ping', undefined, { deadline: 3000 });
  assert.deepEqual(await Promise.all([first, second]), ['AiPromotion.AnalyzeProduct', 'Worker.Ping']);
  await client.close();
});

test('a worker silent past the deadline is ended and the requests behind fail', async (t) => {
  const client = ended(t, new WorkerClient(process.execPath, { args: ['-e', 'process.stdin.resume()'] }));
  const first = client.call('AiPromotion.AnalyzeProduct', {}, { deadline: 200 });
  const behind = client.call('Worker.Ping');
  await assert.rejects(first, DeadlineExceededError);
  await assert.rejects(behind, exitedWith({ signal: 'SIGKILL' }));
});

test('a worker that cannot be started fails its requests', async (t) => {
  const client = new WorkerClient(path.join(__dirname, 'no-such-worker'));
  await assert.rejects(client.call('Worker.Ping'), (error) => error instanceof WorkerExitedError && error.exit.error !== undefined);
});
