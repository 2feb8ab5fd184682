'use strict';
// Holds contract/openrpc.json to the OpenRPC meta-schema and to the worker itself: the
// example session and every answer the end-to-end tests received (their sessions are
// kept in the folder named by --answers) must fit the method's result schema, params
// the worker refused with -32602 must be refused by the params schema and the others
// accepted, and each result schema must refuse a real answer with a member removed, a
// member of the wrong type or a member the worker never writes.
//
//   NODE_PATH=$(scripts/npm-tools) node tests/contract/contract_test.js --answers build/e2e-answers

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const Ajv = require('ajv');
const Ajv2020 = require('ajv/dist/2020');
const addFormats = require('ajv-formats');
const { openrpcDocument } = require('@open-rpc/meta-schema');
const jsonSchemaTools = require('@json-schema-tools/meta-schema/schema.json');

const { document, methods, exampleSession, recordedSessions } = require('./sessions');

const source = path.join(__dirname, '..', '..');
const documentId = 'urn:vornel-worker:openrpc';
const schemaRef = '#/components/schemas/';

// The document's schemas, compiled by a draft 2020-12 validator in strict mode, so an
// unknown keyword (a misspelt "required") fails too.
function schemaValidator() {
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  addFormats(ajv);
  ajv.addVocabulary(Object.keys(document));
  ajv.addSchema({ $id: documentId, ...document });
  const compiled = new Map();
  return (ref) => {
    if (!compiled.has(ref)) compiled.set(ref, ajv.compile({ $ref: documentId + ref }));
    return compiled.get(ref);
  };
}
const validator = schemaValidator();

const resultRef = (method) => methods.get(method).result.schema.$ref;
const paramsRef = (method) => methods.get(method)['x-params'].$ref;
const schemaOf = (ref) => document.components.schemas[ref.slice(schemaRef.length)];

function check(ref, value) {
  const validate = validator(ref);
  return validate(value) ? null : validate.errors;
}

const recorded = recordedSessions(process.argv[process.argv.indexOf('--answers') + 1]);
const known = (pair) => methods.has(pair.request.method);

// Which optional members each result record was seen with and without, walking the
// answer along its schema.
function noteMembers(ref, value, seen) {
  if (value === null || typeof value !== 'object') return;
  const schema = schemaOf(ref);
  const name = ref.slice(schemaRef.length);
  for (const [member, memberSchema] of Object.entries(schema.properties ?? {})) {
    if (!(schema.required ?? []).includes(member)) {
      const key = `${name}.${member}`;
      const counts = seen.get(key) ?? { present: 0, absent: 0 };
      counts[member in value ? 'present' : 'absent']++;
      seen.set(key, counts);
    }
    const child = value[member];
    if (memberSchema.$ref) noteMembers(memberSchema.$ref, child, seen);
    if (memberSchema.items?.$ref && Array.isArray(child)) {
      for (const item of child) noteMembers(memberSchema.items.$ref, item, seen);
    }
  }
}

