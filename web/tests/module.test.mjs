// pembrix.mjs under Node.js: the README's example, streams cut anywhere,
// both kernels alike, and the errors it throws.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

const mjs = process.env.PEMBRIX_MJS;
const work = process.env.PEMBRIX_WORK;
const pembrix = await import(mjs);
const { convert, guess, Stream, modes, kernels, useKernel } = pembrix;

// Every byte value, and line ends alone, in pairs, in runs and at the
// edges of 16- and 64-byte blocks, so that each of the kernel's paths runs.
function constructed() {
  const parts = [];
  for (let b = 0; b < 256; ++b) parts.push(b);
  for (const run of [1, 2, 3, 8, 17, 40])
    for (const end of [[13], [10], [13, 10], [10, 13]])
      for (let k = 0; k < run; ++k) parts.push(...end, 0x41 + (k % 26), 0x84, 0xe1);
  for (let pad = 0; pad < 70; ++pad) {
    for (let k = 0; k < pad; ++k) parts.push(0x61);
    parts.push(13, 10);
  }
  return new Uint8Array(parts);
}
const input = constructed();

test("the README's example prints what its last comment says", () => {
  const readme = readFileSync(process.env.PEMBRIX_README, "utf8");
  const section = readme.split("\n## In the browser and in JavaScript\n")[1].split("\n## ")[0];
  const example = section.match(/```js\n(.*?)```/s)[1];
  assert.ok(example.trim().split("\n").length <= 12, "about ten lines");
  const want = example.match(/\/\/ (.*)\n$/)[1];
  mkdirSync(work, { recursive: true });
  copyFileSync(mjs, join(work, "pembrix.mjs"));
  writeFileSync(join(work, "example.mjs"), example);
  const got = execFileSync(process.execPath, [join(work, "example.mjs")], { cwd: work });
  assert.equal(got.toString().trim(), want);
});

test("a stream cut at any place gives what the whole gives", () => {
  for (const mode of modes) {
    const whole = convert(mode, input);
    for (let cut = 0; cut <= input.length; cut += 7) {
      const s = new Stream(mode, 64);
      const out = [...s.convert(input.subarray(0, cut)), ...s.convert(input.subarray(cut))];
      s.free();
      assert.deepEqual(new Uint8Array(out), whole, `${mode} cut at ${cut}`);
    }
  }
});

test("the SIMD128 kernel converts as the scalar one", () => {
  assert.deepEqual(kernels, ["scalar", "simd128"]);
  for (const mode of modes) {
    const got = {};
    for (const k of kernels) {
      useKernel(k);
      got[k] = convert(mode, input);
    }
    useKernel(null);
    assert.deepEqual(got.simd128, got.scalar, mode);
  }
  assert.equal(pembrix.kernel(), "simd128");
});

test("guesses from the bytes, with the evidence", () => {
  const dos = readFileSync(join(process.env.PEMBRIX_EXAMPLES, "dos.txt"));
  const { kind, evidence } = guess(dos);
  assert.equal(kind, "DOS");
  assert.equal(evidence.crlf, 12);
  assert.equal(evidence.bytes, dos.length);
  assert.equal(guess(new TextEncoder().encode("Grüße aus Köln\n")).kind, "UTF-8");
  assert.equal(guess(new Uint8Array([0, 1, 2, 0, 0])).kind, "BINARY");
});

test("errors are thrown, not returned", () => {
  assert.throws(() => convert("dos2utf", input), TypeError);
  assert.throws(() => convert("dos2ami", "text"), TypeError);
  assert.throws(() => new Stream("ami2dos", 2 ** 31 - 64), pembrix.MemoryError);
  assert.throws(() => useKernel("avx2"), /cannot use kernel/);
});
