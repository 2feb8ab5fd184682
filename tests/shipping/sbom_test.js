'use strict';
// Checks the bill of materials of a shipped folder (scripts/sbom): valid against
// CycloneDX's own JSON schema; each library with a licence expression that parses and a
// Debian package URL in canonical form naming its version; the libraries a system must
// list all there, at the versions the build used (OpenSSL and libcurl as
// scripts/http-bundle names them and as their headers in the build's bundle say,
// simdjson as src/CMakeLists.txt names it and as the header compiled says, nlohmann/json
// and the C++ runtime as the headers and the compiler say); every shipped file listed
// with its SHA-256. Without --bom it installs the build, writes the bill itself, twice,
// and checks that the two are the same bytes, dated by SOURCE_DATE_EPOCH alone.
//
//   NODE_PATH=$(scripts/npm-tools) node tests/shipping/sbom_test.js --build build --arch ARCH
//   NODE_PATH=... node tests/shipping/sbom_test.js --build DIR --shipped DIR --bom FILE   (scripts/release)

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const Ajv = require('ajv');
const addFormats = require('ajv-formats');
const { PackageURL } = require('packageurl-js');
const parseLicence = require('spdx-expression-parse');

const source = path.join(__dirname, '..', '..');
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const build = path.resolve(option('--build'));
const cache = Object.fromEntries(fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8').split('\n')
  .map((line) => line.match(/^([A-Za-z0-9_.-]+):[A-Z]+=(.*)$/)).filter(Boolean).map((m) => [m[1], m[2]]));

// The C++ compiler the build ran (a toolchain file's is not in the cache).
const compiler = (() => {
  const folder = path.join(build, 'CMakeFiles');
  const version = fs.readdirSync(folder).find((d) => fs.existsSync(path.join(folder, d, 'CMakeCXXCompiler.cmake')));
  return fs.readFileSync(path.join(folder, version, 'CMakeCXXCompiler.cmake'), 'utf8')
    .match(/^set\(CMAKE_CXX_COMPILER "([^"]+)"\)/m)[1];
})();
const run = (command, args, env = process.env) => execFileSync(command, args, { encoding: 'utf8', env }).trim();
const epoch = '1797702615';

// The folder and its bill: as scripts/release made them, or installed and written here.
function shippedAndBom() {
  if (option('--bom')) return { shipped: path.resolve(option('--shipped')), text: fs.readFileSync(option('--bom'), 'utf8') };
  const shipped = fs.mkdtempSync(path.join(os.tmpdir(), 'vornel-sbom-'));
  run('cmake', ['--install', build, '--prefix', shipped]);
  const write = () => run(path.join(source, 'scripts', 'sbom'), [system(), option('--arch'), build, shipped],
    { ...process.env, SOURCE_DATE_EPOCH: epoch });
  const text = write();
  assert.equal(write(), text, 'the same build gives the same bill');
  return { shipped, text };
}

function system() {
  return compiler.includes('mingw32') ? 'windows' : 'linux';
}

const { shipped, text } = shippedAndBom();
const bom = JSON.parse(text);
const libraries = bom.components.filter((c) => c.type === 'library');
const byName = (name) => {
  const found = libraries.find((c) => c.name === name);
  assert.ok(found, `the bill lists no ${name}`);
  return found;
};
// The upstream part of a Debian version: without its epoch and from its first revision on.
const upstream = (debianVersion) => debianVersion.replace(/^[0-9]+:/, '').replace(/-.*$/, '');
const defined = (file, pattern) => {
  const match = fs.readFileSync(file, 'utf8').match(pattern);
  assert.ok(match, `${file} does not match ${pattern}`);
  return match[1];
};

test('the bill is CycloneDX 1.6, valid against its official schema', () => {
  const schemas = path.join(require.resolve('@cyclonedx/cyclonedx-library/package.json'), '..', 'res', 'schema');
  const ajv = new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  // Formats the schema names that ajv-formats lacks; the bill holds no IRI and no e-mail.
  for (const format of ['iri-reference', 'idn-email']) ajv.addFormat(format, true);
  for (const name of ['spdx', 'jsf-0.82']) {
    ajv.addSchema(JSON.parse(fs.readFileSync(path.join(schemas, `${name}.SNAPSHOT.schema.json`), 'utf8')),
      `http://cyclonedx.org/schema/${name}.SNAPSHOT.schema.json`);
  }
  const validate = ajv.compile(JSON.parse(fs.readFileSync(path.join(schemas, 'bom-1.6.SNAPSHOT.schema.json'), 'utf8')));
  assert.ok(validate(bom), JSON.stringify(validate.errors, null, 2));
  assert.equal(bom.specVersion, '1.6');
  assert.equal(bom.metadata.component.version, cache.CMAKE_PROJECT_VERSION);
  if (!option('--bom')) assert.equal(bom.metadata.timestamp, new Date(Number(epoch) * 1000).toISOString().replace('.000', ''));
});

