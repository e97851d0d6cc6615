// The page to WCAG 2.2 AA: axe-core (from the npm registry, pinned by
// web/package-lock.json) in light and dark with one file and with ten; the
// edges of controls against the page; what enters the live regions; names
// that start with the visible words; where focus goes; tab stops.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { card, choose, convertAndDownload, env, large, launch, letters, open } from "./browser.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const examples = env("PEMBRIX_EXAMPLES");
const dos = join(examples, "dos.txt");
let browser, ten;

before(async () => {
  ten = letters(dos);
  browser = await launch();
});
after(() => browser && browser.close());

// The page with one file converted, its preview open, or with ten.
async function filled(colorScheme, count, viewport = { width: 1280, height: 900 }) {
  const opened = await open(browser, { colorScheme, viewport });
  const { page } = opened;
  if (count === 1) {
    await choose(page, [dos]);
    await convertAndDownload(page, "dos.txt");
    await card(page, "dos.txt").getByRole("button", { name: "Show all of the result of dos.txt" }).click();
    await card(page, "dos.txt").locator(".full-status", { hasText: /^All/ }).waitFor();
  } else {
    await choose(page, ten);
    await card(page, "letter-10.txt").locator(".guess .kind").waitFor();
    await card(page, "letter-02.txt").getByRole("button", { name: "Convert letter-02.txt" }).click();
    await card(page, "letter-02.txt").locator(".result:not([hidden])").waitFor();
  }
  return opened;
}

for (const colorScheme of ["light", "dark"])
  for (const count of [1, 10])
    test(`axe-core finds no violation, ${colorScheme}, ${count === 1 ? "one file" : "ten files"}`, async () => {
      const { context, page } = await filled(colorScheme, count);
      await page.addScriptTag({ content: axeSource });
      const { violations } = await page.evaluate(() =>
        window.axe.run(document, { resultTypes: ["violations"] }));
      const said = violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      assert.deepEqual(said, []);
      await context.close();
    });

// WCAG's contrast of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test("the edges of controls and of the drop box stand out 3:1 from the page, light and dark", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { context, page } = await filled(colorScheme, 1);
    const edges = await page.evaluate(() => {
      const page = getComputedStyle(document.body).backgroundColor;
      return [...document.querySelectorAll("button, select, input[type=text], #drop")]
        .filter((e) => e.offsetParent)
        .map((e) => ({ what: e.id || e.className || e.tagName, edge: getComputedStyle(e).borderTopColor,
                       width: getComputedStyle(e).borderTopWidth, page }));
    });
    assert.ok(edges.length >= 10);
    for (const { what, edge, width, page } of edges) {
      assert.notEqual(width, "0px", what);
      const ratio = contrast(edge, page);
      assert.ok(ratio >= 3, `${colorScheme} ${what}: ${edge} on ${page} is ${ratio.toFixed(2)}:1`);
    }
    await context.close();
  }
});

// Counts the changes in live regions, and the characters they bring.
const watchLive = () => {
  window.live = { changes: 0, chars: 0, said: [] };
  const region = (n) => {
    for (let e = n.nodeType === 1 ? n : n.parentElement; e; e = e.parentElement) {
      const live = e.getAttribute("aria-live");
      if (live && live !== "off") return e;
      if (["status", "alert", "log", "marquee", "timer"].includes(e.getAttribute("role"))) return e;
      if (e.tagName === "OUTPUT") return e;
    }
    return null;
  };
  new MutationObserver((records) => {
    const touched = new Set();
    for (const r of records) {
      const e = region(r.target);
      if (e) touched.add(e);
    }
    for (const e of touched) {
      ++window.live.changes;
      window.live.chars += e.textContent.length;
      window.live.said.push(e.textContent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

test("live regions hear what matters: added, started, done, at most every few seconds between", async () => {
  // Long enough to take a second or more, and its result (in UTF-8, 1.2
  // times as long) well within what a headless Chromium keeps in a Blob:
  // about 600 MB on some runs here, where the page rightly says it could
  // not keep the result.
  const big = large("live-256M.txt", 256 << 20);
  const { context, page } = await open(browser, { init: watchLive });
  const live = () => page.evaluate(() => window.live);
  await choose(page, [dos]);
  await card(page, "dos.txt").locator(".guess .kind").waitFor();
  await page.waitForTimeout(100);
  const added = await live();
  assert.ok(added.changes <= 1 && added.chars < 80, JSON.stringify(added));
  await page.getByLabel("Show line ends: ← for CR, ↓ for LF").check();
  await page.waitForTimeout(100);
  assert.deepEqual(await live(), added, "the marks are not announced");
  await choose(page, [big]);
  const c = card(page, "live-256M.txt");
  await c.locator(".guess .kind").waitFor();
  const before = await live();
  const t = Date.now();
  await c.getByRole("button", { name: "Convert live-256M.txt" }).click();
  await c.locator(".result:not([hidden])").waitFor({ timeout: 300000 });
  await page.waitForTimeout(100);
  const seconds = (Date.now() - t) / 1000;
  const run = await live();
  const changes = run.changes - before.changes;
  assert.ok(changes >= 2 && changes <= 2 + seconds / 4,
            `${changes} changes in ${seconds.toFixed(1)} s: ${JSON.stringify(run.said.slice(before.said.length))}`);
  assert.match(run.said.at(-1), /live-256M\.txt converted/);
  await context.close();
});

test("every spoken name starts with the visible words", async () => {
  const { context, page } = await filled("light", 1);
  const names = await page.evaluate(() =>
    [...document.querySelectorAll("section.file [aria-label]")]
      .filter((e) => e.matches("button, select, input"))
      .map((e) => {
        const label = e.closest("label");
        const visible = e.tagName === "BUTTON" ? e.textContent : label.querySelector(".word").textContent;
        return { visible: visible.trim(), name: e.getAttribute("aria-label") };
      }));
  assert.ok(names.length >= 9);
  for (const { visible, name } of names) assert.ok(name.startsWith(visible), `${name} / ${visible}`);
  await context.close();
});

test("focus: Convert leads to Cancel and then to Download; previews are tab stops only when they scroll", async () => {
  const { context, page } = await open(browser);
  const short = large("short.txt", 64);
  await choose(page, [short, ...ten.slice(0, 3)]);
  await card(page, "letter-03.txt").locator(".guess .kind").waitFor();
  assert.equal(await page.getByRole("button", { name: "Choose files…" }).count(), 1);
  assert.equal(await page.getByText("Choose files…").count(), 1);
  const c = card(page, "short.txt");
  await c.getByRole("button", { name: "Convert short.txt" }).focus();
  await page.keyboard.press("Enter");
  await c.locator(".result:not([hidden])").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
               "Download the result of short.txt");
  const stops = await page.evaluate(() =>
    [...document.querySelectorAll("pre")].filter((p) => p.offsetParent).map((p) => ({
      tab: p.tabIndex >= 0 && p.hasAttribute("tabindex"),
      scrolls: p.scrollHeight > p.clientHeight || p.scrollWidth > p.clientWidth,
    })));
  assert.ok(stops.length >= 2);
  for (const s of stops) assert.equal(s.tab, s.scrolls);
  assert.ok(stops.some((s) => !s.tab), "a short preview is no tab stop");
  await context.close();
});
