// The page: files chosen or dropped, each guessed, previewed and converted
// in a worker; the results downloaded one by one or as one zip, or written
// straight to files the user picks where the browser can.
import { Zip, ZipPassThrough } from "fflate";
import * as pembrix from "./pembrix.js";
import charsets from "pembrix:charsets"; // each set's code points for the bytes 0 to 255

const sets = {
  DOS: { mode: "dos", label: "DOS (CP437, CR LF)", charset: "code page 437", suffix: "dos" },
  AMIGA: { mode: "ami", label: "AMIGA (ISO 8859-1, LF)", charset: "ISO 8859-1", suffix: "ami" },
  MACINTOSH: { mode: "mac", label: "MACINTOSH (Mac OS Roman, CR)", charset: "Mac OS Roman", suffix: "mac" },
  "UTF-8": { mode: "utf", label: "UTF-8 (today's systems, LF)", charset: "UTF-8", suffix: "utf8" },
};
const legacy = ["DOS", "AMIGA", "MACINTOSH"];
// What a guess preselects: the set itself as source and, for the three
// old sets, UTF-8, the usual wish; UTF-8 becomes a DOS file. Anything else
// starts from DOS.
const targetFor = { DOS: "UTF-8", AMIGA: "UTF-8", MACINTOSH: "UTF-8", "UTF-8": "DOS" };
// The other sets the guess reads, in plain words.
const otherSets = {
  "WINDOWS-1252": "Windows-1252, ISO 8859-1's relative with quotes and dashes at 0x80 to 0x9F",
  "ISO-8859-2": "ISO 8859-2, for Polish, Czech, Hungarian and other Central European languages",
  "KOI8-R": "KOI8-R, for Russian",
  CP866: "code page 866, for Russian on DOS",
  CP1251: "Windows-1251, for Cyrillic",
  "ISO-8859-7": "ISO 8859-7, for Greek",
};
const utf8 = (text) => new TextEncoder().encode(text);
const previewBytes = 4096;
const sampleBytes = 1 << 20;
const fullPiece = 64 << 10;
const copyLimit = 32 << 20;
const workerUrl = URL.createObjectURL(
  new Blob([document.getElementById("pembrix-worker").textContent], { type: "text/javascript" }));
const canPick = typeof window.showSaveFilePicker === "function";

const $ = (id) => document.getElementById(id);
const list = $("list");
const files = [];
let cardCount = 0;
let batch = false; // Convert all is running

// The choices, remembered between visits.
const remembered = (() => {
  try {
    return JSON.parse(localStorage.getItem("pembrix.choices")) || {};
  } catch {
    return {};
  }
})();
function remember() {
  const choices = { target: $("target").value, marks: $("marks").checked, direct: $("direct").checked };
  try {
    localStorage.setItem("pembrix.choices", JSON.stringify(choices));
  } catch {}
}

// What screen readers hear: the moments that matter, and progress at most
// every few seconds, in one live region; the cards themselves are not live.
const announcer = {
  last: 0,
  say(text, progress = false) {
    const now = performance.now();
    if (progress && now - this.last < 5000) return;
    this.last = now;
    $("announce").textContent = text;
  },
};

// Text in a set as parts [text, class]: line ends as marks if asked, and the
// characters at the places in lost marked.
function decode(bytes, set, marks, lost = null, decoder = null) {
  if (set === "UTF-8") return decodeText((decoder || new TextDecoder()).decode(bytes, { stream: !!decoder }), marks);
  const table = charsets[set];
  const parts = [];
  let text = "";
  const flush = () => text && (parts.push([text, ""]), (text = ""));
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 13 || b === 10) {
      const crlf = b === 13 && bytes[i + 1] === 10;
      if (marks) {
        flush();
        parts.push([crlf ? "\u2190\u2193" : b === 13 ? "\u2190" : "\u2193", "mark"]);
      }
      text += "\n";
      if (crlf) ++i;
    } else if (lost && lost.has(i)) {
      flush();
      parts.push([String.fromCodePoint(table[b]), "lost"]);
    } else {
      text += String.fromCodePoint(table[b]);
    }
  }
  flush();
  return parts;
}
const plain = (parts) => parts.map(([t]) => t).join("");

// Text as parts: line ends as marks if asked, and the characters at the
// indexes in lost marked.
function decodeText(text, marks, lost = null) {
  const parts = [];
  let run = "";
  const flush = () => run && (parts.push([run, ""]), (run = ""));
  for (let i = 0; i < text.length; ++i) {
    const ch = text[i];
    if (ch === "\r" || ch === "\n") {
      const crlf = ch === "\r" && text[i + 1] === "\n";
      if (marks) {
        flush();
        parts.push([crlf ? "\u2190\u2193" : ch === "\r" ? "\u2190" : "\u2193", "mark"]);
      }
      run += "\n";
      if (crlf) ++i;
    } else if (lost && lost.has(i)) {
      flush();
      parts.push([ch, "lost"]);
    } else {
      run += ch;
    }
  }
  flush();
  return parts;
}

