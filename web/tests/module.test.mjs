// pembrix.mjs under Node.js: init() and its sources, streams cut anywhere,
// both kernels alike, and the errors it throws. (The README's example runs
// from the package, in package.test.mjs.)
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync, spawnSync } from "node:child_process";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const mjs = process.env.PEMBRIX_MJS;
const wasm = readFileSync(join(mjs, "..", "pembrix.wasm"));
// A module of its own for each test of init(), as the first call decides.
let fresh = 0;
const anew = () => import(`${pathToFileURL(mjs).href}?${++fresh}`);

const pembrix = await import(mjs);
await pembrix.init();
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

test("init() from the inlined module, from bytes or from a compiled module", async () => {
  const sources = {
    inlined: undefined,
    bytes: new Uint8Array(wasm),
    "an ArrayBuffer": wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length),
    "a module": await WebAssembly.compile(wasm),
  };
  for (const [name, source] of Object.entries(sources)) {
    const p = await anew();
    assert.throws(() => p.convert("dos2ami", new Uint8Array(1)), /call init\(\) first/, name);
    assert.throws(() => new p.Stream("dos2ami"), /call init\(\) first/, name);
    assert.equal(p.version, null);
    const first = p.init(source);
    assert.equal(p.init(), first, "a second call waits for the first");
    await first;
    assert.equal(p.version, pembrix.version, name);
    assert.deepEqual(p.convert("ami2dos", new Uint8Array([0xe4, 10])), new Uint8Array([0x84, 13, 10]));
    assert.ok(p.wasmModule() instanceof WebAssembly.Module);
  }
  // What is not a module is refused, and a later call may still succeed.
  const p = await anew();
  await assert.rejects(p.init("pembrix.wasm"), TypeError);
  await assert.rejects(p.init(new Uint8Array([0, 0x61, 0x73, 0x6d, 9])), WebAssembly.CompileError);
  await p.init(wasm);
  assert.deepEqual(p.modes, modes);
});

