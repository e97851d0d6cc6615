// Speed and memory of the page against the browser's own floor, on the same
// files on the same machine:
//   node web/bench.mjs BUILD-WEB PROGRAM [ROUNDS]
// For each mode, converts a 256 MiB text through the page's controls in
// headless Chromium, interleaved round by round with the reference: a few
// lines in a worker of the same page that only read the same File in slices
// and make Blobs of the bytes unchanged, the floor of anything that takes a
// File and gives a Blob. Prints the median and the 90th percentile (its low
// side) of each round's page/reference ratio of throughputs, with the
// program into a file and dd bs=128K copying it beside them. Then the
// page's memory converting 16 MiB and 256 MiB: the largest resident size
// of all Chromium's processes together, the worker's WebAssembly memory,
// and the page's JavaScript heap.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const [build, programArg, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 5);
const work = resolve(build, "bench");
process.env.PEMBRIX_HTML = resolve(build, "pembrix.html");
process.env.PEMBRIX_PROGRAM = resolve(programArg);
process.env.PEMBRIX_WORK = work;
process.env.PEMBRIX_SCREENSHOTS = join(work, "screenshots");
const { card, choose, launch, open, program } = await import("./tests/browser.mjs");

const sets = { dos: "DOS", ami: "AMIGA", mac: "MACINTOSH" };
const examples = resolve(new URL("..", import.meta.url).pathname, "examples");
const seconds = (f) => {
  const t = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - t) / 1e9;
};

// The DOS sample over and over, and the program's AMIGA and MACINTOSH of it.
function texts(size) {
  const unit = readFileSync(join(examples, "dos.txt"));
  const dos = Buffer.alloc(size, unit);
  const files = { dos: join(work, `dos-${size}.txt`) };
  writeFileSync(files.dos, dos);
  for (const to of ["ami", "mac"]) {
    files[to] = join(work, `${to}-${size}.txt`);
    execFileSync(program, [`/dos2${to}`, files.dos, files[to]], { stdio: "pipe" });
  }
  return files;
}

// The resident bytes of Chromium's processes, all started under this one:
// the browser's own (which keeps the Blobs) and the others (the page's
// renderer with its worker, the GPU and utility processes).
function resident() {
  const parent = {};
  const rss = {};
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      parent[pid] = status.match(/^PPid:\s+(\d+)/m)[1];
      rss[pid] = Number((status.match(/^VmRSS:\s+(\d+)/m) || [0, 0])[1]) * 1024;
    } catch {}
  }
  const depth = (pid) => {
    let d = 0;
    for (let p = parent[pid]; p; p = parent[p], ++d) if (p === String(process.pid)) return d;
    return -1;
  };
  const r = { browser: 0, others: 0 };
  for (const pid of Object.keys(rss)) {
    const d = depth(pid);
    // The browser is this process's child; a shell may stand between.
    if (d >= 0) r[parent[pid] === String(process.pid) ? "browser" : "others"] += rss[pid];
  }
  return r;
}

async function pageRun(page, path, mode) {
  const name = path.split("/").pop();
  const c = card(page, name);
  await c.getByRole("combobox", { name: /^From / }).selectOption(sets[mode.slice(0, 3)]);
  await c.getByRole("combobox", { name: /^To / }).selectOption(sets[mode.slice(4)]);
  // The result before, let go by the choices just made, collected.
  await page.evaluate(() => window.gc && window.gc());
  const peak = { browser: 0, others: 0 };
  const sampler = setInterval(() => {
    const r = resident();
    peak.browser = Math.max(peak.browser, r.browser);
    peak.others = Math.max(peak.others, r.others);
  }, 20);
  const t = process.hrtime.bigint();
  await c.getByRole("button", { name: `Convert ${name}` }).click();
  await c.locator(".result:not([hidden]), .status.error").first().waitFor({ timeout: 600000 });
  if (await c.locator(".status.error").count())
    throw new Error(`${name}, ${mode}: ${await c.locator(".status").textContent()}`);
  const wall = Number(process.hrtime.bigint() - t) / 1e9;
  clearInterval(sampler);
  const stats = await page.evaluate((n) => {
    const f = [...document.querySelectorAll("section.file")].find((s) =>
      s.querySelector("h2").textContent.startsWith(n + " "));
    return { seconds: f.pembrixStats.seconds, moduleBytes: f.pembrixStats.moduleBytes,
             heap: performance.memory.usedJSHeapSize };
  }, name);
  return { ...stats, wall, peak };
}