// Text from UTF-8 in one of the three sets, a character at a time, as
// parts: each character that the set lacks (its look-alike, or ?) marked.
// The output of each character is the library's, with its counts.
const lookalikes = new Map();
function inSet(ch, mode) {
  const key = `${mode}:${ch}`;
  let r = lookalikes.get(key);
  if (!r) {
    const s = new pembrix.Stream(mode, 64);
    const out = [...s.convert(utf8(ch)), ...s.finish()];
    r = { text: String.fromCodePoint(...out.map((b) => charsets[modeTarget(mode)][b])),
          replaced: s.counts.replaced > 0 || s.counts.illFormed > 0 };
    s.free();
    lookalikes.set(key, r);
  }
  return r;
}
const modeTarget = (mode) => legacy.find((s) => sets[s].mode === mode.slice(4));
function fromText(text, to, marks) {
  const mode = `utf2${sets[to].mode}`;
  const parts = [];
  const replaced = new Map(); // each replaced character: [times, look-alike]
  let run = "";
  const flush = () => run && (parts.push([run, ""]), (run = ""));
  const mark = sets[to].mode === "dos" ? "\u2190\u2193" : sets[to].mode === "ami" ? "\u2193" : "\u2190";
  for (let i = 0; i < text.length; ) {
    const ch = String.fromCodePoint(text.codePointAt(i));
    i += ch.length;
    if (ch === "\n" || (ch === "\r" && text[i] === "\n")) {
      if (ch === "\r") ++i;
      if (marks) flush(), parts.push([mark, "mark"]);
      run += "\n";
      continue;
    }
    if (ch.codePointAt(0) < 0x80) {
      run += ch;
      continue;
    }
    // Bytes that are not UTF-8 decode as U+FFFD, each maximal subpart as
    // the library counts them, and become ?.
    const r = ch === "\ufffd" ? { text: "?", replaced: true } : inSet(ch, mode);
    if (!r.replaced) {
      run += r.text;
      continue;
    }
    flush();
    parts.push([r.text, "lost"]);
    const seen = replaced.get(ch) || [0, r.text];
    ++seen[0];
    replaced.set(ch, seen);
  }
  flush();
  return { parts, replaced };
}
// What is replaced, in words: "3 characters not in code page 437 are
// replaced (“ → ", € → EUR)".
function replacedWords(replaced, to) {
  let n = 0;
  for (const [ch, [k]] of replaced) if (ch !== "\ufffd") n += k;
  const bad = replaced.has("\ufffd") ? replaced.get("\ufffd")[0] : 0;
  const examples = [...replaced.entries()].filter(([ch]) => ch !== "\ufffd")
    .sort((a, b) => b[1][0] - a[1][0]).slice(0, 3).map(([ch, [, r]]) => `${ch} \u2192 ${r}`);
  return [n && `${n} ${n === 1 ? "character" : "characters"} not in ${sets[to].charset} ` +
            `${n === 1 ? "is" : "are"} replaced by look-alikes or ? (${examples.join(", ")})`,
          bad && `${bad} ${bad === 1 ? "place is" : "places are"} not UTF-8 and ${bad === 1 ? "becomes" : "become"} ?`]
    .filter(Boolean).join("; ");
}

function show(pre, parts, append = false) {
  if (!append) pre.replaceChildren();
  for (const [text, cls] of parts) {
    if (!cls) {
      pre.append(text);
      continue;
    }
    const span = document.createElement("span");
    span.className = cls;
    span.textContent = text;
    pre.append(span);
  }
}

// A block is a tab stop only when it scrolls, so that the keyboard can.
function scrollable(pre) {
  const can = pre.scrollHeight > pre.clientHeight || pre.scrollWidth > pre.clientWidth;
  if (can) pre.tabIndex = 0;
  else pre.removeAttribute("tabindex");
}

const megabytes = (n) =>
  n < 1e3 ? `${n} bytes` : n < 1e6 ? `${(n / 1e3).toFixed(1)} kB` : `${(n / 1e6).toFixed(1)} MB`;

// The guess in plain words.
function describe(kind, e) {
  if (!e.bytes) return "The file is empty.";
  const words = [];
  const ends = { DOS: "CR LF, as on DOS", AMIGA: "LF, as on the Amiga", MACINTOSH: "CR, as on the Macintosh" };
  const counted = [[e.crlf, "DOS"], [e.loneLf, "AMIGA"], [e.loneCr, "MACINTOSH"]].filter(([n]) => n);
  if (!counted.length) words.push("There are no line ends");
  else if (counted.length === 1) words.push(`Lines end in ${ends[counted[0][1]]}`);
  else words.push(`Line ends are mixed: ${e.crlf} CR LF, ${e.loneLf} LF and ${e.loneCr} CR`);
  if (kind === "BINARY")
    words.push(`it holds ${e.nul} NUL bytes and ${e.control} other controls, as programs and images do, not text`);
  else if (kind === "UTF-8" || (e.utf8 && !e.utf8Invalid)) words.push("the letters beyond ASCII are UTF-8");
  else if (!e.high) words.push("every character is plain ASCII");
  else if (e.otherSet && otherSets[e.set]) words.push(`the letters beyond ASCII read best as ${otherSets[e.set]}`);
  else if (sets[e.highBytes]) words.push(`the accented letters read best as ${sets[e.highBytes].charset}`);
  else words.push("the letters beyond ASCII read about as well in more than one set");
  if (e.disagree) words.push(`the line ends point to ${e.lineEnds} and the letters to ${e.highBytes}`);
  return words.join("; ") + ".";
}

