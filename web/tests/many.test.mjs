// Many files at once, what a mode will change, and reading the result: one
// target for all, remove and clear, the summary, one zip compared with the
// program's output, the choices remembered; the losses counted from the
// mode's table; the whole result in pieces, a copy as text, an empty file,
// From and To at 320 pixels, the guess in plain words.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { unzipSync } from "fflate";

import { card, choose, convertAndDownload, env, launch, letters, native, open, sample } from "./browser.mjs";

const examples = env("PEMBRIX_EXAMPLES");
const dos = join(examples, "dos.txt");
const amiga = join(examples, "amiga.txt");
let browser, ten;

before(async () => {
  ten = letters(dos);
  browser = await launch();
});
after(() => browser && browser.close());

const to = (c) => c.getByRole("combobox", { name: /^To / });
const names = (paths) => paths.map((p) => p.split("/").pop());

test("ten files: one target for all, Convert all, and one zip of what the program gives", async () => {
  const { context, page } = await open(browser);
  await choose(page, [...ten, amiga]);
  await card(page, "amiga.txt").locator(".guess .kind").waitFor();
  assert.match(await page.locator("#summary").textContent(), /^0 of 11 done\.$/);
  await page.getByLabel("All to").selectOption("MACINTOSH");
  for (const name of names(ten)) assert.equal(await to(card(page, name)).inputValue(), "MACINTOSH");
  await page.getByRole("button", { name: "Convert all" }).click();
  await card(page, "letter-10.txt").locator(".result:not([hidden])").waitFor();
  await card(page, "amiga.txt").locator(".result:not([hidden])").waitFor();
  assert.match(await page.locator("#summary").textContent(), /^11 of 11 done\.$/);
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "Download all as one zip" }).click();
  const d = await download;
  assert.equal(d.suggestedFilename(), "pembrix.zip");
  const zip = unzipSync(new Uint8Array(readFileSync(await d.path())));
  const want = Object.fromEntries([
    ...ten.map((p) => [names([p])[0].replace(".txt", ".mac.txt"), native("dos2mac", p)]),
    ["amiga.mac.txt", native("ami2mac", amiga)],
  ]);
  assert.deepEqual(Object.keys(zip).sort(), Object.keys(want).sort());
  for (const [name, bytes] of Object.entries(want)) assert.deepEqual(Buffer.from(zip[name]), bytes, name);
  // Remove one, then clear them all.
  await card(page, "letter-03.txt").getByRole("button", { name: "Remove letter-03.txt" }).click();
  assert.equal(await card(page, "letter-03.txt").count(), 0);
  assert.match(await page.locator("#summary").textContent(), /^10 of 10 done\.$/);
  await page.getByRole("button", { name: "Clear all" }).click();
  assert.equal(await page.locator("section.file").count(), 0);
  assert.equal(await page.locator("#summary").textContent(), "");
  await context.close();
});

test("the zip streams into the file picked where the browser can", async () => {
  const { context, page } = await open(browser, { picker: true });
  await choose(page, ten.slice(0, 3));
  await card(page, "letter-03.txt").locator(".guess .kind").waitFor();
  await page.getByLabel("All to").selectOption("AMIGA");
  await page.getByRole("button", { name: "Convert all" }).click();
  await card(page, "letter-03.txt").locator(".result:not([hidden])").waitFor();
  await page.getByRole("button", { name: "Download all as one zip" }).click();
  await page.waitForFunction(() => window.saved["pembrix.zip"]);
  const zip = unzipSync(new Uint8Array(await page.evaluate(() => window.saved["pembrix.zip"])));
  for (const p of ten.slice(0, 3))
    assert.deepEqual(Buffer.from(zip[names([p])[0].replace(".txt", ".ami.txt")]), native("dos2ami", p));
  await context.close();
});

test("the target and the line-end marks are remembered", async () => {
  const { context, page } = await open(browser);
  await page.getByLabel("All to").selectOption("AMIGA");
  await page.getByLabel("Show line ends: ← for CR, ↓ for LF").check();
  await page.reload();
  await page.waitForSelector("body[data-ready=yes]");
  assert.equal(await page.getByLabel("All to").inputValue(), "AMIGA");
  assert.ok(await page.getByLabel("Show line ends: ← for CR, ↓ for LF").isChecked());
  await choose(page, [sample("m.txt", native("dos2mac", dos))]);
  await card(page, "m.txt").locator(".guess .kind").waitFor();
  assert.equal(await to(card(page, "m.txt")).inputValue(), "AMIGA");
  await context.close();
});

