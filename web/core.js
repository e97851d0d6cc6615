// The library built to WebAssembly, for a page, a worker and Node.js alike:
// its C interface as calls on Uint8Arrays, once init() has been given the
// module. The module imports nothing but a notice that its memory grew,
// which matters only to views made before: every view here is made afresh
// after each call.
let c = null; // the instance's exports
let compiled = null;
let started = null;

const heap = () => new Uint8Array(c.memory.buffer);
const failed = (r) => r === -1; // (size_t)-1, as a signed 32-bit result

function string(p) {
  if (!p) return null;
  const h = heap();
  let e = p;
  while (h[e]) ++e;
  return String.fromCharCode(...h.subarray(p, e));
}

// What the module tells once it runs.
export const modes = [];
export const kernels = [];
export let version = null;
const kinds = [];
const setNames = []; // the guess's sets as iconv names them: CP437 ... ISO-8859-7
let evidenceSize = 0;

// Instantiates the module from its bytes (an ArrayBuffer or a view) or
// from a WebAssembly.Module compiled before, as a worker is given it. The
// first call decides; later ones wait for it.
export function init(source) {
  if (!started)
    started = start(source).catch((e) => {
      started = null;
      throw e;
    });
  return started;
}

async function start(source) {
  const imports = { env: { emscripten_notify_memory_growth() {} } };
  let instance;
  if (source instanceof WebAssembly.Module) {
    compiled = source;
    instance = await WebAssembly.instantiate(source, imports);
  } else if (ArrayBuffer.isView(source) || source instanceof ArrayBuffer) {
    ({ module: compiled, instance } = await WebAssembly.instantiate(source, imports));
  } else {
    throw new TypeError("pembrix: init() takes the module's bytes or a WebAssembly.Module");
  }
  const x = instance.exports;
  x._initialize();
  c = x;
  for (let m = 0; c.pembrix_mode_name(m); ++m) modes.push(string(c.pembrix_mode_name(m)));
  for (let k = 0; c.pembrix_guess_name(k); ++k) kinds.push(string(c.pembrix_guess_name(k)));
  for (let i = 0; c.pembrix_kernel_at(i); ++i) kernels.push(string(c.pembrix_kernel_at(i)));
  for (let s = 0; c.pembrix_guess_set_name(s); ++s) setNames.push(string(c.pembrix_guess_set_name(s)));
  evidenceSize = c.pembrix_wasm_evidence_size();
  version = string(c.pembrix_version());
}

function ready() {
  if (!c) throw new Error("pembrix: call init() first, and wait for it");
}

// The compiled module, to hand to init() in a worker.
export function wasmModule() {
  ready();
  return compiled;
}

export class MemoryError extends RangeError {
  constructor(n) {
    super(`not enough memory for ${n} bytes`);
    this.name = "MemoryError";
  }
}

// A call on a stream after its free(), refused before it touches memory
// that may belong to another stream by now.
export class FreedError extends Error {
  constructor() {
    super("pembrix: the stream was freed");
    this.name = "FreedError";
  }
}

// A sink that threw, in cause. taken: the bytes of the input the stream
// has converted, whose output the sink was given, the part it threw on
// included; written: those output bytes. The stream goes on from there:
// writing the input from taken on resumes it.
export class SinkError extends Error {
  constructor(cause, taken, written) {
    super("pembrix: the sink threw", { cause });
    this.name = "SinkError";
    this.taken = taken;
    this.written = written;
  }
}

function alloc(n) {
  const p = n < 2 ** 32 ? c.malloc(Math.max(n, 1)) : 0;
  if (!p) throw new MemoryError(n);
  return p;
}

// A mode's name, in either case, or its number; anything else, 1.5 and
// NaN included, is a TypeError.
function modeNumber(mode) {
  ready();
  const m = typeof mode === "string" ? modes.indexOf(mode.toLowerCase())
          : Number.isInteger(mode) ? mode : -1;
  if (!(m >= 0 && m < modes.length)) throw new TypeError(`pembrix: no mode ${String(mode)}`);
  return m;
}

// A fresh view of the bytes, which throws for a detached buffer: a view
// of one has no bytes and would pass for empty.
function bytesOf(data) {
  let view = null;
  try {
    if (ArrayBuffer.isView(data)) view = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    else if (data instanceof ArrayBuffer ||
             (typeof SharedArrayBuffer !== "undefined" && data instanceof SharedArrayBuffer))
      view = new Uint8Array(data);
  } catch {
    throw new TypeError("pembrix: the bytes' buffer is detached");
  }
  if (!view) throw new TypeError("pembrix: bytes must be a Uint8Array or an ArrayBuffer");
  return view;
}

// A view of the module's own memory would be detached when the memory
// grows: such input is copied first.
const apart = (view) => (view.buffer === c.memory.buffer ? view.slice() : view);

