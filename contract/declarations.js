'use strict';
// Writes vornel-worker.d.ts from openrpc.json, so the TypeScript declarations a host
// imports say what the document says and nothing else: one type per schema of the
// document's components, and a map from each method's name to its params, its result
// and its error codes.
//
//   node contract/declarations.js           rewrites contract/vornel-worker.d.ts
//   node contract/declarations.js --check   fails when the file differs from what it would write
//
// It reads the part of JSON Schema the document uses: type, properties, required,
// additionalProperties, items, enum, const and $ref. The rest (lengths, patterns,
// bounds, uniqueness) has no TypeScript form and is left to the schemas.

const fs = require('node:fs');
const path = require('node:path');

const here = __dirname;
const documentPath = path.join(here, 'openrpc.json');
const declarationsPath = path.join(here, 'vornel-worker.d.ts');

const schemaRef = '#/components/schemas/';
const errorRef = '#/components/errors/';

function refName(ref, prefix) {
  if (!ref.startsWith(prefix)) throw new Error(`unexpected $ref ${ref}`);
  return ref.slice(prefix.length);
}

// A doc comment from a schema's description, indented like the line it stands above.
function comment(text, indent) {
  if (!text) return '';
  return `${indent}/** ${text.replace(/\*\//g, '*\\/')} */\n`;
}

function isNullable(schema) {
  return Array.isArray(schema.type) && schema.type.includes('null');
}

function baseTypes(schema) {
  if (schema.type === undefined) return [];
  return (Array.isArray(schema.type) ? schema.type : [schema.type]).filter((t) => t !== 'null');
}

function literal(value) {
  return JSON.stringify(value);
}

function typeOf(schema, indent) {
  if (schema.$ref) return refName(schema.$ref, schemaRef);
  if ('const' in schema) return literal(schema.const);
  if (schema.enum) return schema.enum.map(literal).join(' | ');
  const types = baseTypes(schema);
  if (types.length === 0) return 'unknown';
  const shapes = types.map((t) => {
    switch (t) {
      case 'string': return 'string';
      case 'integer':
      case 'number': return 'number';
      case 'boolean': return 'boolean';
      case 'array': return `${wrapped(typeOf(schema.items ?? {}, indent))}[]`;
      case 'object': return objectType(schema, indent);
      default: throw new Error(`unexpected type ${t}`);
    }
  });
  if (isNullable(schema)) shapes.push('null');
  return shapes.join(' | ');
}

function wrapped(type) {
  return /[ |]/.test(type) && !type.startsWith('{') ? `(${type})` : type;
}

function key(name) {
  return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name) ? name : JSON.stringify(name);
}

function objectType(schema, indent) {
  const inner = `${indent}  `;
  const required = new Set(schema.required ?? []);
  let body = '';
  for (const [name, member] of Object.entries(schema.properties ?? {})) {
    body += comment(member.description, inner);
    body += `${inner}${key(name)}${required.has(name) ? '' : '?'}: ${typeOf(member, inner)};\n`;
  }
  if (schema.additionalProperties !== false) {
    body += `${inner}[member: string]: unknown;\n`;
  }
  return `{\n${body}${indent}}`;
}

function declarations(document) {
  const schemas = document.components.schemas;
  const errors = document.components.errors;
  let out =
    '// The TypeScript declarations of the worker\'s methods, written by contract/declarations.js\n' +
    '// from openrpc.json: edit the document, then run `node contract/declarations.js`.\n' +
    `// ${document.info.title} ${document.info.version}\n\n`;
  for (const [name, schema] of Object.entries(schemas)) {
    out += comment(schema.description, '');
    out += `export type ${name} = ${typeOf({ ...schema, description: undefined }, '')};\n\n`;
  }

  out += '/** The error codes the worker answers with, and what their message holds. */\n';
  out += 'export type WorkerErrorCode =\n';
  out += Object.values(errors).map((e) => `  /** ${e.message} */\n  | ${e.code}`).join('\n') + ';\n\n';

  out += '/** Each method by its name: its params, its result and the codes of its own errors. */\n';
  out += 'export interface WorkerMethods {\n';
  for (const method of document.methods) {
    const params = refName(method['x-params'].$ref, schemaRef);
    const result = refName(method.result.schema.$ref, schemaRef);
    const codes = method.errors.map((e) => errors[refName(e.$ref, errorRef)].code).join(' | ');
    out += comment(method.summary, '  ');
    out += `  ${JSON.stringify(method.name)}: { params: ${params}; result: ${result}; errors: ${codes} };\n`;
  }
  out += '}\n\n';
  out += 'export type WorkerMethod = keyof WorkerMethods;\n';
  out += 'export type ParamsOf<M extends WorkerMethod> = WorkerMethods[M][\'params\'];\n';
  out += 'export type ResultOf<M extends WorkerMethod> = WorkerMethods[M][\'result\'];\n\n';
  out += '/** The error member of an answer. */\n';
  out += 'export interface WorkerErrorObject {\n  code: WorkerErrorCode;\n  message: string;\n}\n';
  return out;
}

function main() {
  const document = JSON.parse(fs.readFileSync(documentPath, 'utf8'));
  const text = declarations(document);
  if (process.argv[2] === '--check') {
    const current = fs.existsSync(declarationsPath) ? fs.readFileSync(declarationsPath, 'utf8') : '';
    if (current !== text) {
      console.error(`${declarationsPath} is not what openrpc.json gives: run node contract/declarations.js`);
      process.exit(1);
    }
    return;
  }
  fs.writeFileSync(declarationsPath, text);
}

if (require.main === module) main();
module.exports = { declarations };