function counts(e) {
  const parts = [`${e.bytes} bytes`, `${e.crlf} CR LF`, `${e.loneCr} lone CR`, `${e.loneLf} lone LF`,
                 `${e.high} bytes above 0x7F`];
  if (e.high)
    parts.push(`points DOS ${e.points.DOS}, AMIGA ${e.points.AMIGA}, MACINTOSH ${e.points.MACINTOSH}`);
  if (e.box) parts.push(`${e.box} box drawing`);
  if (e.utf8 || e.utf8Invalid) parts.push(`${e.utf8} UTF-8 sequences, ${e.utf8Invalid} invalid`);
  if (e.nul || e.control) parts.push(`${e.nul} NUL, ${e.control} other controls`);
  if (e.set) parts.push(`reads best as ${e.set}${e.language ? ` (${e.language})` : ""}`);
  if (e.runs) parts.push(`${e.runs} bytes in runs of one byte`);
  parts.push(`kernel ${pembrix.kernel()}`);
  return parts.join(" · ");
}

// What the mode's table does to the characters of bytes that do not come
// through as themselves: the byte values, and a sentence by kind.
const kinds = [
  [/[\u2500-\u259f]/u, "box-drawing character", "box-drawing characters"],
  [/\p{Script=Greek}/u, "Greek letter", "Greek letters"],
  [/\p{L}/u, "letter", "letters"],
  [/./su, "sign", "signs"],
];
function losses(sample, from, to) {
  const mode = `${sets[from].mode}2${sets[to].mode}`;
  const table = pembrix.table(mode);
  const seen = new Uint32Array(256);
  for (const b of sample) ++seen[b];
  const lost = new Set();
  const groups = new Map();
  for (let b = 0; b < 256; ++b) {
    if (b === 10 || b === 13) continue;
    const was = String.fromCodePoint(charsets[from][b]);
    const now = String.fromCodePoint(charsets[to][table[b]]);
    if (was === now) continue;
    lost.add(b);
    if (!seen[b]) continue;
    const [, one, many] = kinds.find(([re]) => re.test(was));
    const fate = now === " " ? "become spaces" : now.normalize("NFD")[0] === was.normalize("NFD")[0]
      ? "lose their accents" : "become look-alikes";
    const key = `${many}|${fate}`;
    const g = groups.get(key) || { n: 0, one, many, fate, example: `${was} \u2192 ${now}` };
    g.n += seen[b];
    groups.set(key, g);
  }
  const single = { "become spaces": "becomes a space", "lose their accents": "loses its accent",
                   "become look-alikes": "becomes a look-alike" };
  const sentences = [...groups.values()].sort((a, b) => b.n - a.n).map((g) =>
    `${g.n} ${g.n === 1 ? `${g.one} ${single[g.fate]}` : `${g.many} ${g.fate}`}` +
    (g.fate === "become spaces" ? "" : ` (${g.example})`));
  return { lost, sentences };
}

// The offered name: a convention's extension becomes the target's, any
// other gets the target's put before it.
function outputName(name, set) {
  const suffix = sets[set].suffix;
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  if (["dos", "ami", "mac", "utf8"].includes(ext)) return `${name.slice(0, dot)}.${suffix}`;
  return dot > 0 ? `${name.slice(0, dot)}.${suffix}${name.slice(dot)}` : `${name}.${suffix}`;
}

function plainError(e) {
  if (e.name === "folder")
    return "This is a folder, not a file: drop or choose the files in it.";
  if (e.name === "unopened")
    return "This could not be read: it may be a folder, or a file this browser may not open. " +
      "Choose the files themselves.";
  if (e.name === "NotReadableError" || e.name === "NotFoundError" || e.name === "unreadable")
    return "The file could not be read: it may have been moved, changed or deleted since you chose it. " +
      "Choose it again.";
  if (e.name === "blob")
    return `The browser could not keep the result (${megabytes(e.size)}) for downloading, as happens ` +
      "over about 2 GB in a private window. Open the page in a normal window" +
      (canPick ? ", or tick \u201cSave each result straight to a file\u201d." : ".");
  if (e.name === "MemoryError" || e.name === "RangeError" || e.name === "QuotaExceededError")
    return "There is not enough memory for this conversion. Close other tabs or convert a smaller file.";
  return `The conversion failed: ${e.message || e.name}.`;
}

function fillSelect(select, chosen, only = null) {
  for (const [name, s] of Object.entries(sets)) {
    if (only && !only.includes(name)) continue;
    const o = document.createElement("option");
    o.value = name;
    o.textContent = s.label;
    o.selected = name === chosen;
    select.append(o);
  }
}

