// The page and UTF-8: the modes to and from it through the page's own
// controls against the program's bytes, the text box, copying a result as
// text, and the page's guess held to pembrix-guess's on the same bytes.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { card, choose, convertAndDownload, env, launch, native, nativeOf, open, program, sample,
         shots } from "./browser.mjs";

const examples = env("PEMBRIX_EXAMPLES");
const dos = join(examples, "dos.txt");
const amiga = join(examples, "amiga.txt");
const guessProgram = join(dirname(program), "pembrix-guess");
const corpus = join(examples, "..", "tests", "cli", "guess");
let mac, browser;

before(async () => {
  mac = sample("mac.txt", native("dos2mac", dos));
  browser = await launch();
});
after(() => browser && browser.close());

const from = (c) => c.getByRole("combobox", { name: /^From / });
const to = (c) => c.getByRole("combobox", { name: /^To / });
const utf8Label = "UTF-8 (today's systems, LF)";
// The program's warnings: [how many, first offset] of what it names.
function warned(mode, bytes, what) {
  const r = spawnSync(program, [`/${mode}`], { input: bytes });
  const m = r.stderr.toString().match(new RegExp(`warning: (\\d+) [^\\n]*${what}[^\\n]*\\(first at byte (\\d+)\\)`));
  return m ? [Number(m[1]), Number(m[2])] : [0, null];
}
// Text with characters each set lacks, and some it has.
const today = "Grüße aus Zürich, “quoted” — 5 € and … őŁ ☺\nα≤β, São Paulo, œuvre\r\nthe end\n";

test("a file of each set is preselected to become UTF-8, and gives the program's bytes", async () => {
  const { context, page, errors } = await open(browser);
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const files = { "dos.txt": ["dos2utf", dos], "amiga.txt": ["ami2utf", amiga], "mac.txt": ["mac2utf", mac] };
  await choose(page, Object.values(files).map(([, p]) => p));
  for (const [name, [mode, path]] of Object.entries(files)) {
    const c = card(page, name);
    await c.locator(".guess .kind").waitFor();
    for (const list of [from(c), to(c)])
      assert.ok((await list.locator("option").allTextContents()).includes(utf8Label), name);
    assert.equal(await to(c).inputValue(), "UTF-8", `${name} preselected to UTF-8`);
    assert.match(await c.locator(".loss").textContent(), /^Nothing is lost: .* UTF-8\.$/);
    const got = await convertAndDownload(page, name);
    const want = native(mode, path);
    assert.deepEqual(got.bytes, want, mode);
    assert.equal(got.name, name.replace(/\.txt$/, ".utf8.txt"));
    // Copied as text: the UTF-8 decoded, box drawing and all.
    await c.getByRole("button", { name: `Copy as text the result of ${name}` }).click();
    await c.locator(".status", { hasText: /^Copied/ }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want.toString("utf8"), mode);
  }
  assert.match(await card(page, "dos.txt").locator(".out-preview").textContent(), /[┌─│]/);
  // "All to" offers UTF-8 too.
  assert.ok((await page.getByLabel("All to").locator("option").allTextContents()).includes(utf8Label));
  assert.deepEqual(errors, []);
  await context.close();
});