// The reference, in a worker as the page's: slices of 8 MiB, four on their
// way, each made a Blob as it is, and one Blob of them all at the end.
const reference = `onmessage = async ({ data: file }) => {
  const t = performance.now();
  const parts = [], ahead = [];
  for (let at = 0; at < file.size || ahead.length; parts.push(new Blob([await ahead.shift()])))
    for (; ahead.length < 4 && at < file.size; at += 8 << 20)
      ahead.push(file.slice(at, at + (8 << 20)).arrayBuffer());
  const blob = new Blob(parts);
  postMessage({ seconds: (performance.now() - t) / 1000, size: blob.size });
};`;
async function referenceRun(page, index) {
  return page.evaluate(async ([code, index]) => {
    const file = document.querySelectorAll("section.file")[index].pembrixFile;
    const worker = new Worker(URL.createObjectURL(new Blob([code])));
    const r = await new Promise((done) => {
      worker.onmessage = (e) => done(e.data);
      worker.postMessage(file);
    });
    worker.terminate();
    if (r.size !== file.size) throw new Error("the reference lost bytes");
    return r.seconds;
  }, [reference, index]);
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor((a.length - 1) / 2)];
const p90 = (a) => [...a].sort((x, y) => x - y)[Math.ceil(0.9 * a.length) - 1];
const MBs = (bytes, s) => bytes / 1e6 / s;

// The Blobs of each run collected before the next, in a private context's
// limited Blob memory.
const browser = await launch(["--js-flags=--expose-gc"]);
const collect = (page) => page.evaluate(() => window.gc());
const { page } = await open(browser);
console.log(`kernel in the page: ${await page.evaluate(() => window.pembrix.kernel())}`);
const size = 256 << 20;
const big = texts(size);
// The Files chosen, in the order of the cards, for the reference to read.
await page.evaluate(() => {
  window.pembrixFiles = [];
  addEventListener("change", (e) => e.target.files && window.pembrixFiles.push(...e.target.files), true);
});
await choose(page, [big.dos, big.ami, big.mac]);
await card(page, `mac-${size}.txt`).locator(".guess .kind").waitFor();
// Each card's File, for the reference to read the same.
await page.evaluate(() => {
  const cards = document.querySelectorAll("section.file");
  window.pembrixFiles.forEach((f, i) => (cards[i].pembrixFile = f));
});
console.log(`mode     page MB/s  reference MB/s  program MB/s  dd MB/s  page/reference median  p90(low)`);
for (const mode of ["dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami"]) {
  const input = big[mode.slice(0, 3)];
  const ratios = [], pages = [], refs = [], programs = [], dds = [];
  for (let r = 0; r < rounds; ++r) {
    const out = join(work, "out");
    rmSync(out, { force: true });
    // Page and reference in turn, which first alternating by round.
    let p, ref;
    await collect(page);
    if (r % 2) {
      ref = await referenceRun(page, ["dos", "ami", "mac"].indexOf(mode.slice(0, 3)));
      await collect(page);
      p = await pageRun(page, input, mode);
    } else {
      p = await pageRun(page, input, mode);
      await collect(page);
      ref = await referenceRun(page, ["dos", "ami", "mac"].indexOf(mode.slice(0, 3)));
    }
    const n = seconds(() => execFileSync(program, [`/${mode}`, input, out], { stdio: "pipe" }));
    rmSync(out, { force: true });
    const d = seconds(() => execFileSync("dd", [`if=${input}`, `of=${out}`, "bs=128K"], { stdio: "pipe" }));
    rmSync(out, { force: true });
    pages.push(MBs(size, p.seconds));
    refs.push(MBs(size, ref));
    programs.push(MBs(size, n));
    dds.push(MBs(size, d));
    ratios.push(ref / p.seconds);
  }
  // The 90th percentile of the ratio's bad side: the 10th from the bottom.
  const low = [...ratios].sort((x, y) => x - y)[Math.floor(0.1 * ratios.length)];
  console.log(`${mode}  ${median(pages).toFixed(0).padStart(9)}  ${median(refs).toFixed(0).padStart(14)}` +
              `  ${median(programs).toFixed(0).padStart(12)}  ${median(dds).toFixed(0).padStart(7)}` +
              `  ${median(ratios).toFixed(2).padStart(21)}  ${low.toFixed(2)}`);
}
// The library alone, on bytes already in memory: the page's main thread
// and Node.js, each kernel, 256 MiB through a Stream with output dropped.
const inMemory = async (label, run) => {
  const row = [];
  for (const k of ["scalar", "simd128"]) row.push(`${k} ${(await run(k)).toFixed(0)} MB/s`);
  console.log(`${label}: ${row.join(", ")}`);
};
const memoryRun = (k, mode, p) => {
  p.useKernel(k);
  const bytes = new Uint8Array(256 << 20);
  const text = new TextEncoder().encode("Gr\u00fc\u00dfe, Z\u00fcrich! Caf\u00e9 M\u00fcller \u2014 na\u00efve fa\u00e7ade.\r\n");
  for (let i = 0; i < bytes.length; i += text.length) bytes.set(text.subarray(0, Math.min(text.length, bytes.length - i)), i);
  const s = new p.Stream(mode, 1 << 22);
  const t = performance.now();
  s.write(bytes, () => {});
  const ms = performance.now() - t;
  s.free();
  p.useKernel(null);
  return bytes.length / 1e3 / ms;
};
// What the browser itself costs, in a worker as the page's: reading the
// 256 MiB file and dropping the bytes, through File.stream(), through
// slices of 8 MiB four at a time (as the page reads) and through
// FileReaderSync; and making 256 MiB of Blobs in blocks of 4 MiB and of
// 32 MiB (as the page's output is made).
await page.evaluate(() => (window.chosen = window.pembrixFiles[0]));
const browserCosts = await page.evaluate(async () => {
  const code = `onmessage = async ({ data: file }) => {
    const MiB = 1 << 20;
    const rate = async (f) => {
      const t = performance.now();
      await f();
      return file.size / 1e3 / (performance.now() - t);
    };
    const r = {};
    r.stream = await rate(async () => {
      const reader = file.stream().getReader();
      for (;;) if ((await reader.read()).done) break;
    });
    r.slices = await rate(async () => {
      const ahead = [];
      for (let a = 0; a < file.size || ahead.length; await ahead.shift())
        for (; ahead.length < 4 && a < file.size; a += 8 * MiB)
          ahead.push(file.slice(a, a + 8 * MiB).arrayBuffer());
    });
    r.sync = await rate(() => {
      const reader = new FileReaderSync();
      for (let a = 0; a < file.size; a += 8 * MiB) reader.readAsArrayBuffer(file.slice(a, a + 8 * MiB));
    });
    for (const mib of [4, 32]) {
      r["blobs" + mib] = await rate(() => {
        const block = new Uint8Array(mib * MiB).fill(65);
        const parts = [];
        for (let n = 0; n < file.size; n += block.length) parts.push(new Blob([block]));
        new Blob(parts);
      });
    }
    postMessage(r);
  }`;
  const worker = new Worker(URL.createObjectURL(new Blob([code])));
  const r = await new Promise((done) => {
    worker.onmessage = (e) => done(e.data);
    worker.postMessage(window.chosen);
  });
  worker.terminate();
  return r;
});
const f = (x) => x.toFixed(0);
console.log(`\nthe browser alone, in a worker, MB/s: reading the file through File.stream() ${f(browserCosts.stream)},` +
            ` slices of 8 MiB four at a time ${f(browserCosts.slices)}, FileReaderSync ${f(browserCosts.sync)};` +
            ` making as many bytes of Blobs in blocks of 4 MiB ${f(browserCosts.blobs4)}, of 32 MiB ${f(browserCosts.blobs32)}`);
