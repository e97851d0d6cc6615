// pembrix.html in Chromium, driven through its own controls.
import assert from "node:assert/strict";
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { unzipSync } from "fflate";

import { card, choose, convertAndDownload, env, html, launch, letters, native, open, pageUrl,
         sample, shots } from "./browser.mjs";

const examples = env("PEMBRIX_EXAMPLES");
const dos = join(examples, "dos.txt");
const amiga = join(examples, "amiga.txt");
let mac, utf8, browser, ten;

before(async () => {
  mac = sample("mac.txt", native("dos2mac", dos));
  const latin1 = readFileSync(amiga).toString("latin1");
  utf8 = sample("utf8.txt", Buffer.from(latin1, "utf8"));
  ten = letters(dos);
  browser = await launch();
});
after(() => browser && browser.close());

const setOf = { dos: "DOS", ami: "AMIGA", mac: "MACINTOSH" };

// Download all: one zip, its members as arrays of bytes by name.
async function downloadZip(page) {
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "Download all as one zip" }).click();
  const d = await download;
  assert.equal(d.suggestedFilename(), "pembrix.zip");
  const members = unzipSync(new Uint8Array(readFileSync(await d.path())));
  return Object.fromEntries(Object.entries(members).map(([k, v]) => [k, [...v]]));
}