test("a UTF-8 file into each set, with the replaced characters counted as the program does", async () => {
  // Ill-formed bytes at the end, which the program warns of with status 1.
  const bytes = Buffer.concat([Buffer.from(today), Buffer.from([0xe2, 0x82, 0x41, 0x0a])]);
  const path = sample("today.txt", bytes);
  const { context, page } = await open(browser);
  await choose(page, [path]);
  const c = card(page, "today.txt");
  await c.locator(".guess .kind").waitFor();
  // Its broken bytes make it no UTF-8 for the guess: chosen by hand.
  await from(c).selectOption("UTF-8");
  for (const [set, mode, charset] of [["DOS", "utf2dos", "code page 437"], ["AMIGA", "utf2ami", "ISO 8859-1"],
                                      ["MACINTOSH", "utf2mac", "Mac OS Roman"]]) {
    await to(c).selectOption(set);
    const [replaced, first] = warned(mode, bytes, "replaced");
    assert.ok(replaced > 0, mode);
    // Before converting: how many, and each marked in the preview.
    assert.match(await c.locator(".loss").textContent(),
                 new RegExp(`^What changes: ${replaced} characters not in ${charset} are replaced .*; ` +
                            "1 place is not UTF-8 and becomes \\?\\.$"));
    assert.equal(await c.locator(".out-preview .lost").count(), replaced + 1, mode);
    const got = await convertAndDownload(page, "today.txt");
    // The program ends with status 1 for the ill-formed bytes, having
    // written the whole output.
    const r = spawnSync(program, [`/${mode}`], { input: bytes });
    assert.equal(r.status, 1);
    assert.deepEqual(got.bytes, r.stdout, mode);
    const [ill, firstIll] = warned(mode, bytes, "ill-formed");
    assert.equal(ill, 1);
    const status = await c.locator(".status").textContent();
    assert.ok(status.includes(`${replaced} characters not in ${charset} replaced (first at byte ${first})`), status);
    assert.ok(status.includes(`${ill} ill-formed UTF-8 sequence written as ? (first at byte ${firstIll})`), status);
  }
  await context.close();
});

test("text typed or pasted becomes a DOS, AMIGA or MACINTOSH file, replaced characters marked", async () => {
  const { context, page } = await open(browser);
  const box = page.getByLabel("Text", { exact: true });
  await box.fill(today);
  // What the page holds: a text box's line ends are LF.
  const typed = Buffer.from(await box.inputValue());
  assert.ok(!typed.includes(13));
  for (const [set, mode, suffix] of [["DOS", "utf2dos", "dos"], ["AMIGA", "utf2ami", "ami"],
                                     ["MACINTOSH", "utf2mac", "mac"]]) {
    await page.getByLabel("As", { exact: true }).selectOption(set);
    const [replaced] = warned(mode, typed, "replaced");
    assert.equal(await page.locator("#text-preview .lost").count(), replaced, mode);
    assert.match(await page.locator("#text-loss").textContent(), new RegExp(`^${replaced} characters not in `));
    const want = nativeOf(mode, typed);
    // The preview shows the file's characters, line ends as lines.
    const shown = await page.locator("#text-preview").textContent();
    const charset = { DOS: "cp437", AMIGA: "latin1", MACINTOSH: "macintosh" }[set];
    const read = execFileSync("iconv", ["-f", charset, "-t", "utf-8"], { input: want }).toString()
      .replace(/\r\n?/g, "\n");
    assert.equal(shown, read, mode);
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Download the text" }).click();
    const d = await download;
    assert.equal(d.suggestedFilename(), `text.${suffix}`);
    assert.deepEqual(readFileSync(await d.path()), want, mode);
  }
  // A name written stays, and Enter downloads it.
  await page.getByLabel("Save as", { exact: true }).fill("README.TXT");
  const download = page.waitForEvent("download");
  await page.getByLabel("Save as", { exact: true }).press("Enter");
  assert.equal((await download).suggestedFilename(), "README.TXT");
  await context.close();
});