// The whole of data converted, as one piece of a fresh stream.
export function convert(mode, data) {
  const m = modeNumber(mode);
  const input = apart(bytesOf(data));
  const n = input.length;
  const room = c.pembrix_max_output(m, n) >>> 0;
  const inp = alloc(n);
  let out = 0;
  try {
    out = alloc(room);
    heap().set(input, inp);
    const w = c.pembrix_convert(m, inp, n, out);
    if (failed(w)) throw new Error("pembrix: conversion refused");
    return heap().slice(out, out + (w >>> 0));
  } finally {
    c.free(inp);
    if (out) c.free(out);
  }
}

// What each stream holds in the module's memory, freed with the stream;
// its pembrix_counts are at this offset of the block.
const countsAt = 16;
const held = new FinalizationRegistry((p) => c.free(p));

// A conversion in pieces: a CR at the end of one piece and an LF at the
// start of the next make one line end. Its buffers in the module's memory
// are `room` bytes each, whatever the size of a piece.
export class Stream {
  #state = 0;
  #room;
  #in;
  #out;
  #busy = false;
  constructor(mode, room = 1 << 20) {
    const m = modeNumber(mode);
    if (!Number.isInteger(room) || room < 1 || room > 2 ** 30)
      throw new TypeError(`pembrix: room ${String(room)} is not a whole number from 1 to 2^30`);
    this.#room = Math.max(16, room);
    // The stream (8 bytes), the count taken (4, then 4 unused), what it
    // met (pembrix_counts, 40), then the two buffers.
    const state = alloc(countsAt + 40 + 2 * this.#room);
    if (c.pembrix_stream_init(state, m) !== 0) {
      c.free(state);
      throw new Error("pembrix: bad stream");
    }
    this.#state = state;
    heap().fill(0, state + countsAt, state + countsAt + 40);
    this.#in = state + countsAt + 40;
    this.#out = this.#in + this.#room;
    Object.defineProperty(this, "mode", { value: modes[m], enumerable: true });
    held.register(this, state, this);
  }

  // Each call checks here first: a freed stream's block may be another
  // stream's by now, and a call from inside the stream's own sink would
  // overwrite the input it has not converted yet.
  #check() {
    if (!this.#state) throw new FreedError();
    if (this.#busy) throw new Error("pembrix: a call on the stream from inside its sink");
  }

  // Calls sink with each part of the output of data, a view into the
  // module's memory that holds until the next call; returns the bytes
  // written. A sink that throws ends the call with a SinkError.
  write(data, sink) {
    this.#check();
    if (typeof sink !== "function") throw new TypeError("pembrix: the sink must be a function");
    const input = apart(bytesOf(data));
    const length = input.length;
    const used = this.#state + 8;
    let total = 0;
    let taken = 0;
    for (let i = 0; i < length; ) {
      const n = Math.min(this.#room, length - i);
      // The sink may have detached the input.
      if (input.length !== length) throw new TypeError("pembrix: the bytes' buffer was detached");
      heap().set(input.subarray(i, i + n), this.#in);
      for (let done = 0; done < n; ) {
        const w = c.pembrix_stream_convert_partial_counted(this.#state, this.#in + done, n - done,
                                                           used, this.#out, this.#room,
                                                           this.#state + countsAt);
        if (failed(w)) throw new Error("pembrix: conversion refused");
        const h = heap();
        const step = new DataView(h.buffer).getUint32(used, true);
        done += step;
        taken += step;
        total += w >>> 0;
        if (!w) continue;
        this.#busy = true;
        try {
          sink(h.subarray(this.#out, this.#out + (w >>> 0)));
        } catch (e) {
          throw new SinkError(e, taken, total);
        } finally {
          this.#busy = false;
        }
      }
      i += n;
    }
    return total;
  }

  // The output of data, the next piece, as one array.
  convert(data) {
    this.#check();
    const parts = [];
    const n = this.write(data, (v) => parts.push(v.slice()));
    const all = new Uint8Array(n);
    let o = 0;
    for (const p of parts) all.set(p, (o += p.length) - p.length);
    return all;
  }

  // Ends the stream, as the end of the input: what a mode from UTF-8 holds
  // back (a sequence cut short, as ?; in utf2ami a CR) goes to sink, or is
  // returned; the stream then starts afresh, its counts kept. Nothing in the
  // six modes, nor in those into UTF-8.
  finish(sink) {
    this.#check();
    if (sink !== undefined && typeof sink !== "function")
      throw new TypeError("pembrix: the sink must be a function");
    const w = c.pembrix_stream_finish(this.#state, this.#out, this.#state + countsAt);
    if (failed(w)) throw new Error("pembrix: conversion refused");
    const part = heap().subarray(this.#out, this.#out + (w >>> 0));
    if (!sink) return part.slice();
    if (w) {
      this.#busy = true;
      try {
        sink(part);
      } catch (e) {
        throw new SinkError(e, 0, w >>> 0);
      } finally {
        this.#busy = false;
      }
    }
    return w >>> 0;
  }

  // What the stream met so far, as pembrix_counts says: the input bytes
  // converted, the characters the target set lacks (replaced by a
  // look-alike or ?) and the ill-formed sequences of UTF-8 (each a ?), each
  // with the offset of its first (null while there is none).
  get counts() {
    this.#check();
    const v = new DataView(c.memory.buffer);
    const u64 = (i) => Number(v.getBigUint64(this.#state + countsAt + 8 * i, true));
    const replaced = u64(1);
    const illFormed = u64(3);
    return { bytes: u64(0), replaced, firstReplaced: replaced ? u64(2) : null,
             illFormed, firstIllFormed: illFormed ? u64(4) : null };
  }

  // Gives the stream's memory back now, rather than when it is collected.
  // Once freed, every call but free() throws a FreedError.
  free() {
    if (!this.#state) return;
    this.#check();
    held.unregister(this);
    c.free(this.#state);
    this.#state = 0;
  }

  get freed() {
    return !this.#state;
  }
}

// The guess for a sample, with its evidence, read from pembrix_evidence at
// the offsets of wasm32, which evidence_layout.c checks as the module is
// compiled.
const sets = ["DOS", "AMIGA", "MACINTOSH"];
const counts = ["bytes", "crlf", "loneCr", "loneLf", "nul", "control", "high", "utf8",
                "utf8Invalid"];

export function guess(data) {
  ready();
  const input = apart(bytesOf(data));
  const n = input.length;
  const at = Math.ceil(n / 8) * 8;
  const p = alloc(at + evidenceSize);
  try {
    const e = p + at;
    heap().set(input, p);
    const kind = kinds[c.pembrix_guess(p, n, e)];
    const v = new DataView(c.memory.buffer);
    const u64 = (o) => Number(v.getBigUint64(e + o, true));
    const evidence = {};
    counts.forEach((name, i) => (evidence[name] = u64(8 * i)));
    for (const [i, name] of ["letters", "signs", "points"].entries()) {
      evidence[name] = {};
      sets.forEach((s, j) => (evidence[name][s] = u64(72 + 24 * i + 8 * j)));
    }
    evidence.box = u64(144);
    evidence.lineEnds = kinds[v.getInt32(e + 152, true)];
    evidence.highBytes = kinds[v.getInt32(e + 156, true)];
    evidence.disagree = v.getInt32(e + 160, true) !== 0;
    evidence.runs = u64(168);
    evidence.scored = u64(176);
    evidence.cost = {};
    setNames.forEach((s, j) => (evidence.cost[s] = u64(184 + 8 * j)));
    const set = v.getInt32(e + 184 + 8 * setNames.length, true);
    evidence.set = set >= 0 ? setNames[set] : null;
    const lang = heap().subarray(e + 260, e + 264);
    evidence.language = String.fromCharCode(...lang.subarray(0, Math.max(0, lang.indexOf(0)))) || null;
    evidence.otherSet = v.getInt32(e + 264, true) !== 0;
    return { kind, evidence };
  } finally {
    c.free(p);
  }
}

// The size of the module's memory now.
export function memoryBytes() {
  ready();
  return c.memory.buffer.byteLength;
}

// The kernel conversions use now.
export function kernel() {
  ready();
  return string(c.pembrix_kernel());
}

// For tests and measurements: makes later conversions use the kernel of
// that name (null: the fastest).
export function useKernel(name) {
  ready();
  if (name != null && typeof name !== "string")
    throw new TypeError("pembrix: a kernel's name is a string");
  // Only a name of the list, exactly: the C call would stop at a NUL.
  if (name != null && !kernels.includes(name))
    throw new Error(`pembrix: cannot use kernel ${name}: not one of ${kernels.join(", ")}`);
  let r;
  if (name == null) {
    r = c.pembrix_use_kernel(0);
  } else {
    const p = alloc(name.length + 1);
    heap().set(new TextEncoder().encode(name + "\0"), p);
    r = c.pembrix_use_kernel(p);
    c.free(p);
  }
  if (r !== 0) throw new Error(`pembrix: cannot use kernel ${name}: this machine cannot run it`);
}

// The 256 bytes that the bytes 0 to 255 become in a mode.
// null for the modes to and from UTF-8, which no byte table describes.
export function table(mode) {
  const m = modeNumber(mode);
  const t = c.pembrix_table(m);
  return t ? heap().slice(t, t + 256) : null;
}