class FileCard {
  constructor(file, folder) {
    this.file = file;
    this.folder = folder;
    this.result = null;
    this.worker = null;
    this.state = "reading";
    this.chosen = false; // set one by one, and so converted even if BINARY
    const node = $("file-template").content.firstElementChild.cloneNode(true);
    this.node = node;
    this.el = (c) => node.querySelector("." + c);
    const id = `file-${++cardCount}`;
    node.id = id;
    node.setAttribute("aria-labelledby", `${id}-name`);
    this.el("name").id = `${id}-name`;
    this.el("name").textContent = `${file.name} (${megabytes(file.size)})`;
    this.el("guess").id = `${id}-guess`;
    this.el("from").setAttribute("aria-describedby", `${id}-guess`);
    // Each spoken name starts with the visible word.
    const named = { from: "From", to: "To", "out-name": "Save as", convert: "Convert",
                    cancel: "Cancel converting", download: "Download the result of",
                    remove: "Remove", copy: "Copy as text the result of",
                    "show-all": "Show all of the result of" };
    for (const [c, word] of Object.entries(named))
      this.el(c).setAttribute("aria-label", `${word} ${file.name}`);
    this.el("bar").setAttribute("aria-label", `Progress of ${file.name}`);
    this.el("in-preview").setAttribute("aria-label", `Start of ${file.name}`);
    this.el("out-preview").setAttribute("aria-label", `Start of the result of ${file.name}`);
    this.el("full-text").setAttribute("aria-label", `The result of ${file.name}`);
    list.append(node);
    for (const c of ["from", "to"])
      this.el(c).addEventListener("change", () => {
        this.chosen = true;
        this.changed();
      });
    this.el("convert").addEventListener("click", () => {
      this.chosen = true;
      this.convert({ focus: true });
    });
    this.el("cancel").addEventListener("click", () => this.cancel());
    this.el("download").addEventListener("click", () => this.download());
    this.el("out-name").addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        this.download();
      }
    });
    this.el("out-name").addEventListener("input", () => (this.named = true));
    this.el("copy").addEventListener("click", () => this.copy());
    this.el("show-all").addEventListener("click", () => this.toggleFull());
    this.el("full-text").addEventListener("scroll", () => this.moreFull());
    this.el("remove").addEventListener("click", () => remove(this));
    this.el("preview").addEventListener("toggle", () => this.fitPreviews());
  }

  async start() {
    if (this.folder) return this.unreadable({ name: "folder" });
    try {
      this.sample = new Uint8Array(await this.file.slice(0, sampleBytes).arrayBuffer());
    } catch {
      // Just chosen, and not read: not a file that can be opened.
      return this.unreadable({ name: "unopened" });
    }
    const { kind, evidence } = pembrix.guess(this.sample);
    this.guess = kind;
    const g = this.el("guess");
    const strong = document.createElement("strong");
    strong.className = "kind";
    strong.textContent = kind;
    const part = this.file.size > sampleBytes ? ` from the first ${sampleBytes >> 20} MiB` : "";
    g.replaceChildren(`Guess${part}: `, strong, `. ${describe(kind, evidence)}`);
    this.el("evidence").textContent = counts(evidence);
    // Text in another set has no mode that would not garble it.
    this.foreign = kind === "UNKNOWN" && evidence.otherSet && evidence.set !== "WINDOWS-1252" &&
      otherSets[evidence.set];
    const warn = this.foreign ? `This text is in another character set: it reads as ${this.foreign}, ` +
      "not as DOS, AMIGA or MACINTOSH text, nor as UTF-8. Converting it would garble every letter, " +
      "so pembrix offers no conversion for it." : {
      BINARY: "This does not look like text: converting it would change its bytes. " +
        "Convert all leaves it out; its own Convert button converts it.",
      UNKNOWN: "Too little to tell which set this is: check the preview and choose the source.",
    }[kind];
    if (kind === "AMIGA" && evidence.set === "WINDOWS-1252")
      this.el("loss").dataset.note = "Its quotes and dashes read as Windows-1252, ISO 8859-1's relative; " +
        "AMIGA and UTF-8 keep its lines as they are.";
    if (warn) {
      this.el("warning").textContent = warn;
      this.el("warning").hidden = false;
    }
    if (this.foreign) {
      this.state = "foreign";
      this.node.dataset.state = "foreign";
      this.el("sides").hidden = true;
      this.el("run").hidden = true;
      this.el("in-caption").textContent = "Input, as ISO 8859-1 would show it";
      show(this.el("in-preview"), decode(this.sample.subarray(0, previewBytes), "AMIGA", false));
      this.el("out-caption").textContent = "";
      this.fitPreviews();
      summary();
      return;
    }
    const from = sets[kind] ? kind : "DOS";
    const all = $("target").value;
    fillSelect(this.el("from"), from);
    fillSelect(this.el("to"), all && all !== from ? all : targetFor[from]);
    this.state = "pending";
    this.changed();
  }

  unreadable(e) {
    this.state = "unreadable";
    this.sample = new Uint8Array(0);
    this.el("guess").textContent = "Not read.";
    this.el("details").hidden = true;
    this.el("sides").hidden = true;
    this.el("preview").hidden = true;
    this.el("convert").disabled = true;
    this.fail(plainError(e));
    summary();
  }

  get from() { return this.el("from").value; }
  get to() { return this.el("to").value; }
  get mode() { return `${sets[this.from].mode}2${sets[this.to].mode}`; }
  get pending() { return ["pending", "cancelled"].includes(this.state) && this.from !== this.to; }
  get intoUtf8() { return this.to === "UTF-8"; }

  changed() {
    if (this.worker) return; // the choices are locked while it runs
    this.clearResult();
    const same = this.from === this.to;
    this.el("convert").disabled = same;
    this.state = "pending";
    this.node.dataset.state = "pending";
    this.setStatus(same ? "Choose a target different from the source." : "");
    this.preview();
    summary();
  }

  preview() {
    const marks = $("marks").checked;
    const head = this.sample.subarray(0, previewBytes);
    this.el("in-caption").textContent = `Input, read as ${sets[this.from].charset}`;
    show(this.el("in-preview"), decode(head, this.from, marks));
    if (this.from === this.to) {
      this.el("out-caption").textContent = "Output";
      this.el("out-preview").replaceChildren();
      this.el("loss").textContent = "";
      this.fitPreviews();
      return;
    }
    const part = this.file.size > sampleBytes ? ` in the first ${sampleBytes >> 20} MiB` : "";
    const note = this.el("loss").dataset.note ? ` ${this.el("loss").dataset.note}` : "";
    const none = `Nothing is lost${part}: every character has its counterpart in ${sets[this.to].charset}.`;
    if (this.from === "UTF-8") {
      // Each character the set lacks, counted over the sample and marked.
      const whole = fromText(new TextDecoder().decode(this.sample), this.to, false);
      const words = replacedWords(whole.replaced, this.to);
      this.el("loss").textContent = !this.sample.length ? "" : words ? `What changes${part}: ${words}.` : none;
      const { parts, replaced } = fromText(new TextDecoder().decode(head), this.to, marks);
      this.el("out-caption").textContent = `Output, read as ${sets[this.to].charset}` +
        (replaced.size ? "; replaced characters marked" : "");
      show(this.el("out-preview"), parts);
      this.fitPreviews();
      return;
    }
    if (this.intoUtf8) {
      this.el("loss").textContent = !this.sample.length ? "" : none + note;
      this.el("out-caption").textContent = "Output, in UTF-8";
      show(this.el("out-preview"), decode(pembrix.convert(this.mode, head), "UTF-8", marks));
      this.fitPreviews();
      return;
    }
    const { lost, sentences } = losses(this.sample, this.from, this.to);
    this.el("loss").textContent = !this.sample.length ? ""
      : sentences.length ? `What changes${part}: ${sentences.join("; ")}.`
      : none;
    const out = pembrix.convert(this.mode, head);
    // The places in the output of the input's changed bytes: all but line
    // ends come through one for one, in order.
    const places = new Set();
    for (let i = 0, o = 0; i < head.length; ++i) {
      if (head[i] === 10 || head[i] === 13) continue;
      while (out[o] === 10 || out[o] === 13) ++o;
      if (lost.has(head[i])) places.add(o);
      ++o;
    }
    this.el("out-caption").textContent = `Output, read as ${sets[this.to].charset}` +
      (places.size ? "; changed characters marked" : "");
    show(this.el("out-preview"), decode(out, this.to, marks, places));
    this.fitPreviews();
  }

  fitPreviews() {
    for (const c of ["in-preview", "out-preview"]) scrollable(this.el(c));
  }

  setStatus(text, error = false) {
    const s = this.el("status");
    s.textContent = text;
    s.classList.toggle("error", error);
  }

  fail(text) {
    this.setStatus(text, true);
    if (this.state !== "unreadable") this.state = "error";
    this.node.dataset.state = "error";
    announcer.say(`${this.file.name}: ${text}`);
  }

  clearResult() {
    if (this.result && this.result.url) URL.revokeObjectURL(this.result.url);
    this.result = null;
    this.el("result").hidden = true;
    this.el("full").hidden = true;
    this.el("show-all").setAttribute("aria-expanded", "false");
    controls();
  }

  lock(on) {
    for (const c of ["from", "to"]) this.el(c).disabled = on;
    this.el("remove").disabled = on;
  }

  // Converts into a Blob, or into the file given or picked where the user
  // asked for that; resolves once it has ended, whichever way.
  async convert({ focus = false, writable = null, savedAs = null } = {}) {
    if (this.worker || this.from === this.to || this.state === "unreadable") return;
    // A name the user wrote stays; the one offered follows the target.
    const name = (this.named && this.el("out-name").value.trim()) || outputName(this.file.name, this.to);
    let saveTo = writable;
    if (!saveTo && $("direct").checked && canPick) {
      try {
        const handle = await window.showSaveFilePicker({ suggestedName: outputName(this.file.name, this.to) });
        savedAs = handle.name;
        saveTo = await handle.createWritable();
      } catch (e) {
        if (e.name === "AbortError") return this.setStatus("Not converted: no file was chosen.");
        return this.fail(plainError(e));
      }
    }
    this.clearResult();
    this.state = "running";
    this.node.dataset.state = "running";
    this.lock(true);
    const mode = this.mode;
    const to = this.to;
    const bar = this.el("bar");
    bar.hidden = false;
    bar.value = 0;
    this.el("convert").disabled = true;
    this.el("cancel").hidden = false;
    if (focus) this.el("cancel").focus();
    this.setStatus(`Converting ${sets[this.from].charset} to ${sets[to].charset}…`);
    announcer.say(`Converting ${this.file.name}`);
    summary();
    const worker = new Worker(workerUrl);
    this.worker = worker;
    await new Promise((resolve) => {
      this.settle = resolve;
      worker.onmessage = ({ data }) => {
        if (data.type === "progress") {
          bar.value = data.total ? data.read / data.total : 0;
          this.setStatus(`${megabytes(data.read)} of ${megabytes(data.total)}, ` +
                         `${(data.read / 1e6 / Math.max(data.seconds, 1e-6)).toFixed(0)} MB/s`);
          announcer.say(`${this.file.name}: ${Math.floor(100 * bar.value)}%`, true);
          dispatchEvent(new CustomEvent("pembrix-progress", { detail: { name: this.file.name, ...data } }));
        } else if (data.type === "done") {
          this.finish();
          bar.value = 1;
          this.state = "done";
          this.node.dataset.state = "done";
          // For scripts measuring the page.
          this.node.pembrixStats = { seconds: data.seconds, read: data.read, written: data.written,
                                     moduleBytes: data.moduleBytes, pieces: data.pieces,
                                     cut: data.cut };
          const rate = data.read / 1e6 / Math.max(data.seconds, 1e-6);
          const where = saveTo ? `Saved${savedAs ? ` as ${savedAs}` : ""}: ` : "Done: ";
          const c = data.counts;
          const met = [c && c.replaced && `${c.replaced} ${c.replaced === 1 ? "character" : "characters"} ` +
                         `not in ${sets[to].charset} replaced (first at byte ${c.firstReplaced})`,
                       c && c.illFormed && `${c.illFormed} ill-formed UTF-8 ` +
                         `${c.illFormed === 1 ? "sequence" : "sequences"} written as ? (first at byte ${c.firstIllFormed})`]
            .filter(Boolean);
          this.setStatus(`${where}${megabytes(data.read)} in, ${megabytes(data.written)} out` +
                         (data.read < 1e6 ? "" : `, ${data.seconds.toFixed(2)} s, ${rate.toFixed(0)} MB/s`) +
                         (met.length ? `; ${met.join("; ")}.` : "."));
          announcer.say(`${this.file.name} ${saveTo ? "saved" : "converted"}`);
          if (!saveTo) {
            this.result = { blob: data.blob, url: URL.createObjectURL(data.blob), mode, to, written: data.written };
            this.el("out-name").value = name;
            this.el("result").hidden = false;
            if (focus) this.el("download").focus();
          } else if (focus) {
            this.el("convert").focus();
          }
        } else {
          this.finish();
          this.fail(plainError(data));
          if (focus) this.el("convert").focus();
        }
        summary();
        controls();
      };
      worker.onerror = (e) => {
        e.preventDefault();
        this.finish();
        this.fail(plainError({ name: "Error", message: e.message }));
        summary();
      };
      const message = { file: this.file, mode, module: pembrix.wasmModule(), writable: saveTo };
      worker.postMessage(message, saveTo ? [saveTo] : []);
    });
  }

  finish() {
    // Whatever the worker still had on its way is dropped with it.
    this.worker.onmessage = null;
    this.worker.terminate();
    this.worker = null;
    this.lock(false);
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
    this.state = "cancelled";
    this.node.dataset.state = "cancelled";
    this.setStatus("Cancelled. Nothing was saved, and the input file is as it was.");
    announcer.say(`${this.file.name}: cancelled`);
    this.el("convert").focus();
    summary();
  }

  get outName() {
    return this.el("out-name").value.trim() || outputName(this.file.name, this.result.to);
  }

  download() {
    if (!this.result) return;
    const a = document.createElement("a");
    a.href = this.result.url;
    a.download = this.outName;
    document.body.append(a);
    a.click();
    a.remove();
  }

  async copy() {
    if (!this.result) return;
    if (this.result.blob.size > copyLimit)
      return this.setStatus(`Too long to copy (over ${copyLimit >> 20} MiB): download it instead.`, true);
    const bytes = new Uint8Array(await this.result.blob.arrayBuffer());
    const text = plain(decode(bytes, this.result.to, false));
    try {
      await navigator.clipboard.writeText(text);
      this.setStatus(`Copied ${text.length} characters as text.`);
    } catch (e) {
      this.setStatus(`The browser did not allow copying: ${e.message}`, true);
    }
  }

  // The whole result, read as text a piece at a time as it scrolls.
  toggleFull() {
    const full = this.el("full");
    const open = full.hidden;
    full.hidden = !open;
    this.el("show-all").setAttribute("aria-expanded", String(open));
    if (open && !this.shown) {
      this.shown = 0;
      this.fullDecoder = null;
      this.el("full-text").replaceChildren();
      this.moreFull();
    }
  }

  async moreFull() {
    const pre = this.el("full-text");
    const blob = this.result && this.result.blob;
    if (!blob || this.loading || this.shown >= blob.size) return;
    if (this.shown && pre.scrollTop + pre.clientHeight < pre.scrollHeight - 200) return;
    this.loading = true;
    // A piece ends after a line end, so that a CR LF is never cut.
    let bytes = new Uint8Array(await blob.slice(this.shown, this.shown + fullPiece).arrayBuffer());
    if (this.shown + bytes.length < blob.size) {
      let end = bytes.length;
      while (end > 0 && bytes[end - 1] !== 10 && bytes[end - 1] !== 13) --end;
      if (end > 0 && bytes[end - 1] === 13) --end;
      if (end > 0) bytes = bytes.subarray(0, end);
    }
    this.shown += bytes.length;
    if (!this.fullDecoder) this.fullDecoder = new TextDecoder();
    show(pre, decode(bytes, this.result.to, $("marks").checked, null, this.fullDecoder), true);
    this.el("full-status").textContent = this.shown >= blob.size
      ? `All of ${megabytes(blob.size)} shown.`
      : `${megabytes(this.shown)} of ${megabytes(blob.size)} shown; scroll for more.`;
    this.loading = false;
    scrollable(pre);
    if (pre.scrollHeight <= pre.clientHeight) this.moreFull();
  }
}