const pembrixModule = await import(resolve(build, "pembrix.mjs"));
await pembrixModule.init();
console.log("\nthe library on 256 MiB in memory, dos2ami, output dropped:");
await inMemory("  Node.js", async (k) => memoryRun(k, "dos2ami", pembrixModule));
await inMemory("  page", (k) => page.evaluate(`(${memoryRun})(${JSON.stringify(k)}, "dos2ami", window.pembrix)`));
await browser.close();

console.log("\nmemory converting dos2ami (fresh browser each), largest resident sizes in MiB:");
console.log("size     browser process (idle)  renderer and others (idle)  WebAssembly memory  page JS heap");
for (const mib of [16, 256]) {
  const files = texts(mib << 20);
  const b = await launch();
  const { page: p } = await open(b);
  await choose(p, [files.dos]);
  const idle = resident();
  const r = await pageRun(p, files.dos, "dos2ami");
  const m = (n) => (n / 2 ** 20).toFixed(0);
  console.log(`${String(mib).padStart(3)} MiB  ${m(r.peak.browser).padStart(15)} (${m(idle.browser)})` +
              `  ${m(r.peak.others).padStart(19)} (${m(idle.others)})` +
              `  ${m(r.moduleBytes).padStart(14)} MiB  ${(r.heap / 2 ** 20).toFixed(1).padStart(8)} MiB`);
  await b.close();
}
rmSync(work, { recursive: true, force: true });
