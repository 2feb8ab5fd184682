#!/usr/bin/env node
'use strict';
// A minimal host: starts the worker, sends it every request in a file at once (one
// JSON-RPC request per line; their ids are replaced by the client's own), prints each
// answer as `method → result` or `method → error code message`, then closes the worker's
// input and reports how it ended. The worker's log goes to standard error.
//
//   node examples/node-host/host.js build/vornel-worker [examples/requests.jsonl]

const fs = require('node:fs');
const path = require('node:path');
const { WorkerClient, WorkerError, describeExit } = require('./worker-client');

async function main() {
  const [worker, requestsFile = path.join(__dirname, '..', 'requests.jsonl')] = process.argv.slice(2);
  if (!worker) {
    console.error('usage: node host.js WORKER [REQUESTS.jsonl]');
    process.exit(2);
  }
  const requests = fs.readFileSync(requestsFile, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));

  const client = new WorkerClient(path.resolve(worker));
  let failed = false;
  await Promise.all(requests.map(async ({ method, params }) => {
    try {
      const result = await client.call(method, params);
      console.log(`${method} → ${JSON.stringify(result)}`);
    } catch (error) {
      // An error answer is the worker doing its job; anything else means it is gone.
      if (error instanceof WorkerError) {
        console.log(`${method} → error ${error.code} ${error.workerMessage}`);
      } else {
        console.log(/** @type {Error} */ (error).message);
        failed = true;
      }
    }
  }));
  const exit = await client.close();
  console.error(describeExit(exit));
  process.exit(failed || exit.code !== 0 ? 1 : 0);
}

main();
