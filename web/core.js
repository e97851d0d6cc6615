// The library built to WebAssembly, for a page, a worker and Node.js alike:
// pembrixLoad(bytes) instantiates the module and wraps its C interface in
// calls on Uint8Arrays. The module imports nothing but a notice that its
// memory grew, which matters only to views made before: every view here is
// made afresh after each call.
async function pembrixLoad(bytes) {
  const { instance } = await WebAssembly.instantiate(bytes, {
    env: { emscripten_notify_memory_growth() {} },
  });
  const c = instance.exports;
  c._initialize();
  const heap = () => new Uint8Array(c.memory.buffer);
  const failed = (r) => r === -1; // (size_t)-1, as a signed 32-bit result

  function string(p) {
    if (!p) return null;
    const h = heap();
    let e = p;
    while (h[e]) ++e;
    return String.fromCharCode(...h.subarray(p, e));
  }

  class MemoryError extends RangeError {
    constructor(n) {
      super(`not enough memory for ${n} bytes`);
      this.name = "MemoryError";
    }
  }

  function alloc(n) {
    const p = n < 2 ** 32 ? c.malloc(Math.max(n, 1)) : 0;
    if (!p) throw new MemoryError(n);
    return p;
  }

  function withString(s, f) {
    const p = alloc(s.length + 1);
    const h = heap();
    for (let i = 0; i < s.length; ++i) h[p + i] = s.charCodeAt(i) & 0x7f;
    h[p + s.length] = 0;
    try {
      return f(p);
    } finally {
      c.free(p);
    }
  }

  const modes = [];
  for (let m = 0; c.pembrix_mode_name(m); ++m)
    modes.push(string(c.pembrix_mode_name(m)));

  function modeNumber(mode) {
    const m = typeof mode === "number" ? mode : modes.indexOf(String(mode).toLowerCase());
    if (!(m >= 0 && m < modes.length)) throw new TypeError(`pembrix: no mode ${mode}`);
    return m;
  }

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    throw new TypeError("pembrix: bytes must be a Uint8Array or an ArrayBuffer");
  }

  // The whole of data converted, as one piece of a fresh stream.
  function convert(mode, data) {
    const m = modeNumber(mode);
    const input = bytesOf(data);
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

  // What each stream holds in the module's memory, freed with the stream.
  const held = new FinalizationRegistry((p) => c.free(p));

  // A conversion in pieces: a CR at the end of one piece and an LF at the
  // start of the next make one line end. Its buffers in the module's memory
  // are `room` bytes each, whatever the size of a piece.
  class Stream {
    #state;
    #room;
    #in;
    #out;
    constructor(mode, room = 1 << 20) {
      const m = modeNumber(mode);
      this.mode = modes[m];
      this.#room = Math.max(16, room >>> 0);
      // The stream (8 bytes), the count taken (4), then the two buffers.
      this.#state = alloc(16 + 2 * this.#room);
      this.#in = this.#state + 16;
      this.#out = this.#in + this.#room;
      held.register(this, this.#state, this);
      if (c.pembrix_stream_init(this.#state, m) !== 0) throw new Error("pembrix: bad stream");
    }

    // Calls sink with each part of the output of data, a view into the
    // module's memory that holds until the next call; returns the bytes
    // written.
    write(data, sink) {
      const input = bytesOf(data);
      const used = this.#state + 8;
      let total = 0;
      for (let i = 0; i < input.length; ) {
        const n = Math.min(this.#room, input.length - i);
        heap().set(input.subarray(i, i + n), this.#in);
        for (let done = 0; done < n; ) {
          const w = c.pembrix_stream_convert_partial(this.#state, this.#in + done, n - done,
                                                     used, this.#out, this.#room);
          if (failed(w)) throw new Error("pembrix: conversion refused");
          const h = heap();
          done += new DataView(h.buffer).getUint32(used, true);
          total += w >>> 0;
          if (w) sink(h.subarray(this.#out, this.#out + (w >>> 0)));
        }
        i += n;
      }
      return total;
    }

    // The output of data, the next piece, as one array.
    convert(data) {
      const parts = [];
      const n = this.write(data, (v) => parts.push(v.slice()));
      const all = new Uint8Array(n);
      let o = 0;
      for (const p of parts) all.set(p, (o += p.length) - p.length);
      return all;
    }

    // Gives the stream's memory back now, rather than when it is collected.
    free() {
      if (!this.#state) return;
      held.unregister(this);
      c.free(this.#state);
      this.#state = 0;
    }
  }

  // The guess for a sample, with its evidence. Offsets of pembrix_evidence
  // in wasm32, which evidence_layout.c checks as the module is compiled.
  const kinds = [];
  for (let k = 0; c.pembrix_guess_name(k); ++k) kinds.push(string(c.pembrix_guess_name(k)));
  const sets = ["DOS", "AMIGA", "MACINTOSH"];
  const counts = ["bytes", "crlf", "lone_cr", "lone_lf", "nul", "control", "high", "utf8",
                  "utf8_invalid"];
  const evidence_size = 912;

  function guess(data) {
    const input = bytesOf(data);
    const p = alloc(input.length + evidence_size);
    try {
      const e = p + input.length;
      heap().set(input, p);
      const kind = kinds[c.pembrix_guess(p, input.length, e)];
      const v = new DataView(c.memory.buffer);
      const u64 = (o) => Number(v.getBigUint64(e + o, true));
      const evidence = {};
      counts.forEach((name, i) => (evidence[name] = u64(8 * i)));
      for (const [i, name] of ["letters", "signs", "points"].entries()) {
        evidence[name] = {};
        sets.forEach((s, j) => (evidence[name][s] = u64(72 + 24 * i + 8 * j)));
      }
      evidence.box = u64(144);
      evidence.line_ends = kinds[v.getInt32(e + 152, true)];
      evidence.high_bytes = kinds[v.getInt32(e + 156, true)];
      evidence.disagree = v.getInt32(e + 160, true) !== 0;
      return { kind, evidence };
    } finally {
      c.free(p);
    }
  }

  const kernels = [];
  for (let i = 0; c.pembrix_kernel_at(i); ++i) kernels.push(string(c.pembrix_kernel_at(i)));

  return {
    convert,
    guess,
    Stream,
    MemoryError,
    modes,
    kernels,
    version: string(c.pembrix_version()),
    // The size of the module's memory now.
    memoryBytes: () => c.memory.buffer.byteLength,
    // The kernel conversions use now.
    kernel: () => string(c.pembrix_kernel()),
    // For tests and measurements: makes later conversions use the kernel of
    // that name (null: the fastest).
    useKernel(name) {
      const r = name == null ? c.pembrix_use_kernel(0) : withString(name, c.pembrix_use_kernel);
      if (r !== 0) throw new Error(`pembrix: cannot use kernel ${name}`);
    },
    // The 256 bytes that the bytes 0 to 255 become in a mode.
    table: (mode) => heap().slice(c.pembrix_table(modeNumber(mode)),
                                  c.pembrix_table(modeNumber(mode)) + 256),
  };
}
