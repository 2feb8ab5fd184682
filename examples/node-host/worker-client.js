'use strict';
// Starts the vornel worker as a child process and talks to it the way it expects: one
// JSON-RPC request per line on its standard input, one answer per line on its standard
// output, its log on standard error. Several requests may be in flight; answers are
// matched to them by id. No dependencies beyond Node itself: copy this file into a host.
//
//   const { WorkerClient } = require('./worker-client');
//   const worker = new WorkerClient('/opt/app/vornel-worker', { env: { ...process.env, ORVA_LOG_DIR: logs } });
//   const pong = await worker.call('Worker.Ping');
//   const exit = await worker.close();   // { code: 0, signal: null }
//
// Typed by the declarations shipped beside the worker (vornel-worker.d.ts, written from
// its openrpc.json): call() takes each method's params and resolves with its result as
// they declare, which `tsc --noEmit --strict --allowJs --checkJs` holds this file to.
// Copied into a host, the import below names the folder the worker is shipped in.

const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { EventEmitter } = require('node:events');

/** @typedef {import('../../contract/vornel-worker').WorkerMethods} WorkerMethods */
/** @typedef {import('../../contract/vornel-worker').WorkerErrorObject} WorkerErrorObject */
/**
 * How the worker ended: its exit status or signal, or why it could not be started.
 * @typedef {{ code?: number | null, signal?: NodeJS.Signals | null, error?: Error }} WorkerExit
 */
/**
 * A request sent and not yet answered.
 * @typedef {{ method: string, budget: number, startedAt: number | null,
 *             resolve: (result: any) => void, reject: (error: Error) => void }} Pending
 */

// How long to wait for each method's answer, in milliseconds. The worker bounds each
// method by its own deadline (README's method table); the margin covers reading the
// request and writing the answer on a loaded machine. Ping and the log test do no I/O
// beyond the log, and any other method is answered at once (-32601).
const METHOD_DEADLINES = Object.freeze({
  'Worker.Ping': 10_000,
  'Worker.WriteTestLog': 10_000,
  'AiPromotion.AnalyzeProduct': 90_000,
  'AiPromotion.GenerateProjectReport': 150_000,
  'AiPromotion.GenerateDirectProductPlan': 120_000,
});
const OTHER_METHOD_DEADLINE = 10_000;
const DEADLINE_MARGIN = 10_000;

// The worker ends (exit status 0) on a longer line, so a request that big is refused here.
const MAX_LINE_BYTES = 65_535;

// The worker's own error answer: code and message as it sent them.
class WorkerError extends Error {
  /** @param {string} method @param {WorkerErrorObject & { data?: unknown }} error */
  constructor(method, error) {
    super(`${method}: ${error.message} (${error.code})`);
    this.name = 'WorkerError';
    this.code = error.code;
    this.data = error.data;
    this.workerMessage = error.message;
  }
}

class DeadlineExceededError extends Error {
  /** @param {string} method @param {number} ms */
  constructor(method, ms) {
    super(`${method}: no answer within ${ms} ms; the worker was ended`);
    this.name = 'DeadlineExceededError';
  }
}

// The worker ended (or never started) before answering.
class WorkerExitedError extends Error {
  /** @param {string} method @param {WorkerExit} exit */
  constructor(method, exit) {
    super(`${method}: no answer, ${describeExit(exit)}`);
    this.name = 'WorkerExitedError';
    this.exit = exit;
  }
}

class RequestTooLargeError extends Error {
  /** @param {string} method @param {number} bytes */
  constructor(method, bytes) {
    super(`${method}: request of ${bytes} bytes, the worker reads at most ${MAX_LINE_BYTES} per line`);
    this.name = 'RequestTooLargeError';
  }
}

/** @param {WorkerExit} exit */
function describeExit({ code, signal, error }) {
  if (error) return `worker could not be started (${error.message})`;
  if (signal) return `worker was ended by ${signal}`;
  return `worker exited with status ${code}`;
}

