// The page: files chosen or dropped, each guessed, previewed and converted
// in a worker.
import * as pembrix from "./pembrix.js";
import charsets from "pembrix:charsets"; // each set's code points for the bytes 0 to 255

const sets = {
  DOS: { mode: "dos", label: "DOS (CP437, CR LF)", charset: "CP437", suffix: "dos" },
  AMIGA: { mode: "ami", label: "AMIGA (ISO 8859-1, LF)", charset: "ISO 8859-1", suffix: "ami" },
  MACINTOSH: { mode: "mac", label: "MACINTOSH (Mac OS Roman, CR)", charset: "Mac OS Roman", suffix: "mac" },
};
// What a guess preselects: the set itself as source and the next one on as
// target; anything but the three sets leaves DOS to AMIGA.
const targetFor = { DOS: "AMIGA", AMIGA: "DOS", MACINTOSH: "AMIGA" };
const previewBytes = 4096;
const sampleBytes = 1 << 20;
const workerSource = new Blob([document.getElementById("pembrix-worker").textContent],
                              { type: "text/javascript" });
const workerUrl = URL.createObjectURL(workerSource);

const $ = (id) => document.getElementById(id);
const list = $("list");
const files = [];

function decode(bytes, set, marks) {
  const table = charsets[set];
  let s = "";
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 13 || b === 10) {
      const crlf = b === 13 && bytes[i + 1] === 10;
      if (marks) s += crlf ? "\u2190\u2193" : b === 13 ? "\u2190" : "\u2193";
      s += "\n";
      if (crlf) ++i;
    } else {
      s += String.fromCodePoint(table[b]);
    }
  }
  return s;
}

function showText(pre, text) {
  // The marks in their own colour; the rest as plain text.
  pre.replaceChildren();
  for (const part of text.split(/([\u2190\u2193]+)/)) {
    if (!part) continue;
    if (/^[\u2190\u2193]+$/.test(part)) {
      const span = document.createElement("span");
      span.className = "mark";
      span.textContent = part;
      pre.append(span);
    } else {
      pre.append(part);
    }
  }
}

const megabytes = (n) =>
  n < 1e3 ? `${n} bytes` : n < 1e6 ? `${(n / 1e3).toFixed(1)} kB` : `${(n / 1e6).toFixed(1)} MB`;

function describe(evidence) {
  const e = evidence;
  const parts = [`${e.crlf} CR LF`, `${e.loneCr} lone CR`, `${e.loneLf} lone LF`,
                 `${e.high} bytes above 0x7F`];
  if (e.high)
    parts.push(`points DOS ${e.points.DOS}, AMIGA ${e.points.AMIGA}, MACINTOSH ${e.points.MACINTOSH}`);
  if (e.box) parts.push(`${e.box} box drawing`);
  if (e.utf8 || e.utf8Invalid) parts.push(`${e.utf8} UTF-8 sequences, ${e.utf8Invalid} invalid`);
  if (e.nul || e.control) parts.push(`${e.nul} NUL, ${e.control} other controls`);
  if (e.disagree) parts.push(`line ends say ${e.lineEnds}, the other bytes ${e.highBytes}`);
  return parts.join(" · ");
}

function outputName(name, set) {
  const dot = name.lastIndexOf(".");
  const suffix = sets[set].suffix;
  return dot > 0 ? `${name.slice(0, dot)}.${suffix}${name.slice(dot)}` : `${name}.${suffix}`;
}

function plainError(e) {
  if (e.name === "NotReadableError" || e.name === "NotFoundError" || e.name === "unreadable")
    return "The file could not be read: it may have been moved, changed or deleted since you chose it. Choose it again.";
  if (e.name === "MemoryError" || e.name === "RangeError" || e.name === "QuotaExceededError")
    return "There is not enough memory for this conversion. Close other tabs or convert a smaller file.";
  return `The conversion failed: ${e.message || e.name}.`;
}

function fillSelect(select, chosen) {
  for (const [name, s] of Object.entries(sets)) {
    const o = document.createElement("option");
    o.value = name;
    o.textContent = s.label;
    o.selected = name === chosen;
    select.append(o);
  }
}

