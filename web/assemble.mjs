// Builds the package and the page in the build folder from the module
// (pembrix.wasm) and the sources next to this file:
//   node assemble.mjs PEMBRIX.WASM OUTPUT_FOLDER
// The package: package.json with the header's version, pembrix.mjs (the ES
// module, its WebAssembly inlined as init()'s default), pembrix.d.ts and
// pembrix.wasm; `npm pack` in the folder makes its tarball. The page,
// pembrix.html, is one file with everything inlined, so that it works from
// disk and fetches nothing; the three character sets' tables for its
// previews are iconv's, taken here. esbuild resolves the imports of the
// sources, and of fflate from the npm registry, at build time.
import { execFileSync } from "node:child_process";
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

let esbuild;
try {
  esbuild = await import("esbuild");
} catch {
  throw new Error("esbuild is missing: run `npm ci --prefix web` first");
}

const [wasmPath, out] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const source = (name) => readFileSync(join(here, name), "utf8");
const wasm = readFileSync(wasmPath);

// The header's version, "1.01", as npm's MAJOR.MINOR.PATCH, "1.1.0".
const header = readFileSync(join(here, "..", "include", "pembrix", "pembrix.h"), "utf8");
const [, major, minor] = header.match(/^#define PEMBRIX_VERSION_STRING "(\d+)\.(\d+)"$/m);
const version = `${Number(major)}.${Number(minor)}.0`;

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

// What only the build knows, as modules: pembrix:wasm, the module in
// base64; pembrix:charsets, the tables above.
const generated = {
  "pembrix:wasm": wasm.toString("base64"),
  "pembrix:charsets": charsets,
};
const pembrixModules = {
  name: "pembrix",
  setup(build) {
    build.onResolve({ filter: /^pembrix:/ }, (a) => ({ path: a.path, namespace: "pembrix" }));
    build.onLoad({ filter: /.*/, namespace: "pembrix" }, (a) => {
      if (!(a.path in generated)) throw new Error(`no module ${a.path}`);
      return { contents: JSON.stringify(generated[a.path]), loader: "json" };
    });
  },
};
async function bundle(entry, format) {
  const r = await esbuild.build({
    entryPoints: [join(here, entry)],
    bundle: true,
    write: false,
    format,
    target: "es2022",
    charset: "utf8",
    plugins: [pembrixModules],
    logLevel: "warning",
    absWorkingDir: here,
  });
  return r.outputFiles[0].text;
}

// The package.
const manifest = JSON.parse(source("package.json"));
delete manifest.devDependencies;
delete manifest.private;
writeFileSync(join(out, "package.json"),
              JSON.stringify({ name: manifest.name, version, ...manifest }, null, 2) + "\n");
writeFileSync(join(out, "pembrix.mjs"), await bundle("pembrix.js", "esm"));
copyFileSync(join(here, "pembrix.d.ts"), join(out, "pembrix.d.ts"));
copyFileSync(wasmPath, join(out, "pembrix.wasm"));
copyFileSync(join(here, "..", "LICENSE"), join(out, "LICENSE"));

// The page.
const script = (id, type, text) => {
  if (/<\/script/i.test(text)) throw new Error(`${id}: a </script> inside`);
  return `<script id="${id}" type="${type}">\n${text}\n</script>`;
};
const scripts = [
  script("pembrix-worker", "text/plain", await bundle("worker.js", "iife")),
  script("pembrix-page", "text/javascript", await bundle("page.js", "iife")),
].join("\n");
const page = source("page.html")
  .replace("/*STYLE*/", () => source("page.css"))
  .replace("<!--SCRIPTS-->", () => scripts);
writeFileSync(join(out, "pembrix.html"), page);