// Events: 'exit' ({ code, signal } or { error }) once the worker has ended and every
// request still waiting has failed.
class WorkerClient extends EventEmitter {
  // command: the worker's path (or any program speaking the same protocol).
  // options.env: the worker's whole environment (ORVA_* settings); process.env by default.
  // options.onLog(line): each line the worker logs on standard error; by default copied
  //   to this process's standard error. It must be read: a full pipe would stall the worker.
  /**
   * @param {string} command
   * @param {{ args?: string[], env?: NodeJS.ProcessEnv, cwd?: string, onLog?: (line: string) => void,
   *           deadlines?: { readonly [method: string]: number } }} [options]
   */
  constructor(command, { args = [], env = process.env, cwd, onLog, deadlines = METHOD_DEADLINES } = {}) {
    super();
    this._deadlines = deadlines;
    this._nextId = 1;
    /** @type {Map<number, Pending>} */
    // In the order sent, which is the order the worker answers in: it reads the next
    // line only after answering the one before.
    this._pending = new Map();
    /** @type {NodeJS.Timeout | null} */
    this._timer = null;
    /** @type {WorkerExit | null} */
    this._exit = null;
    /** @type {(exit: WorkerExit) => void} */
    this._resolveExited = () => {};
    /** @type {Promise<WorkerExit>} */
    this.exited = new Promise((resolve) => { this._resolveExited = resolve; });

    // windowsHide: no console window flashes up when a GUI host starts the worker.
    this.child = spawn(command, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'], windowsHide: true });
    // Writing after the worker has ended fails with EPIPE; 'close' below reports the end.
    this.child.stdin.on('error', () => {});
    readline.createInterface({ input: this.child.stdout, crlfDelay: Infinity })
      .on('line', (line) => this._onAnswer(line));
    const log = onLog ?? ((line) => process.stderr.write(`${line}\n`));
    readline.createInterface({ input: this.child.stderr, crlfDelay: Infinity }).on('line', log);
    this.child.on('error', (error) => {
      if (this.child.pid === undefined) this._end({ error });  // spawn failed: no 'close' follows
    });
    // 'close' comes after the streams are drained, so every answer written was read.
    this.child.on('close', (code, signal) => this._end({ code, signal }));
  }

  // Sends one request and resolves with its result, or rejects with WorkerError,
  // DeadlineExceededError, WorkerExitedError or RequestTooLargeError. options.deadline
  // (ms) overrides the method's.
  /**
   * @template {string} M
   * @param {M} method
   * @param {M extends keyof WorkerMethods ? WorkerMethods[M]['params'] : unknown} [params]
   * @param {{ deadline?: number }} [options]
   * @returns {Promise<M extends keyof WorkerMethods ? WorkerMethods[M]['result'] : unknown>}
   */
  call(method, params, { deadline } = {}) {
    if (this._exit) return Promise.reject(new WorkerExitedError(method, this._exit));
    const id = this._nextId++;
    /** @type {{ jsonrpc: '2.0', id: number, method: string, params?: unknown }} */
    const request = { jsonrpc: '2.0', id, method };
    if (params !== undefined) request.params = params;
    // JSON.stringify escapes line feeds and lone surrogates: one line of valid UTF-8.
    const line = JSON.stringify(request);
    const bytes = Buffer.byteLength(line, 'utf8');
    if (bytes > MAX_LINE_BYTES) return Promise.reject(new RequestTooLargeError(method, bytes));

    const budget = deadline ?? (this._deadlines[method] ?? OTHER_METHOD_DEADLINE) + DEADLINE_MARGIN;
    return new Promise((resolve, reject) => {
      this._pending.set(id, { method, budget, startedAt: null, resolve, reject });
      this.child.stdin.write(`${line}\n`);
      this._armDeadline();
    });
  }

  // Closes the worker's input: it answers what it has been sent, then exits with status 0.
  close() {
    this.child.stdin.end();
    return this.exited;
  }

  /** @param {NodeJS.Signals} [signal] */
  kill(signal = 'SIGKILL') {
    if (!this._exit) this.child.kill(signal);
    return this.exited;
  }

  // Only the oldest request waiting is being worked on; the ones behind it have not been
  // read yet. So its clock starts when it becomes the oldest, and one timer is enough.
  _armDeadline() {
    if (this._timer) clearTimeout(this._timer);
    this._timer = null;
    const [head] = this._pending;
    if (!head) return;
    const [id, entry] = head;
    if (entry.startedAt === null) entry.startedAt = Date.now();
    const left = entry.startedAt + entry.budget - Date.now();
    this._timer = setTimeout(() => this._onDeadline(id), Math.max(left, 0));
  }

  // The worker gives up on a gateway at the method's own deadline; one that is still
  // silent past it is stuck, and every later request would wait behind it. Ending it is
  // the only way out: the requests behind fail with WorkerExitedError, and the host
  // starts a new worker.
  /** @param {number} id */
  _onDeadline(id) {
    const entry = this._pending.get(id);
    if (!entry) return;
    this._pending.delete(id);
    entry.reject(new DeadlineExceededError(entry.method, entry.budget));
    this.child.kill('SIGKILL');
  }

  /** @param {string} line */
  _onAnswer(line) {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      process.emitWarning(`vornel worker wrote a line that is not JSON: ${line.slice(0, 200)}`);
      return;
    }
    const entry = this._pending.get(answer.id);
    if (!entry) {
      process.emitWarning(`vornel worker answered id ${answer.id}, which is not waiting`);
      return;
    }
    this._pending.delete(answer.id);
    if (answer.error) entry.reject(new WorkerError(entry.method, answer.error));
    else entry.resolve(answer.result);
    this._armDeadline();
  }

  /** @param {WorkerExit} exit */
  _end(exit) {
    if (this._exit) return;
    this._exit = exit;
    if (this._timer) clearTimeout(this._timer);
    for (const entry of this._pending.values()) entry.reject(new WorkerExitedError(entry.method, exit));
    this._pending.clear();
    this.emit('exit', exit);
    this._resolveExited(exit);
  }
}

module.exports = {
  WorkerClient,
  WorkerError,
  DeadlineExceededError,
  WorkerExitedError,
  RequestTooLargeError,
  METHOD_DEADLINES,
  MAX_LINE_BYTES,
  describeExit,
};