class FileCard {
  constructor(pembrix, file, index) {
    this.pembrix = pembrix;
    this.file = file;
    this.result = null;
    this.worker = null;
    const node = $("file-template").content.firstElementChild.cloneNode(true);
    this.node = node;
    this.el = (c) => node.querySelector("." + c);
    const id = `file-${index}`;
    node.id = id;
    node.setAttribute("aria-labelledby", `${id}-name`);
    this.el("name").id = `${id}-name`;
    this.el("name").textContent = `${file.name} (${megabytes(file.size)})`;
    this.el("from").setAttribute("aria-describedby", `${id}-guess`);
    this.el("guess").id = `${id}-guess`;
    this.el("from").setAttribute("aria-label", `Source set of ${file.name}`);
    this.el("to").setAttribute("aria-label", `Target set of ${file.name}`);
    this.el("out-name").setAttribute("aria-label", `File name for the result of ${file.name}`);
    this.el("convert").setAttribute("aria-label", `Convert ${file.name}`);
    this.el("cancel").setAttribute("aria-label", `Cancel converting ${file.name}`);
    this.el("download").setAttribute("aria-label", `Download the result of ${file.name}`);
    this.el("bar").setAttribute("aria-label", `Progress of ${file.name}`);
    this.el("in-preview").setAttribute("aria-label", `Start of ${file.name}`);
    this.el("out-preview").setAttribute("aria-label", `Start of the result of ${file.name}`);
    list.append(node);
    this.el("from").addEventListener("change", () => this.changed());
    this.el("to").addEventListener("change", () => this.changed());
    this.el("convert").addEventListener("click", () => this.convert());
    this.el("cancel").addEventListener("click", () => this.cancel());
    this.el("download").addEventListener("click", () => this.download());
  }

  async start() {
    try {
      this.sample = new Uint8Array(await this.file.slice(0, sampleBytes).arrayBuffer());
    } catch (e) {
      this.fail(plainError(e));
      this.sample = new Uint8Array(0);
    }
    const { kind, evidence } = this.pembrix.guess(this.sample);
    this.guess = kind;
    const g = this.el("guess");
    g.replaceChildren(`Guess: `);
    const strong = document.createElement("strong");
    strong.className = "kind";
    strong.textContent = kind;
    const detail = document.createElement("span");
    detail.className = "evidence";
    detail.textContent = describe(evidence);
    g.append(strong, detail);
    const warn = {
      "UTF-8": "This looks like UTF-8, not one of the three sets: converting it would garble its letters.",
      BINARY: "This does not look like text: converting it would change its bytes.",
      UNKNOWN: "Too little to tell which set this is: check the preview and choose the source.",
    }[kind];
    if (warn) {
      this.el("warning").textContent = warn;
      this.el("warning").hidden = false;
    }
    const from = sets[kind] ? kind : "DOS";
    fillSelect(this.el("from"), from);
    fillSelect(this.el("to"), targetFor[from]);
    this.changed();
  }

  get from() { return this.el("from").value; }
  get to() { return this.el("to").value; }
  get mode() { return `${sets[this.from].mode}2${sets[this.to].mode}`; }

  changed() {
    this.clearResult();
    const same = this.from === this.to;
    this.el("convert").disabled = same || !!this.worker;
    this.setStatus(same ? "Choose a target different from the source." : "");
    this.preview();
  }

  preview() {
    const marks = $("marks").checked;
    const head = this.sample.subarray(0, previewBytes);
    this.el("in-caption").textContent = `Input, read as ${sets[this.from].charset}`;
    showText(this.el("in-preview"), decode(head, this.from, marks));
    if (this.from === this.to) {
      this.el("out-caption").textContent = "Output";
      this.el("out-preview").replaceChildren();
      return;
    }
    const out = new this.pembrix.Stream(this.mode, previewBytes * 2).convert(head);
    this.el("out-caption").textContent = `Output, read as ${sets[this.to].charset}`;
    showText(this.el("out-preview"), decode(out, this.to, marks));
  }

  setStatus(text, error = false) {
    const s = this.el("status");
    s.textContent = text;
    s.classList.toggle("error", error);
  }

  fail(text) {
    this.setStatus(text, true);
    this.node.dataset.state = "error";
  }

  clearResult() {
    if (this.result) URL.revokeObjectURL(this.result.url);
    this.result = null;
    this.el("result").hidden = true;
    downloadAll.disabled = !files.some((f) => f.result);
  }