test('each library has a licence and a canonical Debian package URL of its version', () => {
  for (const library of libraries) {
    assert.equal(library.licenses.length, 1, library.name);
    parseLicence(library.licenses[0].expression);
    const purl = PackageURL.fromString(library.purl);
    assert.equal(purl.toString(), library.purl, `${library.name}: not canonical`);
    assert.equal(purl.type, 'deb');
    assert.equal(purl.namespace, 'debian');
    assert.equal(purl.version, library.version, library.name);
    assert.equal(purl.qualifiers.arch, 'source');
    assert.match(purl.qualifiers.distro, /^[a-z]+$/);
  }
});

test('the libraries are at the versions the build used', () => {
  const linux = system() === 'linux';
  const expected = linux
    ? ['OpenSSL', 'libcurl', 'simdjson', 'nlohmann/json', 'libstdc++', 'libgcc']
    : ['simdjson', 'nlohmann/json', 'libstdc++', 'libgcc', 'MinGW-w64 runtime', 'MinGW-w64 winpthreads'];
  for (const name of expected) byName(name);

  const simdjson = byName('simdjson');
  const named = fs.readFileSync(path.join(source, 'src', 'CMakeLists.txt'), 'utf8')
    .match(/^set\(VORNEL_SIMDJSON_PACKAGE (\S+) (\S+) (\S+)\)/m);
  assert.equal(simdjson.purl, new PackageURL('deb', 'debian', named[1], named[3], { arch: 'source', distro: named[2] }).toString());
  assert.equal(upstream(simdjson.version),
    defined(path.join(cache.VORNEL_SIMDJSON_SOURCE_DIR, 'simdjson.h'), /#define SIMDJSON_VERSION ([0-9.]+)/));

  const json = path.join(fs.existsSync(path.join(build, 'host-headers')) ? path.join(build, 'host-headers') : '/usr/include',
    'nlohmann', 'detail', 'abi_macros.hpp');
  const part = (p) => defined(json, new RegExp(`#define NLOHMANN_JSON_VERSION_${p} ([0-9]+)`));
  assert.equal(upstream(byName('nlohmann/json').version), `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`);

  // GCC's runtime as the package that holds it was built (its source package, a cross
  // compiler's or MinGW-w64's, carries a version of its own), against the compiler's:
  // its major version (MinGW-w64's GCC says 12.0.0 of itself), and on Linux the whole.
  const major = run(compiler, ['-dM', '-E', '-x', 'c++', '/dev/null']).match(/#define __GNUC__ ([0-9]+)/)[1];
  for (const name of ['libstdc++', 'libgcc']) {
    const built = upstream(byName(name).properties.find((p) => p.name === 'vornel:debian-binary-package').value.split(' ')[1]);
    assert.equal(built.split('.')[0], major, name);
    if (linux) assert.equal(built, run(compiler, ['-dumpfullversion']), name);
  }

  if (linux) {

    const bundled = run(path.join(source, 'scripts', 'http-bundle'), ['--versions']).split('\n');
    for (const line of bundled) {
      const [, name, version, suite, package_] = line.match(/^(\S+) (\S+) \(Debian (\S+) source package (\S+)\)$/);
      assert.equal(byName(name).purl, new PackageURL('deb', 'debian', package_, version, { arch: 'source', distro: suite }).toString());
    }
    const include = path.join(cache.VORNEL_HTTP_BUNDLE, 'include');
    assert.equal(upstream(byName('OpenSSL').version),
      defined(path.join(include, 'openssl', 'opensslv.h'), /define OPENSSL_VERSION_STR "([^"]+)"/));
    assert.equal(upstream(byName('libcurl').version),
      defined(path.join(include, 'curl', 'curlver.h'), /define LIBCURL_VERSION "([^"]+)"/));
  }
});

test('every shipped file is listed with its SHA-256', () => {
  const files = bom.components.filter((c) => c.type === 'file');
  const listed = Object.fromEntries(files.map((f) => [f.name, f.hashes[0].content]));
  const onDisk = fs.readdirSync(shipped).filter((n) => !n.endsWith('.cdx.json')).sort();
  assert.deepEqual(Object.keys(listed).sort(), onDisk);
  for (const name of onDisk) {
    assert.equal(listed[name], crypto.createHash('sha256').update(fs.readFileSync(path.join(shipped, name))).digest('hex'), name);
  }
});
