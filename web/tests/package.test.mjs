// The npm package as a user gets it: `npm pack` in the build folder, the
// tarball installed into an empty folder, README's example run from there
// under Node.js, and a TypeScript file checked against its types with tsc
// (from the npm registry, pinned by web/package-lock.json).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileURLToPath } from "node:url";

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run these tests through ctest in the web build`);
  return v;
};
const built = env("PEMBRIX_PACKAGE");
const work = join(env("PEMBRIX_WORK"), "package");
const user = join(work, "user");
const tsc = fileURLToPath(new URL("../node_modules/typescript/bin/tsc", import.meta.url));
const npm = (args, cwd) =>
  execFileSync("npm", [...args, "--no-audit", "--no-fund", "--offline"], { cwd, encoding: "utf8" });

const header = readFileSync(new URL("../../include/pembrix/pembrix.h", import.meta.url), "utf8");
const [, versionString, major, minor] =
  header.match(/^#define PEMBRIX_VERSION_STRING "((\d+)\.(\d+))"$/m);

let tarball;
before(() => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(user, { recursive: true });
  const [packed] = JSON.parse(npm(["pack", "--json", "--pack-destination", work], built));
  tarball = { path: join(work, packed.filename), ...packed };
  writeFileSync(join(user, "package.json"), '{ "type": "module", "private": true }\n');
  npm(["install", tarball.path], user);
});

test("the tarball holds the module, its types, the WebAssembly and the licence", () => {
  assert.equal(tarball.name, "pembrix");
  assert.equal(tarball.version, `${Number(major)}.${Number(minor)}.0`);
  assert.deepEqual(tarball.files.map((f) => f.path).sort(),
                   ["LICENSE", "package.json", "pembrix.d.ts", "pembrix.mjs", "pembrix.wasm"]);
  const manifest = JSON.parse(readFileSync(join(user, "node_modules/pembrix/package.json"), "utf8"));
  assert.equal(manifest.type, "module");
  assert.equal(manifest.sideEffects, false);
  assert.equal(manifest.exports["."].types, "./pembrix.d.ts");
  assert.equal(manifest.devDependencies, undefined, "the test harness stays out");
  assert.equal(manifest.dependencies, undefined);
});

test("README's example runs from the installed package and prints its last comment", () => {
  const readme = readFileSync(env("PEMBRIX_README"), "utf8");
  const section = readme.split("\n## In the browser and in JavaScript\n")[1].split("\n## ")[0];
  const example = section.match(/```js\n(.*?)```/s)[1];
  assert.ok(example.trim().split("\n").length <= 12, "about ten lines");
  assert.match(example, /from "pembrix"/);
  const want = example.match(/\/\/ (.*)\n$/)[1];
  writeFileSync(join(user, "example.mjs"), example);
  const got = execFileSync(process.execPath, ["example.mjs"], { cwd: user });
  assert.equal(got.toString().trim(), want);
  // The WebAssembly the package names is the one inlined.
  const script = `import { init, version } from "pembrix";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
const path = createRequire(import.meta.url).resolve("pembrix/pembrix.wasm");
await init(readFileSync(path));
console.log(version);`;
  writeFileSync(join(user, "bytes.mjs"), script);
  assert.equal(execFileSync(process.execPath, ["bytes.mjs"], { cwd: user }).toString().trim(),
               versionString);
});

const checked = (name, text) => {
  writeFileSync(join(user, name), text);
  const config = {
    compilerOptions: { noEmit: true, strict: true, target: "es2022", module: "nodenext",
                       moduleResolution: "nodenext", lib: ["es2022", "dom"], types: [] },
    files: [name],
  };
  writeFileSync(join(user, `${name}.json`), JSON.stringify(config));
  return spawnSync(process.execPath, [tsc, "-p", `${name}.json`], { cwd: user, encoding: "utf8" });
};

test("a TypeScript file type-checks against pembrix.d.ts, and a wrong one does not", () => {
  const good = checked("good.mts", `import { init, convert, guess, Stream, SinkError, FreedError,
         MemoryError, modes, kernels, version, kernel, useKernel, table, wasmModule,
         memoryBytes, type Evidence, type Kind, type ModeName } from "pembrix";
await init();
const out: Uint8Array = convert("dos2ami", new Uint8Array([0x81, 13, 10]));
const { kind, evidence }: { kind: Kind; evidence: Evidence } = guess(out.buffer);
const counts: number = evidence.crlf + evidence.loneCr + evidence.loneLf + evidence.utf8Invalid;
const points: number = evidence.points.DOS + evidence.letters.AMIGA + evidence.signs.MACINTOSH;
const said: Kind = evidence.lineEnds ?? evidence.highBytes;
const s = new Stream("mac2ami", 4096);
const mode: ModeName = s.mode;
try {
  const n: number = s.write(out, (part: Uint8Array) => void part.length);
  s.convert(out);
} catch (e) {
  if (e instanceof SinkError) console.log(e.taken, e.written, e.cause);
  if (e instanceof FreedError || e instanceof MemoryError) console.log(e.message);
}
s.free();
const freed: boolean = s.freed;
await init(wasmModule());
useKernel(kernels[0]);
useKernel(null);
console.log(kind, counts, points, said, mode, freed, modes[0], version, kernel(), table(0).length,
            memoryBytes());
`);
  assert.equal(good.status, 0, good.stdout + good.stderr);
  // Snake-case keys, a missing sink and a mode that is no string or number
  // are each an error of their own.
  const bad = checked("bad.mts", `import { guess, Stream, convert } from "pembrix";
const e = guess(new Uint8Array(1)).evidence;
console.log(e.lone_cr);
new Stream("dos2ami").write(new Uint8Array(1));
convert({}, new Uint8Array(1));
`);
  assert.notEqual(bad.status, 0);
  assert.deepEqual(bad.stdout.match(/error TS\d+/g), ["error TS2551", "error TS2554", "error TS2345"],
                   bad.stdout);
});