test("what will be lost, counted from the mode's table, and marked in the preview", async () => {
  const { context, page } = await open(browser);
  await choose(page, [dos]);
  const c = card(page, "dos.txt");
  await c.locator(".guess .kind").waitFor();
  await to(c).selectOption("AMIGA");
  // The program's own output: places where a box-drawing byte of CP437
  // (0xB0 to 0xDF) became a space, and the Greek alpha (0xE0) an a.
  const input = readFileSync(dos).filter((b) => b !== 13 && b !== 10);
  const output = native("dos2ami", dos).filter((b) => b !== 13 && b !== 10);
  assert.equal(input.length, output.length);
  let spaces = 0;
  for (let i = 0; i < input.length; ++i) if (input[i] >= 0xb0 && input[i] <= 0xdf && output[i] === 0x20) ++spaces;
  const loss = await c.locator(".loss").textContent();
  assert.match(loss, new RegExp(`^What changes: ${spaces} box-drawing characters become spaces; `));
  assert.match(loss, /1 Greek letter becomes a look-alike \(α → a\)/);
  assert.ok(spaces > 100);
  assert.equal(await c.locator(".out-preview .lost").count(), spaces + 3);
  // Nothing is lost from AMIGA to DOS for these letters.
  await choose(page, [sample("plain.txt", Buffer.from("Gr\xfc\xdfe\n", "latin1"))]);
  await card(page, "plain.txt").locator(".guess .kind").waitFor();
  await card(page, "plain.txt").getByRole("combobox", { name: /^From / }).selectOption("AMIGA");
  await to(card(page, "plain.txt")).selectOption("DOS");
  assert.match(await card(page, "plain.txt").locator(".loss").textContent(), /^Nothing is lost/);
  await context.close();
});

test("the whole result in pieces as it scrolls, and copied as text", async () => {
  const lines = Array.from({ length: 6000 }, (_, i) => `Zeile ${i}: Gr\x81\xe1e aus K\x94ln\r\n`).join("");
  const path = sample("long.txt", Buffer.from(lines, "latin1"));
  const { context, page } = await open(browser);
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await choose(page, [path]);
  const c = card(page, "long.txt");
  await convertAndDownload(page, "long.txt");
  await c.getByRole("button", { name: "Show all of the result of long.txt" }).click();
  await c.locator(".full-status", { hasText: /shown/ }).waitFor();
  assert.match(await c.locator(".full-status").textContent(), /of .* shown; scroll for more\.$/);
  const pre = c.locator(".full-text");
  for (let i = 0; i < 100 && !/^All/.test(await c.locator(".full-status").textContent()); ++i) {
    await pre.evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await page.waitForTimeout(30);
  }
  const want = native("dos2ami", path).toString("latin1");
  assert.equal(await pre.textContent(), want);
  await c.getByRole("button", { name: "Copy as text the result of long.txt" }).click();
  await c.locator(".status", { hasText: /^Copied/ }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
  await context.close();
});

test("the guess in plain words, an empty file said empty, and From and To at 320 pixels", async () => {
  const { context, page } = await open(browser, { viewport: { width: 320, height: 800 } });
  await choose(page, [dos, sample("empty.txt", "")]);
  await card(page, "empty.txt").locator(".guess .kind").waitFor();
  assert.match(await card(page, "dos.txt").locator(".guess").textContent(),
               /Lines end in CR LF, as on DOS; the accented letters read best as code page 437\./);
  assert.match(await card(page, "dos.txt").locator(".evidence").textContent(), /12 CR LF · 0 lone CR/);
  assert.match(await card(page, "dos.txt").locator(".evidence").textContent(), /kernel simd128/);
  assert.match(await card(page, "empty.txt").locator(".guess").textContent(), /The file is empty\./);
  const boxes = await card(page, "dos.txt").locator("select").evaluateAll((s) =>
    s.map((e) => ({ x: e.getBoundingClientRect().x, width: e.getBoundingClientRect().width,
                    text: e.options[e.selectedIndex].text })));
  assert.equal(boxes[0].x, boxes[1].x, "From and To line up");
  // The option's text fits: measured in the select's own font.
  const fits = await card(page, "dos.txt").locator("select").evaluateAll((s) => s.map((e) => {
    const probe = document.createElement("span");
    probe.style.font = getComputedStyle(e).font;
    probe.style.whiteSpace = "pre";
    let widest = 0;
    for (const o of e.options) {
      probe.textContent = o.text;
      document.body.append(probe);
      widest = Math.max(widest, probe.getBoundingClientRect().width);
      probe.remove();
    }
    const cs = getComputedStyle(e);
    return widest + parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + 16 <= e.clientWidth;
  }));
  assert.deepEqual(fits, [true, true]);
  await context.close();
});