test('the document is an OpenRPC 1.3 document', () => {
  const ajv = new Ajv({ strict: false, allErrors: true, validateSchema: false });
  addFormats(ajv);
  // The OpenRPC meta-schema names the JSON Schema meta-schema with and without the
  // trailing slash of its $id.
  const { $id, ...metaSchema } = jsonSchemaTools;
  ajv.addSchema(jsonSchemaTools);
  ajv.addSchema(metaSchema, $id.replace(/\/$/, ''));
  const validate = ajv.compile(openrpcDocument);
  assert.ok(validate(document), JSON.stringify(validate.errors, null, 2));
  assert.match(document.openrpc, /^1\.3\./);
  assert.equal(document.info.version, fs.readFileSync(path.join(source, 'CMakeLists.txt'), 'utf8')
    .match(/project\(vornel-worker VERSION ([0-9.]+)/)[1]);
});

test('every schema compiles as draft 2020-12, and every method names its params by name', () => {
  for (const name of Object.keys(document.components.schemas)) validator(`${schemaRef}${name}`);
  assert.deepEqual([...methods.keys()], ['Worker.Ping', 'Worker.WriteTestLog', 'AiPromotion.AnalyzeProduct',
    'AiPromotion.GenerateProjectReport', 'AiPromotion.GenerateDirectProductPlan']);
  for (const method of methods.values()) {
    assert.equal(method.paramStructure, 'by-name');
    const members = Object.keys(schemaOf(paramsRef(method.name)).properties ?? {});
    assert.deepEqual(method.params.map((p) => p.name), members, method.name);
    for (const param of method.params) {
      assert.equal(param.schema.$ref, `${paramsRef(method.name)}/properties/${param.name}`);
    }
  }
});

test('the examples are the example session, and fit the schemas', () => {
  const session = exampleSession();
  assert.equal(session.length, methods.size);
  for (const { request, response } of session) {
    const [example] = methods.get(request.method).examples;
    const params = Object.fromEntries(example.params.map((p) => [p.name, p.value]));
    assert.deepEqual(params, request.params ?? {}, request.method);
    if ('result' in response) {
      assert.deepEqual(example.result.value, response.result, request.method);
      assert.equal(check(resultRef(request.method), response.result), null, request.method);
    } else {
      assert.deepEqual(example['x-error'], response.error, request.method);
    }
    assert.equal(check(paramsRef(request.method), request.params ?? null), null, request.method);
  }
});

test('every answer of the end-to-end tests fits its method\'s result schema', () => {
  const seen = new Map();
  const answered = new Map([...methods.keys()].map((m) => [m, 0]));
  for (const { request, response } of recorded.filter(known)) {
    if (!('result' in response)) continue;
    answered.set(request.method, answered.get(request.method) + 1);
    const errors = check(resultRef(request.method), response.result);
    assert.equal(errors, null, `${JSON.stringify(response)}\n${JSON.stringify(errors, null, 2)}`);
    noteMembers(resultRef(request.method), response.result, seen);
  }
  for (const [method, count] of answered) assert.ok(count > 0, `no answer of ${method} was seen`);
  // The answers through the gateway, not only the templates.
  const results = (method) => recorded.filter((p) => p.request.method === method && 'result' in p.response)
    .map((p) => p.response.result);
  assert.ok(results('AiPromotion.GenerateProjectReport').some((r) => r.model !== 'local-template'));
  assert.ok(results('AiPromotion.GenerateDirectProductPlan').some((r) => r.source === 'ai'));
  // Each member left out when empty was seen both ways, so its schema was tried with and without it.
  const oneWay = [...seen].filter(([, c]) => c.present === 0 || c.absent === 0).map(([k, c]) => `${k} ${JSON.stringify(c)}`);
  assert.deepEqual(oneWay, []);
});

test('every error answer carries a code its method or the server gives', () => {
  const server = new Set([-32700, -32600, -32601, -32603]);
  const byRef = (ref) => document.components.errors[ref.slice('#/components/errors/'.length)];
  for (const { request, response } of recorded) {
    if (!('error' in response)) continue;
    const codes = methods.has(request.method) ? methods.get(request.method).errors.map((e) => byRef(e.$ref).code) : [];
    assert.ok(server.has(response.error.code) || codes.includes(response.error.code), JSON.stringify({ request, response }));
    assert.equal(typeof response.error.message, 'string');
    if (response.error.code === -32602) assert.equal(response.error.message, 'invalid params');
  }
});

test('the params schemas accept what the worker accepts and refuse what it refuses', () => {
  let refused = 0;
  for (const { request, response } of recorded.filter(known)) {
    const invalid = response.error?.code === -32602;
    refused += invalid;
    const errors = check(paramsRef(request.method), request.params ?? null);
    assert.equal(errors !== null, invalid, `${JSON.stringify(request)} -> ${JSON.stringify(response)}\n${JSON.stringify(errors)}`);
  }
  assert.ok(refused > 0, 'no params were refused');
});

// Wrong variants of one real answer of each method: every required member removed in
// turn, every member given a value of another JSON type in turn, and a member the
// worker never writes.
function wrongVariants(result, schema) {
  const variants = [];
  for (const member of schema.required) {
    const { [member]: _, ...without } = result;
    variants.push([`without ${member}`, without]);
  }
  for (const member of Object.keys(result)) {
    const value = result[member];
    const other = typeof value === 'string' ? 42 : Array.isArray(value) ? { items: value } : typeof value === 'number' ? String(value) : [value];
    variants.push([`${member} as ${JSON.stringify(other).slice(0, 20)}`, { ...result, [member]: other }]);
  }
  variants.push(['with a member the worker never writes', { ...result, unexpected: true }]);
  return variants;
}

test('each result schema refuses wrong variants of a real answer', () => {
  const seen = new Set();
  for (const { request, response } of [...exampleSession(), ...recorded.filter(known)]) {
    if (!('result' in response) || seen.has(request.method)) continue;
    seen.add(request.method);
    const ref = resultRef(request.method);
    for (const [name, variant] of wrongVariants(response.result, schemaOf(ref))) {
      assert.notEqual(check(ref, variant), null, `${request.method} ${name}`);
    }
  }
  assert.equal(seen.size, methods.size);
});
