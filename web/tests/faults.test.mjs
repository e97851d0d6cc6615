// The page's faults that were, each through its own controls: a result
// always what its labels say, read errors that stay said, results straight
// to a picked file, Convert all, drops anywhere, the guess's sample, the
// names offered, and Enter in Save as.
import assert from "node:assert/strict";
import { linkSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { card, choose, convertAndDownload, env, large, launch, letters, native, nativeOf, open,
         sample, work } from "./browser.mjs";

const examples = env("PEMBRIX_EXAMPLES");
const dos = join(examples, "dos.txt");
const amiga = join(examples, "amiga.txt");
let browser, ten, big;

before(async () => {
  ten = letters(dos);
  big = large("big-256M.txt", 256 << 20);
  browser = await launch();
});
after(() => browser && browser.close());

const state = (c) => c.getAttribute("data-state");
const to = (c) => c.getByRole("combobox", { name: /^To / });
const from = (c) => c.getByRole("combobox", { name: /^From / });
// Holds each conversion's start until window.release().
const holdWorkers = () => {
  const W = window.Worker;
  window.held = [];
  window.release = () => window.held.splice(0).forEach((go) => go());
  window.Worker = class extends W {
    postMessage(...a) {
      window.held.push(() => super.postMessage(...a));
    }
  };
};
// Counts the workers the page starts: one per conversion.
const countWorkers = () => {
  window.started = 0;
  const W = window.Worker;
  window.Worker = class extends W {
    constructor(...a) {
      super(...a);
      ++window.started;
    }
  };
};

test("while a file converts its choices are locked, and the result is what its labels say", async () => {
  const { context, page } = await open(browser, { init: holdWorkers });
  await choose(page, [dos]);
  const c = card(page, "dos.txt");
  await to(c).selectOption("MACINTOSH");
  await c.getByRole("button", { name: "Convert dos.txt" }).click();
  assert.equal(await state(c), "running");
  for (const select of [to(c), from(c)]) {
    assert.ok(await select.isDisabled());
    await assert.rejects(select.selectOption("AMIGA", { timeout: 300 }));
  }
  assert.match(await c.locator(".status").textContent(), /^Converting code page 437 to Mac OS Roman/);
  await page.evaluate(() => window.release());
  await c.locator(".result:not([hidden])").waitFor();
  assert.equal(await to(c).inputValue(), "MACINTOSH");
  assert.ok(!(await to(c).isDisabled()));
  assert.match(await c.locator(".out-caption").textContent(), /Mac OS Roman/);
  const download = page.waitForEvent("download");
  await c.getByRole("button", { name: "Download the result of dos.txt" }).click();
  const d = await download;
  assert.equal(d.suggestedFilename(), "dos.mac.txt");
  assert.deepEqual(readFileSync(await d.path()), native("dos2mac", dos));
  await context.close();
});

test("a file that cannot be read says so, and keeps saying so", async () => {
  const folder = join(work, "a-folder");
  mkdirSync(folder, { recursive: true });
  const { context, page } = await open(browser);
  // What the page is given for a folder: a file that cannot be read.
  const cdp = await context.newCDPSession(page);
  const { root } = await cdp.send("DOM.getDocument");
  const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#files" });
  await cdp.send("DOM.setFileInputFiles", { nodeId, files: [folder] });
  const c = card(page, "a-folder");
  await c.locator(".status.error").waitFor();
  await page.waitForTimeout(300);
  const status = await c.locator(".status").textContent();
  assert.match(status, /could not be read: it may be a folder/);
  assert.doesNotMatch(status, /moved, changed or deleted/);
  assert.equal(await c.locator(".guess .kind").count(), 0, "no guess over an empty preview");
  assert.ok(await c.getByRole("button", { name: "Convert a-folder" }).isDisabled());
  assert.equal(await state(c), "error");
  assert.match(await page.locator("#summary").textContent(), /0 of 1 done, 1 failed/);
  await context.close();
});

test("where the browser can, results go straight to the files picked", async () => {
  const { context, page } = await open(browser, { picker: true });
  await page.getByLabel("Save each result straight to a file I choose, with no size limit").check();
  await choose(page, [dos]);
  const c = card(page, "dos.txt");
  await to(c).selectOption("AMIGA");
  await c.getByRole("button", { name: "Convert dos.txt" }).click();
  await c.locator(".status", { hasText: /^Saved as dos\.ami\.txt: 297 bytes in, 285 bytes out\.$/ }).waitFor();
  assert.ok(await c.locator(".result").isHidden(), "nothing kept in the page to download");
  const saved = await page.evaluate(() => window.saved);
  assert.deepEqual(Buffer.from(saved["dos.ami.txt"]), native("dos2ami", dos));
  // Convert all: into one folder picked for them.
  await choose(page, [amiga, ten[0]]);
  await card(page, "letter-01.txt").locator(".guess .kind").waitFor();
  await to(card(page, "amiga.txt")).selectOption("DOS");
  await to(card(page, "letter-01.txt")).selectOption("AMIGA");
  await page.getByRole("button", { name: "Convert all" }).click();
  await card(page, "letter-01.txt").locator(".status", { hasText: /^Saved as/ }).waitFor();
  await card(page, "amiga.txt").locator(".status", { hasText: /^Saved as/ }).waitFor();
  const all = await page.evaluate(() => window.saved);
  assert.deepEqual(Buffer.from(all["amiga.dos.txt"]), native("ami2dos", amiga));
  assert.deepEqual(Buffer.from(all["letter-01.ami.txt"]), native("dos2ami", ten[0]));
  await context.close();
});

test("a result the browser cannot keep is said so, not shown as Done", async () => {
  // Ten results of 256 MiB held at once: more than a private window's Blob
  // memory (Playwright's contexts are private), which used to end in
  // "Done" and a download that was cancelled.
  const keep = Array.from({ length: 10 }, (_, i) => {
    const path = join(work, `keep-${String(i + 1).padStart(2, "0")}.txt`);
    rmSync(path, { force: true });
    linkSync(big, path);
    return path;
  });
  const { context, page } = await open(browser);
  await choose(page, keep);
  await card(page, "keep-10.txt").locator(".guess .kind").waitFor();
  await page.getByLabel("All to").selectOption("AMIGA");
  await page.getByRole("button", { name: "Convert all" }).click();
  await page.waitForFunction(() => [...document.querySelectorAll("section.file")]
    .every((s) => ["done", "error"].includes(s.dataset.state)), null, { timeout: 300000 });
  const cards = await page.locator("section.file").evaluateAll((all) => all.map((s) => ({
    state: s.dataset.state, status: s.querySelector(".status").textContent,
    download: !s.querySelector(".result").hidden })));
  const failed = cards.filter((c) => c.state === "error");
  assert.ok(failed.length > 0, "ten results of 256 MiB fit: nothing shown");
  for (const c of failed) {
    assert.match(c.status, /^The browser could not keep the result \(230\.1 MB\) for downloading/);
    assert.equal(c.download, false);
  }
  for (const c of cards.filter((c) => c.state === "done")) assert.ok(c.download);
  await context.close();
});

test("Convert all converts what is pending, once, keeps names written, and leaves BINARY out", async () => {
  const { context, page } = await open(browser, { init: countWorkers });
  await choose(page, [ten[0]]);
  const first = card(page, "letter-01.txt");
  await convertAndDownload(page, "letter-01.txt");
  await first.locator(".out-name").fill("Oma.txt");
  const binary = sample("ls.bin", Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0, 0, 0, 0, 13, 10]));
  await choose(page, [ten[1], binary, big]);
  await card(page, "big-256M.txt").locator(".guess .kind").waitFor();
  assert.equal(await card(page, "ls.bin").locator(".guess .kind").textContent(), "BINARY");
  const all = page.getByRole("button", { name: "Convert all" });
  await all.click();
  // Marked disabled while it runs, and a second click starts nothing.
  assert.equal(await all.getAttribute("aria-disabled"), "true");
  await all.click({ force: true });
  await card(page, "big-256M.txt").locator(".result:not([hidden])").waitFor({ timeout: 120000 });
  await card(page, "letter-02.txt").locator(".result:not([hidden])").waitFor();
  assert.equal(await page.evaluate(() => window.started), 3, "letter-01 once, letter-02 and big once");
  assert.equal(await first.locator(".out-name").inputValue(), "Oma.txt");
  assert.equal(await state(card(page, "ls.bin")), "pending");
  assert.match(await page.locator("#summary").textContent(), /^3 of 4 done\.$/);
  const download = page.waitForEvent("download");
  await first.locator(".out-name").press("Enter");
  assert.equal((await download).suggestedFilename(), "Oma.txt", "Enter in Save as downloads");
  // BINARY, set one by one, is converted by its own button.
  await to(card(page, "ls.bin")).selectOption("MACINTOSH");
  assert.equal(await all.getAttribute("aria-disabled"), "false");
  await card(page, "ls.bin").getByRole("button", { name: "Convert ls.bin" }).click();
  await card(page, "ls.bin").locator(".result:not([hidden])").waitFor();
  await context.close();
});