test("the export list is the one the types declare", async () => {
  const types = readFileSync(join(mjs, "..", "pembrix.d.ts"), "utf8");
  const declared = [...types.matchAll(/^export (?:function|class|const) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(Object.keys(pembrix).sort(), [...new Set(declared)].sort());
});

test("a stream cut at any place gives what the whole gives", () => {
  for (const mode of modes) {
    const whole = convert(mode, input);
    for (let cut = 0; cut <= input.length; cut += 7) {
      const s = new Stream(mode, 64);
      const out = [...s.convert(input.subarray(0, cut)), ...s.convert(input.subarray(cut)),
                   ...s.finish()];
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
  // camelCase, as the rest of the module.
  for (const key of Object.keys(evidence)) assert.match(key, /^[a-z][a-zA-Z0-9]*$/);
  assert.equal(evidence.lineEnds, "DOS");
  assert.equal(evidence.loneCr + evidence.loneLf, 0);
  assert.ok(evidence.utf8Invalid > 0);
  assert.equal(guess(new TextEncoder().encode("Grüße aus Köln\n")).kind, "UTF-8");
  assert.equal(guess(new Uint8Array([0, 1, 2, 0, 0])).kind, "BINARY");
});

test("errors are thrown, not returned", () => {
  assert.throws(() => convert("dos2uft", input), TypeError);
  assert.throws(() => convert("dos2ami", "text"), TypeError);
  assert.throws(() => new Stream("ami2dos", 2 ** 30), pembrix.MemoryError);
  assert.throws(() => useKernel("avx2"), /cannot use kernel/);
});

test("a mode is a name or a whole number of the list, nothing else", () => {
  // 1.5 and 2.9 used to be truncated in the module and not in .mode.
  for (const mode of [1.5, 2.9, -0.5, 12, -1, NaN, Infinity, "1", "", "dos2ami\0", null,
                      undefined, { toString: () => "dos2ami" }, 1n]) {
    assert.throws(() => convert(mode, input), TypeError, String(mode));
    assert.throws(() => new Stream(mode), TypeError, String(mode));
  }
  for (const [i, mode] of modes.entries()) {
    assert.equal(new Stream(i).mode, mode);
    assert.equal(new Stream(mode.toUpperCase()).mode, mode);
    assert.deepEqual(convert(i, input), convert(mode, input));
  }
  for (const room of [0, -1, 2.5, NaN, "64", 2 ** 32 + 16])
    assert.throws(() => new Stream("dos2ami", room), TypeError, String(room));
});

test("a detached buffer is refused everywhere, not taken for empty", () => {
  const detached = () => {
    const b = new Uint8Array([0x81, 13, 10]);
    structuredClone(b.buffer, { transfer: [b.buffer] });
    return b;
  };
  const calls = {
    convert: (b) => convert("dos2ami", b),
    guess: (b) => guess(b),
    "Stream.convert": (b) => new Stream("dos2ami").convert(b),
    "Stream.write": (b) => new Stream("dos2ami").write(b, () => {}),
  };
  for (const [name, call] of Object.entries(calls)) {
    assert.throws(() => call(detached()), TypeError, name);
    assert.throws(() => call(detached().buffer), TypeError, name + " on the buffer");
  }
  // Detached by the sink, between two of the stream's pieces.
  const b = new Uint8Array(100).fill(0x41);
  assert.throws(() => new Stream("dos2ami", 16).write(b, () => {
    if (b.length) structuredClone(b.buffer, { transfer: [b.buffer] });
  }), TypeError);
  // A view of the module's memory, which growing it would detach, is
  // copied first: the output of one stream converted again, in a sink that
  // makes the memory grow.
  const big = new Uint8Array(8 << 20).fill(0x0a);
  const again = [];
  new Stream("ami2dos", 4 << 20).write(big, (v) => again.push(convert("dos2ami", v).length));
  assert.deepEqual(again, [2 << 20, 2 << 20, 2 << 20, 2 << 20]);
});

test("every call on a freed stream throws, in every order of free, new and write", () => {
  // DOS texts whose output shows the stream's mode and its carried CR: a
  // block taken over by another stream would change either.
  const text = new Uint8Array([0x81, 13, 10, 0x84, 13]);
  const more = new Uint8Array(65536).fill(0xe1);
  more[0] = 10;
  more[65535] = 13;
  const steps = ["free", "new", "write", "convert", "free again"];
  const orders = (left) =>
    left.length ? left.flatMap((s, i) => orders(left.filter((_, j) => j !== i)).map((o) => [s, ...o]))
                : [[]];
  const theirs = [...convert("ami2dos", new Uint8Array([0xfc, 13, 10, 0xe4]))];
  let refused = 0;
  for (const order of orders(steps)) {
    const s1 = new Stream("dos2ami", 65536);
    const fed = [...text];
    const out = [...s1.convert(text)];
    const others = [];
    const calls = {
      write: () => s1.write(more, (v) => out.push(...v)) && fed.push(...more),
      convert: () => out.push(...s1.convert(more)) && fed.push(...more),
      new: () => {
        for (let i = 0; i < 8; ++i) {
          const s = new Stream("ami2dos", 16);
          others.push({ s, out: [...s.convert(new Uint8Array([0xfc, 13]))] });
        }
      },
      free: () => s1.free(),
      "free again": () => s1.free(),
    };
    let freed = false;
    for (const step of order) {
      if (step.startsWith("free")) freed = true;
      if (freed && (step === "write" || step === "convert")) {
        assert.throws(calls[step], pembrix.FreedError, order.join(", "));
        ++refused;
      } else {
        calls[step]();
      }
    }
    assert.equal(s1.freed, true);
    assert.deepEqual(out, [...convert("dos2ami", new Uint8Array(fed))], order.join(", "));
    // The streams made meanwhile go on as their mode and state say.
    for (const { s, out } of others) {
      assert.equal(s.mode, "ami2dos");
      assert.deepEqual([...out, ...s.convert(new Uint8Array([10, 0xe4]))], theirs, order.join(", "));
      s.free();
    }
  }
  assert.ok(refused > 0);
  // Nothing of a refused call reaches the module's memory.
  let memory;
  const s = new Stream("dos2ami", 1024);
  s.write(new Uint8Array([0x41]), (v) => (memory = v.buffer));
  s.free();
  const before = new Uint8Array(memory).slice();
  assert.throws(() => s.write(new Uint8Array(1024).fill(0xee), () => {}), pembrix.FreedError);
  assert.throws(() => s.convert(new Uint8Array(1024).fill(0xee)), pembrix.FreedError);
  assert.deepEqual(new Uint8Array(memory), before);
});

test("a sink that throws: its error as cause, the bytes taken, and the stream resumes", () => {
  for (const mode of modes) {
    const whole = convert(mode, input);
    for (let throwAt = 0; ; ++throwAt) {
      const s = new Stream(mode, 64);
      const got = [];
      let calls = 0;
      const cause = { at: throwAt };
      let error = null;
      try {
        s.write(input, (v) => {
          got.push(...v);
          if (calls++ === throwAt) throw cause;
        });
      } catch (e) {
        error = e;
      }
      if (!error) {
        assert.deepEqual(new Uint8Array(got), whole, mode);
        assert.ok(throwAt > 2, mode);
        break;
      }
      assert.ok(error instanceof pembrix.SinkError, mode);
      assert.equal(error.cause, cause);
      // The part given to the sink that threw counts as given.
      assert.equal(error.written, got.length, `${mode} at ${throwAt}`);
      assert.ok(error.taken > 0 && error.taken <= input.length);
      got.push(...s.convert(input.subarray(error.taken)));
      assert.deepEqual(new Uint8Array(got), whole, `${mode} resumed after ${throwAt}`);
      s.free();
    }
  }
  // A call on the stream from inside its sink would overwrite the input
  // not yet converted: refused, and seen as the sink's error.
  const s = new Stream("dos2ami", 16);
  for (const inner of [() => s.write(input, () => {}), () => s.convert(input), () => s.free()])
    assert.throws(() => s.write(input, inner), (e) =>
      e instanceof pembrix.SinkError && /inside its sink/.test(e.cause.message));
  assert.equal(s.freed, false);
  assert.throws(() => s.write(input, "not a function"), TypeError);
  s.free();
});

test("useKernel takes a kernel's name exactly, or null", () => {
  // These used to select scalar: each UTF-16 unit was cut to 7 bits, and
  // the C call stopped at the NUL.
  for (const name of ["scalar\0junk", "\u0173calar", "Scalar", "scalar ", "", "simd128\0"])
    assert.throws(() => useKernel(name), /cannot use kernel/, JSON.stringify(name));
  for (const name of [5, true, {}, ["scalar"], Symbol("scalar")])
    assert.throws(() => useKernel(name), TypeError, String(name));
  assert.equal(pembrix.kernel(), "simd128");
  useKernel("scalar");
  assert.equal(pembrix.kernel(), "scalar");
  useKernel(undefined);
  assert.equal(pembrix.kernel(), "simd128");
});

// The modes to and from UTF-8 against the program itself. Into UTF-8: every
// byte and line end (the constructed input). From UTF-8: every character of
// U+0000-U+07FF, those of three bytes where the sets' look-alikes live, a
// sample above, ill-formed sequences of each kind, a CR at the very end
// (which utf2ami holds back) and a sequence the end cuts short.
const utf8Modes = ["dos2utf", "ami2utf", "mac2utf", "utf2dos", "utf2ami", "utf2mac"];
function fromUtf8Input() {
  const text = [];
  for (let c = 0; c < 0x800; ++c) text.push(String.fromCodePoint(c));
  for (let c = 0x2000; c < 0x2700; ++c) text.push(String.fromCodePoint(c));
  for (let c = 0x2700; c < 0x110000; c += 4099)
    if (c < 0xd800 || c > 0xdfff) text.push(String.fromCodePoint(c));
  text.push("\r\nGrüße “x” — őŁ€…\n\r\r\n");
  const good = new TextEncoder().encode(text.join(""));
  const bad = [0x80, 0xc0, 0xaf, 0xe0, 0x80, 0xaf, 0xed, 0xa0, 0x80, 0xf4, 0x90, 0x80, 0x80,
               0xc3, 0x41, 0xe2, 0x82, 0x0a, 0xff, 0xfe, 0xf0, 0x9f, 0x98];
  return Uint8Array.from([0xef, 0xbb, 0xbf, ...good, ...bad, 0x61, 0x0d, 0x0a, 0xe2, 0x82, 0xac,
                          0x0d, 0xe2, 0x82]);
}
const program = process.env.PEMBRIX_PROGRAM;
const native = (mode, bytes) => {
  const r = spawnSync(program, [`/${mode}`], { input: bytes, maxBuffer: 1 << 28 });
  return { out: new Uint8Array(r.stdout), err: r.stderr.toString("latin1"), status: r.status };
};
// The program's warnings, as numbers: how many, and the first's offset.
function warned(err, what) {
  const m = err.match(new RegExp(`warning: (\\d+) [^\\n]*${what}[^\\n]*\\(first at byte (\\d+)\\)`));
  return m ? [Number(m[1]), Number(m[2])] : [0, null];
}

test("the modes to and from UTF-8 give the program's bytes, whole and in pieces", () => {
  const fromUtf8 = fromUtf8Input();
  for (const mode of utf8Modes) {
    const bytes = mode.startsWith("utf") ? fromUtf8 : input;
    const want = native(mode, bytes).out;
    assert.ok(want.length > 0, mode);
    assert.deepEqual(convert(mode, bytes), want, `${mode} whole`);
    for (const k of kernels) {
      useKernel(k);
      assert.deepEqual(convert(mode, bytes), want, `${mode} on ${k}`);
    }
    useKernel(null);
    // Cut at every byte near the ill-formed tail and the end, and across
    // the rest, in buffers small enough that pieces split characters too.
    const cuts = [];
    for (let cut = 0; cut <= bytes.length; cut += 97) cuts.push(cut);
    for (let cut = Math.max(0, bytes.length - 40); cut <= bytes.length; ++cut) cuts.push(cut);
    for (const cut of cuts) {
      const s = new Stream(mode, 16);
      const out = [...s.convert(bytes.subarray(0, cut)), ...s.convert(bytes.subarray(cut)),
                   ...s.finish()];
      s.free();
      assert.deepEqual(new Uint8Array(out), want, `${mode} cut at ${cut}`);
    }
  }
  assert.equal(pembrix.table("dos2utf"), null);
  assert.equal(pembrix.table("utf2mac"), null);
  assert.equal(pembrix.table("dos2ami").length, 256);
});

test("Stream counts what the program warns of: replaced characters and ill-formed UTF-8", () => {
  const samples = [fromUtf8Input(), new TextEncoder().encode("plain ASCII\n"),
                   new TextEncoder().encode("“quoted” — and ő\n"), Uint8Array.from([0x41, 0xc3]),
                   Uint8Array.from([0xe2, 0x82, 0xac, 0x80]), new Uint8Array(0)];
  for (const mode of ["utf2dos", "utf2ami", "utf2mac"]) {
    for (const bytes of samples) {
      const { err, status } = native(mode, bytes);
      const s = new Stream(mode, 16);
      // In two pieces, finished: the counts do not depend on the cut.
      const half = bytes.length >> 1;
      s.convert(bytes.subarray(0, half));
      s.convert(bytes.subarray(half));
      s.finish();
      const c = s.counts;
      s.free();
      const [replaced, firstReplaced] = warned(err, "replaced");
      const [illFormed, firstIllFormed] = warned(err, "ill-formed");
      const label = `${mode} on ${bytes.length} bytes`;
      assert.deepEqual([c.replaced, c.firstReplaced], [replaced, firstReplaced], label);
      assert.deepEqual([c.illFormed, c.firstIllFormed], [illFormed, firstIllFormed], label);
      assert.equal(c.bytes, bytes.length, label);
      assert.equal(status, illFormed ? 1 : 0, label);
    }
  }
  // Into UTF-8 nothing is replaced; a freed stream has no counts.
  const s = new Stream("dos2utf");
  s.convert(input);
  assert.deepEqual({ ...s.counts, bytes: 0 },
                   { bytes: 0, replaced: 0, firstReplaced: null, illFormed: 0, firstIllFormed: null });
  s.free();
  assert.throws(() => s.counts, pembrix.FreedError);
  assert.throws(() => s.finish(), pembrix.FreedError);
});

test("the guess's evidence says which set the text reads best in", () => {
  // "Привет мир" in KOI8-R with LF: another 8-bit set, no platform.
  const koi8 = Uint8Array.from([0xf0, 0xd2, 0xc9, 0xd7, 0xc5, 0xd4, 0x20, 0xcd, 0xc9, 0xd2, 0x0a]);
  const { kind, evidence } = guess(koi8);
  assert.equal(kind, "UNKNOWN");
  assert.equal(evidence.set, "KOI8-R");
  assert.equal(evidence.otherSet, true);
  assert.equal(Object.keys(evidence.cost).length, 9);
  const dos = guess(readFileSync(join(process.env.PEMBRIX_EXAMPLES, "dos.txt"))).evidence;
  assert.equal(dos.set, "CP437");
  assert.equal(dos.otherSet, false);
  assert.match(dos.language, /^[a-z]{2}$/);
  assert.ok(dos.scored > 0 && dos.cost.CP437 < dos.cost["ISO-8859-1"]);
  const ascii = guess(new TextEncoder().encode("plain\n")).evidence;
  assert.deepEqual([ascii.set, ascii.language, ascii.scored], [null, null, 0]);
});
