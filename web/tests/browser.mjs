// What the browser tests share: Debian's Chromium started headless through
// playwright-core, never a browser download; the page opened from disk with
// every request but the page's own refused and written down; the samples;
// and the program, whose output the page's must match.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

export const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run these tests through ctest in the web build`);
  return v;
};

let playwright;
try {
  playwright = await import("playwright-core");
} catch {
  throw new Error("playwright-core is missing: run `npm ci --prefix web` first");
}

export const html = env("PEMBRIX_HTML");
export const pageUrl = pathToFileURL(html).href;
export const program = env("PEMBRIX_PROGRAM");
// A folder of its own for each test file, as they run side by side.
export const work = join(env("PEMBRIX_WORK"), basename(process.argv[1] || "bench", ".mjs"));
export const shots = env("PEMBRIX_SCREENSHOTS");
mkdirSync(work, { recursive: true });
mkdirSync(shots, { recursive: true });

export function which(name) {
  return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
}

export async function launch(extra = []) {
  return playwright.chromium.launch({
    executablePath: which("chromium"),
    // Chromium's sandbox cannot start as root.
    chromiumSandbox: process.getuid() !== 0,
    args: ["--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", "--disable-default-apps",
           "--disable-domain-reliability", "--metrics-recording-only", ...extra],
  });
}

// A fresh context and page on pembrix.html, from disk unless given another
// address; requests lists every request made, and all but the page's own
// are refused. Without the browser's save picker, as most browsers are,
// unless picker is true: then a stand-in that keeps what is saved in
// window.saved, by name, as arrays of bytes. init runs before the page's
// scripts.
export async function open(browser, options = {}, url = pageUrl) {
  const { picker = false, init = null, ...contextOptions } = options;
  const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
  if (init) await context.addInitScript(init);
  await context.addInitScript(picker ? () => {
    window.saved = {};
    const handle = (name) => ({
      name,
      createWritable: async () => {
        const parts = [];
        return new WritableStream({
          write: (c) => void parts.push(...new Uint8Array(c.buffer, c.byteOffset, c.byteLength)),
          close: () => void (window.saved[name] = parts),
        });
      },
    });
    window.showSaveFilePicker = async ({ suggestedName }) => handle(suggestedName);
    window.showDirectoryPicker = async () => ({ getFileHandle: async (name) => handle(name) });
  } : () => {
    delete Window.prototype.showSaveFilePicker;
    delete Window.prototype.showDirectoryPicker;
    delete window.showSaveFilePicker;
    delete window.showDirectoryPicker;
  });
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  await context.route("**/*", (route) =>
    route.request().url() === url ? route.continue() : route.abort("blockedbyclient"));
  const page = await context.newPage();
  // Playwright catches the file chooser once a listener asks for it; one
  // from the start, so that a chooser opened at once is not missed.
  page.on("filechooser", () => {});
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(url);
  await page.waitForSelector("body[data-ready=yes]");
  return { context, page, requests, errors };
}

// The program's output for a file in a mode; each into a file of its own,
// as the test files run side by side.
let natives = 0;
export function native(mode, input) {
  const out = join(work, `native-${process.pid}-${++natives}-${mode}.out`);
  execFileSync(program, [`/${mode}`, input, out], { stdio: "pipe" });
  return readFileSync(out);
}

export function sample(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

// The card of the file with that name.
export const card = (page, name) =>
  page.locator("section.file", { has: page.locator("h2.name", { hasText: name }) });

// Chooses files through the page's own input, which the label opens.
export async function choose(page, paths) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Choose files…" }).click();
  await (await chooser).setFiles(paths);
}

// Converts the file on its card and downloads the result: its bytes and the
// name it was saved under.
export async function convertAndDownload(page, name) {
  const c = card(page, name);
  await c.getByRole("button", { name: `Convert ${name}` }).click();
  await c.locator(".result:not([hidden])").waitFor();
  const download = page.waitForEvent("download");
  await c.getByRole("button", { name: `Download the result of ${name}` }).click();
  const d = await download;
  return { bytes: readFileSync(await d.path()), name: d.suggestedFilename() };
}

// Ten letters of DOS text from examples/dos.txt, each a little longer.
export function letters(dos) {
  const letter = readFileSync(dos);
  return Array.from({ length: 10 }, (_, i) =>
    sample(`letter-${String(i + 1).padStart(2, "0")}.txt`,
           Buffer.concat([letter.subarray(0, 200 + 40 * i), Buffer.from("\r\n")])));
}

// The program's output of the bytes given, in a mode.
export function nativeOf(mode, bytes) {
  return native(mode, sample(`native-${process.pid}-${++natives}-${mode}.in`, bytes));
}

// A file of size bytes of DOS text, made once.
export function large(name, size) {
  return sample(name, Buffer.alloc(size, Buffer.from("Gr\x81\xe1e\r\n", "latin1")));
}