test("a drop anywhere on the page adds the files, and the browser does not open them", async () => {
  const { context, page } = await open(browser);
  await choose(page, [dos]);
  await card(page, "dos.txt").locator(".guess .kind").waitFor();
  for (const [where, name] of [["header", "on-header.txt"], ["section.file h2", "on-card.txt"],
                               ["footer", "on-footer.txt"]]) {
    const prevented = await page.evaluate(([where, name]) => {
      const target = document.querySelector(where);
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([0x48, 0x84, 13, 10])], name));
      const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(over);
      const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(drop);
      return over.defaultPrevented && drop.defaultPrevented;
    }, [where, name]);
    assert.ok(prevented, where);
    await card(page, name).locator(".guess .kind").waitFor();
  }
  await context.close();
});

test("the guess says when it read only the first MiB", async () => {
  const three = sample("three-mib.txt", Buffer.alloc(3 << 20, Buffer.from("line\r\n")));
  const { context, page } = await open(browser);
  await choose(page, [three, dos]);
  await card(page, "dos.txt").locator(".guess .kind").waitFor();
  assert.match(await card(page, "three-mib.txt").locator(".guess").textContent(),
               /^Guess from the first 1 MiB: DOS\./);
  assert.match(await card(page, "three-mib.txt").locator(".loss").textContent(), /in the first 1 MiB/);
  assert.match(await card(page, "dos.txt").locator(".guess").textContent(), /^Guess: DOS\./);
  await context.close();
});