// Text typed or pasted, as a file for one of the three machines: converted
// from its UTF-8 by the library, as the program's utf2dos, utf2ami or
// utf2mac would, the replaced characters marked in the preview.
const typed = {
  named: false,
  bytes: null,
  get to() { return $("text-to").value; },
  get name() { return $("text-name").value.trim() || `text.${sets[this.to].suffix}`; },
  update() {
    if (!$("text-to").value) return;
    const text = $("text-in").value;
    if (!this.named) $("text-name").value = `text.${sets[this.to].suffix}`;
    this.bytes = pembrix.convert(`utf2${sets[this.to].mode}`, utf8(text));
    const { parts, replaced } = fromText(text.slice(0, 16 * previewBytes), this.to, $("marks").checked);
    show($("text-preview"), parts);
    scrollable($("text-preview"));
    const words = replacedWords(fromText(text, this.to, false).replaced, this.to);
    $("text-loss").textContent = !text ? "" : words ? `${words}; they are marked in the preview.`
      : `Every character is in ${sets[this.to].charset}.`;
    $("text-caption").textContent = `As a ${this.to} file (${sets[this.to].charset}), ${megabytes(this.bytes.length)}` +
      (replaced.size ? "; replaced characters marked" : "");
    $("text-download").setAttribute("aria-disabled", String(!text));
  },
  download() {
    if (!$("text-in").value) return;
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([this.bytes], { type: "application/octet-stream" }));
    a.download = this.name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    announcer.say(`${this.name} downloaded`);
  },
};

