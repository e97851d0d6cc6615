// The page's worker, started from a Blob of this bundled with core.js, and
// given the module the page compiled: converts one whole file at a time,
// read in pieces through slices of the file, a few of them on their way
// while the one before is converted. The output gathers in blocks that go
// to the file the user picked, or become Blobs, which the browser keeps out
// of this worker's memory; so the file is never held twice.
import * as pembrix from "./core.js";

// Blocks of 32 MiB were made faster, but the renderer then held more of the
// output on its way to the browser, the more the larger the file.
const blockSize = 4 << 20;
// Reads of 8 MiB, a few at a time, are faster than the file's stream. A
// small file is read in smaller pieces, so that reading and converting still
// overlap.
const pieceSize = (size) => Math.min(8 << 20, Math.max(64 << 10, Math.ceil(size / 8)));
const piecesAhead = 4;

onmessage = async ({ data: { file, mode, module, writable } }) => {
  const started = performance.now();
  const seconds = () => (performance.now() - started) / 1000;
  try {
    await pembrix.init(module);
    const stream = new pembrix.Stream(mode);
    const parts = [];
    let block = new Uint8Array(blockSize);
    let filled = 0;
    let read = 0;
    let written = 0;
    let reported = 0;
    // Into the file the user picked, a block at a time as the file takes
    // them; else into Blobs.
    const writer = writable ? writable.getWriter() : null;
    const flush = () => {
      if (!filled) return;
      if (writer) {
        writer.write(block.subarray(0, filled)).catch(() => {}); // seen at ready or close
        block = new Uint8Array(blockSize);
      } else {
        parts.push(new Blob([block.subarray(0, filled)]));
      }
      filled = 0;
    };
    const sink = (view) => {
      for (let i = 0; i < view.length; ) {
        const n = Math.min(view.length - i, blockSize - filled);
        block.set(view.subarray(i, i + n), filled);
        filled += n;
        i += n;
        if (filled === blockSize) flush();
      }
    };
    // The pieces read, and the CR LFs cut between two of them, for those
    // who measure or test the page.
    let pieces = 0;
    let cut = 0;
    let endsInCr = false;
    // Reads on their way, in file order; each settles as a value or an
    // error, so that none is left rejected when an earlier one fails.
    const size = pieceSize(file.size);
    const ahead = [];
    let next = 0;
    const readAhead = () => {
      for (; ahead.length < piecesAhead && next < file.size; next += size)
        ahead.push(file.slice(next, next + size).arrayBuffer().then(
          (buffer) => ({ buffer }), (error) => ({ error })));
    };
    for (readAhead(); ahead.length; ) {
      // A file moved, changed or deleted since it was chosen fails here,
      // whatever the browser calls the error.
      const { buffer, error } = await ahead.shift();
      if (error) throw { name: "unreadable", message: String(error && error.message) };
      readAhead();
      const value = new Uint8Array(buffer);
      written += stream.write(value, sink);
      if (writer) await writer.ready;
      read += value.length;
      ++pieces;
      if (endsInCr && value[0] === 10) ++cut;
      if (value.length) endsInCr = value[value.length - 1] === 13;
      const now = performance.now();
      if (now - reported >= 100) {
        reported = now;
        postMessage({ type: "progress", read, total: file.size, seconds: seconds() });
      }
    }
    written += stream.finish(sink);
    const counts = stream.counts;
    flush();
    stream.free();
    block = null;
    let blob = null;
    if (writer) {
      await writer.close();
    } else {
      blob = new Blob(parts, { type: "application/octet-stream" });
      // A Blob the browser could not keep reads as an error, though it was
      // made without one: its first and last bytes tell.
      if (written) {
        try {
          await blob.slice(0, 1).arrayBuffer();
          await blob.slice(written - 1).arrayBuffer();
        } catch {
          throw { name: "blob", size: written };
        }
      }
    }
    postMessage({
      type: "done",
      blob,
      read,
      written,
      seconds: seconds(),
      kernel: pembrix.kernel(),
      pieces,
      cut,
      counts,
      // The worker's own memory: the module's and, where the browser tells,
      // the JavaScript heap's.
      moduleBytes: pembrix.memoryBytes(),
      heapBytes: self.performance.memory ? self.performance.memory.usedJSHeapSize : null,
    });
  } catch (e) {
    postMessage({ type: "error", name: e && e.name, message: String(e && e.message), size: e && e.size });
  }
};
