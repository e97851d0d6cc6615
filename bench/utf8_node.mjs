// The modes from UTF-8 in the JavaScript module under Node.js, beside the
// same kernel's translate (ami2mac, a translation and nothing else), on the
// prose of tests/cli/guess/ in each set: MB/s of input through a Stream,
// output dropped, 16 MiB a call, each kernel, medians of rounds taken in
// turn, and the slow side's 90th percentile of the rounds' ratios.
//
//     node bench/utf8_node.mjs build-web tests/cli/guess [rounds]
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [dir = "build-web", prose = "tests/cli/guess", rounds = "15"] = process.argv.slice(2);
const p = await import(pathToFileURL(resolve(dir, "pembrix.mjs")).href);
await p.init(readFileSync(resolve(dir, "pembrix.wasm")));

const MiB = 1 << 20;
const text = Buffer.concat(readdirSync(prose).sort().map((f) => readFileSync(join(prose, f))));
const repeated = (bytes, size) => {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i += bytes.length) out.set(bytes.subarray(0, Math.min(bytes.length, size - i)), i);
  return out;
};
const utf = repeated(text, 16 * MiB);
const rate = (mode, bytes) => {
  const s = new p.Stream(mode, 1 << 22);
  const t = performance.now();
  s.write(bytes, () => {});
  const ms = performance.now() - t;
  s.free();
  return bytes.length / 1e3 / ms;
};
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

console.log(`Node.js ${process.version}, MB/s of input, medians of ${rounds} rounds, 16 MiB a call`);
console.log("kernel   set  translate  utf2X  utf2X/translate    p90");
for (const k of p.kernels) {
  p.useKernel(k);
  for (const set of ["dos", "ami", "mac"]) {
    const own = repeated(p.convert(`utf2${set}`, text), 16 * MiB);
    const tr = [], from = [];
    for (let r = 0; r < Number(rounds); ++r) {
      tr.push(rate("ami2mac", own));
      from.push(rate(`utf2${set}`, utf));
    }
    const a = median(tr), b = median(from);
    // Of the rounds' ratios, the slow side's 90th percentile.
    const ratios = from.map((f, r) => f / tr[r]).sort((x, y) => x - y);
    const p90 = ratios[Math.floor(ratios.length / 10)];
    console.log(`${k.padEnd(8)} ${set}  ${a.toFixed(0).padStart(9)}  ${b.toFixed(0).padStart(5)}  ${(b / a).toFixed(3).padStart(15)}  ${p90.toFixed(3)}`);
  }
}
p.useKernel(null);