const convertAll = $("convert-all");
const downloadAll = $("download-all");
const clearAll = $("clear-all");
const enable = (button, on) => button.setAttribute("aria-disabled", String(!on));
const enabled = (button) => button.getAttribute("aria-disabled") !== "true";

// The buttons for all files: marked disabled rather than disabled, so that
// focus stays on them while they run.
function controls() {
  enable(convertAll, !batch && files.some((f) => f.pending && (f.guess !== "BINARY" || f.chosen)));
  enable(downloadAll, !batch && files.some((f) => f.result));
  enable(clearAll, !batch && files.length > 0 && !files.some((f) => f.worker));
  $("target").disabled = batch;
}

function summary() {
  const n = files.length;
  const count = (s) => files.filter((f) => f.state === s).length;
  const failed = count("error") + count("unreadable");
  const running = count("running");
  $("summary").textContent = !n ? "" : [
    `${count("done")} of ${n} done`, running && `${running} converting`, failed && `${failed} failed`,
  ].filter(Boolean).join(", ") + ".";
  controls();
}

function remove(card) {
  if (card.worker) return;
  card.clearResult();
  card.node.remove();
  files.splice(files.indexOf(card), 1);
  announcer.say(`${card.file.name} removed`);
  summary();
  const next = list.querySelector(".remove") || $("choose");
  next.focus();
}