  convert() {
    if (this.worker || this.from === this.to) return Promise.resolve();
    this.clearResult();
    this.node.dataset.state = "running";
    const bar = this.el("bar");
    bar.hidden = false;
    bar.value = 0;
    this.el("convert").disabled = true;
    this.el("cancel").hidden = false;
    this.setStatus("Starting…");
    const worker = new Worker(workerUrl);
    this.worker = worker;
    return new Promise((resolve) => {
      this.settle = resolve;
      worker.onmessage = ({ data }) => {
        if (data.type === "progress") {
          bar.value = data.total ? data.read / data.total : 0;
          this.setStatus(`${megabytes(data.read)} of ${megabytes(data.total)}, ` +
                         `${(data.read / 1e6 / Math.max(data.seconds, 1e-6)).toFixed(0)} MB/s`);
          dispatchEvent(new CustomEvent("pembrix-progress", { detail: { name: this.file.name, ...data } }));
        } else if (data.type === "done") {
          this.finish();
          bar.value = 1;
          this.node.dataset.state = "done";
          // For scripts measuring the page.
          this.node.pembrixStats = { seconds: data.seconds, read: data.read, written: data.written,
                                     moduleBytes: data.moduleBytes, pieces: data.pieces,
                                     cut: data.cut };
          const rate = data.read / 1e6 / Math.max(data.seconds, 1e-6);
          this.setStatus(`Done: ${megabytes(data.read)} in, ${megabytes(data.written)} out` +
                         (data.read < 1e6 ? "." : `, ${data.seconds.toFixed(2)} s, ${rate.toFixed(0)} MB/s.`));
          this.result = { blob: data.blob, url: URL.createObjectURL(data.blob) };
          this.el("out-name").value = outputName(this.file.name, this.to);
          this.el("result").hidden = false;
          downloadAll.disabled = false;
        } else {
          this.finish();
          this.fail(plainError(data));
        }
      };
      worker.onerror = (e) => {
        e.preventDefault();
        this.finish();
        this.fail(plainError({ name: "Error", message: e.message }));
      };
      worker.postMessage({ file: this.file, mode: this.mode, module: this.pembrix.wasmModule() });
    });
  }

  finish() {
    // Whatever the worker still had on its way is dropped with it.
    this.worker.onmessage = null;
    this.worker.terminate();
    this.worker = null;
    this.el("cancel").hidden = true;
    this.el("convert").disabled = this.from === this.to;
    const settle = this.settle;
    this.settle = null;
    if (settle) settle();
  }

  cancel() {
    if (!this.worker) return;
    this.finish();
    this.el("bar").hidden = true;
    this.node.dataset.state = "cancelled";
    this.setStatus("Cancelled. Nothing was saved, and the input file is as it was.");
    this.el("convert").focus();
  }

  download() {
    if (!this.result) return;
    const a = document.createElement("a");
    a.href = this.result.url;
    a.download = this.el("out-name").value.trim() || outputName(this.file.name, this.to);
    document.body.append(a);
    a.click();
    a.remove();
  }
}

const convertAll = $("convert-all");
const downloadAll = $("download-all");

async function add(pembrix, chosen) {
  for (const file of chosen) {
    const card = new FileCard(pembrix, file, files.length);
    files.push(card);
    await card.start();
  }
  convertAll.disabled = files.length === 0;
}

pembrix.init().then(() => {
  // The module's calls, for scripts and tests.
  window.pembrix = pembrix;
  $("version").textContent = pembrix.version;
  $("kernel").textContent = pembrix.kernel();
  const input = $("files");
  input.addEventListener("change", () => {
    add(pembrix, [...input.files]);
    input.value = "";
  });
  // The label opens the chooser with the mouse; Enter and Space on it too.
  const label = document.querySelector('label[for="files"]');
  label.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      input.click();
    }
  });
  const drop = $("drop");
  for (const type of ["dragenter", "dragover"])
    drop.addEventListener(type, (e) => {
      e.preventDefault();
      drop.classList.add("over");
    });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    add(pembrix, [...e.dataTransfer.files]);
  });
  $("marks").addEventListener("change", () => files.forEach((f) => f.sample && f.preview()));
  convertAll.addEventListener("click", async () => {
    for (const f of files) await f.convert();
  });
  downloadAll.addEventListener("click", () => files.forEach((f) => f.download()));
  document.body.dataset.ready = "yes";
});
