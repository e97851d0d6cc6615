// Builds pembrix.mjs and pembrix.html in the build folder from the module
// (pembrix.wasm) and the sources next to this file:
//   node assemble.mjs PEMBRIX.WASM OUTPUT_FOLDER
// The page is one file with everything inlined, so that it works from disk
// and fetches nothing. The three character sets' tables for its previews
// are iconv's, taken here.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmPath, out] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const source = (name) => readFileSync(join(here, name), "utf8");
const wasm = readFileSync(wasmPath).toString("base64");

// The Unicode code point of each byte 0 to 255 in each set.
function charset(name) {
  const all = Buffer.from(Array.from({ length: 256 }, (_, b) => b));
  const utf32 = execFileSync("iconv", ["-f", name, "-t", "UTF-32LE"], { input: all });
  if (utf32.length !== 1024) throw new Error(`iconv ${name}: not one character per byte`);
  return Array.from({ length: 256 }, (_, b) => utf32.readUInt32LE(4 * b));
}
const charsets = {
  DOS: charset("CP437"),
  AMIGA: charset("ISO-8859-1"),
  MACINTOSH: charset("MACINTOSH"),
};

const core = `const pembrixWasm = "${wasm}";\n${source("core.js")}`;
const load = "pembrixLoad(Uint8Array.from(atob(pembrixWasm), (ch) => ch.charCodeAt(0)))";

writeFileSync(
  join(out, "pembrix.mjs"),
  `// pembrix converts text between DOS (code page 437, CR LF), AMIGA
// (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR), here in WebAssembly.
//   import { convert, guess, Stream } from "./pembrix.mjs";
${core}
const pembrix = await ${load};
export const { convert, guess, Stream, MemoryError, FreedError, SinkError, modes, kernels, version, kernel,
               useKernel, table } = pembrix;
export default pembrix;
`,
);

const script = (id, type, text) => {
  if (/<\/script/i.test(text)) throw new Error(`${id}: a </script> inside`);
  return `<script id="${id}" type="${type}">\n${text}\n</script>`;
};
const page = source("page.html")
  .replace("/*STYLE*/", () => source("page.css"))
  .replace(
    "<!--SCRIPTS-->",
    () =>
      [
        script("pembrix-core", "text/javascript", core),
        script("pembrix-worker", "text/plain", source("worker.js")),
        script(
          "pembrix-page",
          "text/javascript",
          `const charsets = ${JSON.stringify(charsets)};\nconst pembrixReady = ${load};\n${source("page.js")}`,
        ),
      ].join("\n"),
  );
writeFileSync(join(out, "pembrix.html"), page);