test("the name offered: a convention's extension becomes the target's", async () => {
  const cases = [
    ["islenska.ami", "AMIGA", "MACINTOSH", "islenska.mac"],
    ["big.dos", "DOS", "AMIGA", "big.ami"],
    ["OLD.MAC", "MACINTOSH", "DOS", "OLD.dos"],
    ["letter.txt", "DOS", "MACINTOSH", "letter.mac.txt"],
    ["README", "DOS", "AMIGA", "README.ami"],
    ["notes.amiga", "AMIGA", "DOS", "notes.dos.amiga"],
  ];
  const { context, page } = await open(browser);
  await choose(page, cases.map(([name]) => sample(name, "Hi\r\n")));
  for (const [name, source, target, want] of cases) {
    const c = page.locator("section.file", { has: page.locator("h2.name", { hasText: `${name} (` }) })
      .filter({ has: page.locator(`h2.name:text-is("${name} (4 bytes)")`) });
    await from(c).selectOption(source);
    await to(c).selectOption(target);
    await c.getByRole("button", { name: `Convert ${name}` }).click();
    await c.locator(".result:not([hidden])").waitFor();
    assert.equal(await c.locator(".out-name").inputValue(), want, name);
    const mode = `${source.slice(0, 3).toLowerCase()}2${target.slice(0, 3).toLowerCase()}`;
    const download = page.waitForEvent("download");
    await c.getByRole("button", { name: `Download the result of ${name}` }).click();
    const d = await download;
    assert.equal(d.suggestedFilename(), want);
    assert.deepEqual(readFileSync(await d.path()), nativeOf(mode, Buffer.from("Hi\r\n")), name);
  }
  await context.close();
});