test("the six modes give the program's bytes, under the suggested names", async () => {
  const { context, page, errors } = await open(browser);
  const input = { dos, ami: amiga, mac };
  await choose(page, [dos, amiga, mac]);
  for (const mode of ["dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami"]) {
    const [from, to] = mode.split("2");
    const name = input[from].split("/").pop();
    const c = card(page, name);
    await c.getByRole("combobox", { name: /^From / }).selectOption(setOf[from]);
    await c.getByRole("combobox", { name: /^To / }).selectOption(setOf[to]);
    const got = await convertAndDownload(page, name);
    assert.deepEqual(got.bytes, native(mode, input[from]), mode);
    assert.equal(got.name, name.replace(/\.txt$/, `.${to}.txt`), mode);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("the guess and its evidence for each convention and for UTF-8", async () => {
  const { context, page } = await open(browser);
  await choose(page, [dos, amiga, mac, utf8]);
  const want = { "dos.txt": "DOS", "amiga.txt": "AMIGA", "mac.txt": "MACINTOSH", "utf8.txt": "UTF-8" };
  for (const [name, kind] of Object.entries(want)) {
    const c = card(page, name);
    await assert.doesNotReject(c.locator(".guess .kind", { hasText: kind }).waitFor());
    assert.equal(await c.locator(".guess .kind").textContent(), kind, name);
    // The guess preselects the source, and a file of the three sets is to
    // become UTF-8; UTF-8 a DOS file.
    assert.equal(await c.getByRole("combobox", { name: /^From / }).inputValue(), kind);
    assert.equal(await c.getByRole("combobox", { name: /^To / }).inputValue(), kind === "UTF-8" ? "DOS" : "UTF-8");
  }
  assert.match(await card(page, "dos.txt").locator(".evidence").textContent(), /12 CR LF · 0 lone CR · 0 lone LF/);
  // The previews decode each side by its own set: CP437's box and AMIGA's ä.
  const c = card(page, "dos.txt");
  assert.match(await c.locator(".in-preview").textContent(), /[┌─│]/);
  await c.getByRole("combobox", { name: /^To / }).selectOption("AMIGA");
  await page.getByLabel("Show line ends: ← for CR, ↓ for LF").check();
  assert.match(await c.locator(".in-preview").textContent(), /←↓\n/);
  assert.match(await c.locator(".out-preview").textContent(), /[^←]↓\n/);
  await context.close();
});

test("a CR LF split between the pieces the file is read in", async () => {
  // Lines of one letter, so that a third of the places where the browser's
  // reads of the file end fall inside a CR LF; and CR LF across every
  // 64 KiB, where they are likely to end, and so across the library's 1 MiB
  // pieces as well.
  const size = 3 << 20;
  const bytes = Buffer.alloc(size, Buffer.from("a\r\n"));
  for (let at = 1 << 16; at < size; at += 1 << 16) bytes.set([13, 10], at - 1);
  // CP437 ü, which reads as no sign elsewhere (a lone 0x84 is Windows-1252's „
  // as well as CP437's ä, and outweighs the line ends).
  for (let at = 100; at < size; at += 997) bytes[at] = 0x81;
  const path = sample("split.txt", bytes);
  const { context, page } = await open(browser);
  await choose(page, [path]);
  const c = card(page, "split.txt");
  await c.getByRole("combobox", { name: /^From / }).selectOption("DOS");
  for (const mode of ["dos2ami", "dos2mac"]) {
    await c.getByRole("combobox", { name: /^To / }).selectOption(setOf[mode.slice(4)]);
    const got = await convertAndDownload(page, "split.txt");
    assert.deepEqual(got.bytes, native(mode, path), mode);
    const stats = await c.evaluate((node) => node.pembrixStats);
    assert.ok(stats.pieces > 1 && stats.cut > 0, `${mode}: ${JSON.stringify(stats)}`);
  }
  await context.close();
});

test("progress is shown, and a long run of 64 MiB can be cancelled", async () => {
  const path = sample("large.txt", Buffer.alloc(64 << 20, Buffer.from("Gr\x81\xe1e\r\n", "latin1")));
  const { context, page } = await open(browser);
  await page.evaluate(() => {
    window.seen = [];
    addEventListener("pembrix-progress", (e) => window.seen.push(e.detail));
    // Cancel at the first progress shown, before the run can end: the
    // worker's messages come in order, and the last one says it is done.
    addEventListener("pembrix-progress", () =>
      document.querySelector('[aria-label="Cancel converting large.txt"]').click(), { once: true });
  });
  await choose(page, [path]);
  const c = card(page, "large.txt");
  await c.getByRole("combobox", { name: /^To / }).selectOption("MACINTOSH");
  await c.getByRole("button", { name: "Convert large.txt" }).click();
  await c.locator(".status", { hasText: /^(Cancelled|Done)/ }).waitFor();
  const seen = await page.evaluate(() => window.seen);
  assert.equal(seen.length, 1);
  assert.equal(seen[0].total, 64 << 20);
  assert.ok(seen[0].read > 0 && seen[0].read < 64 << 20, "cancelled before the end");
  assert.equal(await c.getAttribute("data-state"), "cancelled");
  assert.match(await c.locator(".status").textContent(), /^Cancelled\./);
  // Nothing comes of the cancelled run, even later.
  await page.waitForTimeout(500);
  assert.ok(await c.locator(".result").isHidden());
  assert.equal((await page.evaluate(() => window.seen)).length, 1);
  // And once more, to the end this time: the bar moves on, and says bytes
  // and MB/s.
  await c.getByRole("button", { name: "Convert large.txt" }).click();
  await c.locator(".result:not([hidden])").waitFor({ timeout: 120000 });
  const run = (await page.evaluate(() => window.seen)).slice(1);
  assert.ok(run.length >= 1);
  for (let i = 1; i < run.length; ++i) assert.ok(run[i].read > run[i - 1].read);
  assert.match(await c.locator(".status").textContent(),
               /^Done: 67\.1 MB in, 57\.5 MB out, [0-9.]+ s, [0-9]+ MB\/s\.$/);
  assert.equal(await c.locator(".bar").getAttribute("value"), "1");
  await context.close();
});

test("a file changed after it was chosen is reported in plain words", async () => {
  const path = sample("changing.txt", "before\r\n".repeat(1000));
  const { context, page } = await open(browser);
  await choose(page, [path]);
  const c = card(page, "changing.txt");
  await c.locator(".guess .kind").waitFor();
  writeFileSync(path, "after, and longer\r\n".repeat(1000));
  await c.getByRole("button", { name: "Convert changing.txt" }).click();
  await c.locator(".status.error").waitFor();
  assert.match(await c.locator(".status").textContent(), /could not be read/);
  assert.equal(await c.getAttribute("data-state"), "error");
  // The same set on both sides is refused before anything runs.
  await c.getByRole("combobox", { name: /^To / }).selectOption("DOS");
  assert.ok(await c.getByRole("button", { name: "Convert changing.txt" }).isDisabled());
  assert.match(await c.locator(".status").textContent(), /different from the source/);
  await context.close();
});

test("from file:// with the network blocked, no request is made", async () => {
  const { context, page, requests, errors } = await open(browser);
  await choose(page, [dos]);
  await convertAndDownload(page, "dos.txt");
  // window.pembrix: the module's calls, for scripts and tests.
  const fromPage = await page.evaluate(() => {
    const p = window.pembrix;
    const s = new p.Stream("dos2ami");
    const split = [...s.convert(new Uint8Array([0x41, 13])), ...s.convert(new Uint8Array([10]))];
    return { convert: [...p.convert("ami2dos", new Uint8Array([0x41, 10]))],
             guess: p.guess(new TextEncoder().encode("Grüße\n")).kind, split, kernel: p.kernel() };
  });
  assert.deepEqual(fromPage, { convert: [0x41, 13, 10], guess: "UTF-8", split: [0x41, 10],
                               kernel: "simd128" });
  assert.deepEqual(requests, [pageUrl]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("from a plain web server, the same page asks for nothing more", async () => {
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(readFileSync(html));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/pembrix.html`;
  try {
    const { context, page, requests, errors } = await open(browser, {}, url);
    await choose(page, [mac]);
    await card(page, "mac.txt").getByRole("combobox", { name: /^To / }).selectOption("DOS");
    const got = await convertAndDownload(page, "mac.txt");
    assert.deepEqual(got.bytes, native("mac2dos", mac));
    assert.deepEqual(requests, [url]);
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    server.close();
  }
});

test("the chooser opens from the keyboard", async () => {
  const { context, page } = await open(browser);
  await page.bringToFront();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Choose files…");
  const chooser = page.waitForEvent("filechooser");
  await page.keyboard.press("Enter");
  await (await chooser).setFiles([amiga]);
  await card(page, "amiga.txt").locator(".guess .kind").waitFor();
  await context.close();
});

test("screenshots, light and dark, 320 and 1280 pixels, one file and ten", async () => {
  for (const colorScheme of ["light", "dark"])
    for (const width of [1280, 320])
      for (const count of [1, 10]) {
        const { context, page } = await open(browser, { colorScheme, viewport: { width, height: 900 } });
        await choose(page, count === 1 ? [dos] : ten);
        if (count === 1) await convertAndDownload(page, "dos.txt");
        else await card(page, "letter-10.txt").locator(".guess .kind").waitFor();
        const file = join(shots, `page-${colorScheme}-${width}-${count}.png`);
        await page.screenshot({ path: file, fullPage: true });
        assert.ok(statSync(file).size > 0);
        // Nothing sticks out sideways at 320 pixels.
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
        assert.ok(overflow <= 0, `${width} px: ${overflow} px too wide`);
        await context.close();
      }
});

test("dropped files, converted all at once and downloaded as one zip", async () => {
  const { context, page } = await open(browser);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([0x48, 0x84, 13, 10])], "one.txt"));
    dt.items.add(new File([new Uint8Array([0x48, 0x94, 13, 10])], "two.txt"));
    const drop = document.getElementById("drop");
    drop.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  for (const name of ["one.txt", "two.txt"]) await card(page, name).locator(".guess .kind").waitFor();
  await page.getByLabel("All to").selectOption("AMIGA");
  await page.getByRole("button", { name: "Convert all" }).click();
  for (const name of ["one.txt", "two.txt"])
    await card(page, name).locator(".result:not([hidden])").waitFor();
  await card(page, "two.txt").locator(".out-name").fill("renamed.txt");
  const got = await downloadZip(page);
  // DOS to AMIGA: ä and ö of CP437 in ISO 8859-1, CR LF as LF.
  assert.deepEqual(got, { "one.ami.txt": [0x48, 0xe4, 10], "renamed.txt": [0x48, 0xf6, 10] });
  await context.close();
});
