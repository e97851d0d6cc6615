// The page's worker, started from a Blob of the library's code and this:
// converts one whole file at a time, streamed from File.stream() through
// the library in pieces. The output gathers in blocks of 4 MiB that become
// Blobs, which the browser keeps out of this worker's memory, and so the
// file is never held twice.
const ready = pembrixLoad(Uint8Array.from(atob(pembrixWasm), (ch) => ch.charCodeAt(0)));
const blockSize = 4 << 20;

onmessage = async ({ data: { file, mode } }) => {
  const started = performance.now();
  const seconds = () => (performance.now() - started) / 1000;
  try {
    const pembrix = await ready;
    const stream = new pembrix.Stream(mode);
    const parts = [];
    let block = new Uint8Array(blockSize);
    let filled = 0;
    let read = 0;
    let written = 0;
    let reported = 0;
    const flush = () => {
      if (filled) parts.push(new Blob([block.subarray(0, filled)]));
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
    const reader = file.stream().getReader();
    for (;;) {
      // A file moved, changed or deleted since it was chosen fails here,
      // whatever the browser calls the error.
      const { done, value } = await reader.read().catch((e) => {
        throw { name: "unreadable", message: String(e && e.message) };
      });
      if (done) break;
      written += stream.write(value, sink);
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
    flush();
    stream.free();
    block = null;
    const blob = new Blob(parts, { type: "application/octet-stream" });
    postMessage({
      type: "done",
      blob,
      read,
      written,
      seconds: seconds(),
      kernel: pembrix.kernel(),
      pieces,
      cut,
      // The worker's own memory: the module's and, where the browser tells,
      // the JavaScript heap's.
      moduleBytes: pembrix.memoryBytes(),
      heapBytes: self.performance.memory ? self.performance.memory.usedJSHeapSize : null,
    });
  } catch (e) {
    postMessage({ type: "error", name: e && e.name, message: String(e && e.message) });
  }
};

