// The package's entry: the module with its WebAssembly inlined, which
// init() takes unless it is given other bytes or a compiled module.
import { init as initWith } from "./core.js";
import inlined from "pembrix:wasm"; // base64, put in by assemble.mjs

export * from "./core.js";

export function init(source) {
  return initWith(source ?? Uint8Array.from(atob(inlined), (ch) => ch.charCodeAt(0)));
}