async function add(chosen) {
  const cards = chosen.map(({ file, folder }) => new FileCard(file, folder));
  files.push(...cards);
  // Only the first file's preview is open: ten open make a long page.
  if (files.length === cards.length && cards.length === 1) cards[0].el("preview").open = true;
  for (const card of cards) await card.start();
  announcer.say(cards.length === 1 ? `${cards[0].file.name} added` : `${cards.length} files added`);
  summary();
}

// A zip of every result, stored as it is: into the file picked where the
// browser can, else into a Blob that downloads as pembrix.zip.
async function zipAll() {
  const done = files.filter((f) => f.result);
  let writable = null;
  if (canPick) {
    try {
      writable = await (await window.showSaveFilePicker({ suggestedName: "pembrix.zip" })).createWritable();
    } catch (e) {
      if (e.name === "AbortError") return;
      writable = null;
    }
  }
  const writer = writable && writable.getWriter();
  batch = true;
  controls();
  const parts = [];
  let writing = Promise.resolve();
  let failed = null;
  const finished = new Promise((resolve, reject) => {
    const zip = new Zip((error, chunk, last) => {
      if (error) return reject(error);
      if (writer) writing = writing.then(() => writer.write(chunk));
      else parts.push(chunk);
      if (last) resolve();
    });
    (async () => {
      const names = new Set();
      for (const f of done) {
        let name = f.outName;
        for (let k = 2; names.has(name); ++k) name = `${k}-${f.outName}`;
        names.add(name);
        const member = new ZipPassThrough(name);
        member.mtime = f.file.lastModified || Date.now();
        zip.add(member);
        const reader = f.result.blob.stream().getReader();
        for (;;) {
          const { value, done: end } = await reader.read();
          if (end) break;
          member.push(value);
          await writing;
        }
        member.push(new Uint8Array(0), true);
      }
      zip.end();
    })().catch(reject);
  });
  try {
    await finished;
    await writing;
    if (writer) await writer.close();
    else {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob(parts, { type: "application/zip" }));
      a.download = "pembrix.zip";
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    }
    announcer.say(`${done.length} files in one zip`);
  } catch (e) {
    failed = e;
    if (writer) await writer.abort().catch(() => {});
  }
  batch = false;
  controls();
  $("summary").textContent += failed ? ` The zip failed: ${failed.message || failed}.` : "";
}