// The guess's samples: the corpus's prose in each set with each platform's
// line ends (its own, and the others', where only the bytes tell), and
// confusers: text in other sets, Windows-1252, 0xFF padding, a program,
// UTF-8, ASCII, nothing.
function guessSamples() {
  const out = [];
  const iconv = (text, charset) => {
    const r = spawnSync("iconv", ["-c", "-f", "utf-8", "-t", charset], { input: text });
    return r.stdout;
  };
  const ends = { crlf: "\r\n", lf: "\n", cr: "\r" };
  for (const f of readdirSync(corpus).filter((n) => n.endsWith(".txt")).sort()) {
    const text = readFileSync(join(corpus, f), "utf8").slice(0, 1500);
    for (const [set, charset] of [["dos", "cp437"], ["ami", "latin1"], ["mac", "macintosh"]])
      for (const [end, eol] of Object.entries(ends))
        out.push([`${f.slice(0, 2)}-${set}-${end}.txt`, iconv(text.replace(/\n/g, eol), charset)]);
  }
  const russian = "Съешь же ещё этих мягких французских булок, да выпей чаю.\nВ чащах юга жил бы цитрус? Да, но фальшивый экземпляр!\n";
  const greek = "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.\nΤάχιστη αλώπηξ βαφής ψημένη γη, δρασκελίζει υπέρ νωθρού κυνός.\n";
  out.push(["koi8r.txt", iconv(russian, "koi8-r")], ["cp866.txt", iconv(russian, "cp866")],
           ["cp1251.txt", iconv(russian, "cp1251")], ["greek.txt", iconv(greek, "iso-8859-7")],
           ["pl-8859-2.txt", iconv(readFileSync(join(corpus, "pl.txt"), "utf8").slice(0, 1500), "iso-8859-2")],
           ["cp1252.txt", iconv("He said “hello” – and left… Le cœur et l’œuvre.\r\n".repeat(3), "windows-1252")],
           ["ff.bin", Buffer.alloc(10, 0xff)], ["elf.bin", Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0, 13, 10])],
           ["utf8.txt", Buffer.from(today)], ["ascii.txt", Buffer.from("plain text\r\n")],
           ["groesse.txt", iconv("Größe ändern", "cp437")], ["empty.txt", Buffer.alloc(0)]);
  return out.map(([name, bytes]) => ({ name, bytes, path: sample(`guess-${name}`, bytes) }));
}

test("the page's guess and window.pembrix.guess are the program's, on each sample", async () => {
  const samples = guessSamples();
  const verdicts = spawnSync(guessProgram, samples.map((s) => s.path)).stdout.toString().trim().split("\n")
    .map((line) => line.match(/: (\S+)( |$)/)[1]);
  assert.equal(verdicts.length, samples.length);
  // The samples reach every verdict that matters here.
  for (const kind of ["DOS", "AMIGA", "MACINTOSH", "UTF-8", "ASCII", "BINARY", "UNKNOWN"])
    assert.ok(verdicts.includes(kind), kind);
  const { context, page } = await open(browser);
  const module = await page.evaluate((all) => all.map((b) => window.pembrix.guess(new Uint8Array(b)).kind),
                                     samples.map((s) => [...s.bytes]));
  assert.deepEqual(Object.fromEntries(samples.map((s, i) => [s.name, module[i]])),
                   Object.fromEntries(samples.map((s, i) => [s.name, verdicts[i]])));
  await choose(page, samples.map((s) => s.path));
  await card(page, "guess-empty.txt").locator(".guess .kind").waitFor();
  for (const [i, s] of samples.entries()) {
    const c = card(page, `guess-${s.name}`);
    await c.locator(".guess .kind").waitFor();
    assert.equal(await c.locator(".guess .kind").textContent(), verdicts[i], s.name);
  }
  // Text in another set is said so, and no conversion is offered: not on
  // its card, not by Convert all.
  for (const name of ["koi8r.txt", "cp866.txt", "cp1251.txt", "greek.txt"]) {
    const c = card(page, `guess-${name}`);
    assert.equal(await c.locator(".guess .kind").textContent(), "UNKNOWN", name);
    assert.match(await c.locator(".warning").textContent(),
                 /^This text is in another character set: it reads as .*, so pembrix offers no conversion for it\.$/);
    assert.ok(await c.getByRole("button", { name: `Convert guess-${name}` }).isHidden(), name);
    assert.ok(await to(c).isHidden(), name);
  }
  assert.match(await card(page, "guess-koi8r.txt").locator(".warning").textContent(), /KOI8-R, for Russian/);
  assert.match(await card(page, "guess-greek.txt").locator(".warning").textContent(), /ISO 8859-7, for Greek/);
  await card(page, "guess-koi8r.txt").screenshot({ path: join(shots, "page-other-set-light.png") });
  await context.close();
});

test("screenshots of the text box and a conversion into UTF-8, light and dark", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { context, page } = await open(browser, { colorScheme, viewport: { width: 1280, height: 900 } });
    await choose(page, [dos]);
    await convertAndDownload(page, "dos.txt");
    await page.getByLabel("Text", { exact: true }).fill(today);
    await page.screenshot({ path: join(shots, `page-utf8-${colorScheme}-1280.png`), fullPage: true });
    await context.close();
  }
});