pembrix.init().then(() => {
  // The module's calls, for scripts and tests.
  window.pembrix = pembrix;
  $("version").textContent = pembrix.version;
  $("kernel").textContent = pembrix.kernel();
  fillSelect($("target"), null);
  $("target").value = remembered.target in sets ? remembered.target : "";
  $("marks").checked = !!remembered.marks;
  $("direct-option").hidden = !canPick;
  $("direct").checked = canPick && !!remembered.direct;
  const input = $("files");
  input.addEventListener("change", () => {
    add([...input.files].map((file) => ({ file })));
    input.value = "";
  });
  $("choose").addEventListener("click", () => input.click());
  // A drop anywhere on the page, never opened by the browser in its place.
  let depth = 0;
  addEventListener("dragenter", (e) => {
    e.preventDefault();
    if (++depth === 1) document.body.classList.add("over");
  });
  addEventListener("dragleave", () => {
    if (--depth <= 0) (depth = 0), document.body.classList.remove("over");
  });
  addEventListener("dragover", (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
  });
  addEventListener("drop", (e) => {
    e.preventDefault();
    depth = 0;
    document.body.classList.remove("over");
    const dt = e.dataTransfer;
    if (!dt) return;
    const items = [...(dt.items || [])].filter((i) => i.kind === "file");
    const chosen = [...dt.files].map((file, i) => {
      const entry = items[i] && items[i].webkitGetAsEntry && items[i].webkitGetAsEntry();
      return { file, folder: !!(entry && entry.isDirectory) };
    });
    if (chosen.length) add(chosen);
  });
  $("marks").addEventListener("change", () => {
    remember();
    files.forEach((f) => f.sample && f.state !== "unreadable" && f.state !== "foreign" && f.preview());
    typed.update();
  });
  $("direct").addEventListener("change", remember);
  fillSelect($("text-to"), "DOS", legacy);
  $("text-in").addEventListener("input", () => typed.update());
  $("text-to").addEventListener("change", () => typed.update());
  $("text-name").addEventListener("input", () => (typed.named = true));
  $("text-name").addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      typed.download();
    }
  });
  $("text-download").addEventListener("click", () => typed.download());
  typed.update();
  $("target").addEventListener("change", () => {
    remember();
    const to = $("target").value;
    if (!to) return;
    for (const f of files)
      if (f.state === "pending" || f.state === "cancelled")
        if (f.from !== to && f.to !== to) {
          f.el("to").value = to;
          f.changed();
        }
  });
  convertAll.addEventListener("click", async () => {
    if (!enabled(convertAll)) return;
    batch = true;
    controls();
    // Only what is pending, each once; BINARY only when set one by one.
    const todo = files.filter((f) => f.pending && (f.guess !== "BINARY" || f.chosen));
    // Straight to files: one folder chosen for them all.
    let folder = null;
    if ($("direct").checked && canPick && window.showDirectoryPicker) {
      try {
        folder = await window.showDirectoryPicker({ mode: "readwrite" });
      } catch {
        folder = null;
      }
      if (!folder) todo.length = 0;
    }
    for (const f of todo) {
      if (!files.includes(f) || !f.pending) continue;
      if (!folder) {
        await f.convert();
        continue;
      }
      const savedAs = outputName(f.file.name, f.to);
      try {
        const writable = await (await folder.getFileHandle(savedAs, { create: true })).createWritable();
        await f.convert({ writable, savedAs });
      } catch (e) {
        f.fail(plainError(e));
      }
    }
    batch = false;
    controls();
  });
  downloadAll.addEventListener("click", () => enabled(downloadAll) && zipAll());
  clearAll.addEventListener("click", () => {
    if (!enabled(clearAll)) return;
    for (const f of [...files]) remove(f);
    announcer.say("All files cleared");
    $("choose").focus();
  });
  summary();
  document.body.dataset.ready = "yes";
});
