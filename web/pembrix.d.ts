// pembrix converts text between DOS (code page 437, CR LF), AMIGA
// (ISO 8859-1, LF) and MACINTOSH (Mac OS Roman, CR), in WebAssembly.
// Every call but init() needs init() to have settled first.

/** The six modes, by name; their numbers 0 to 5 are their places in `modes`. */
export type ModeName = "dos2ami" | "ami2dos" | "dos2mac" | "mac2dos" | "ami2mac" | "mac2ami";
/** A mode's name, in either case, or its number (a whole number 0 to 5). */
export type Mode = ModeName | Uppercase<ModeName> | (string & {}) | number;
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

export type Kind = "DOS" | "AMIGA" | "MACINTOSH" | "UTF-8" | "ASCII" | "BINARY" | "UNKNOWN";
export type SetName = "DOS" | "AMIGA" | "MACINTOSH";

/** The counts behind a guess. */
export interface Evidence {
  bytes: number;
  /** CR LF pairs */
  crlf: number;
  /** CRs without an LF after them */
  loneCr: number;
  /** LFs without a CR before them */
  loneLf: number;
  nul: number;
  /** 0x01-0x1F but TAB, LF, FF, CR, SUB and ESC; and DEL */
  control: number;
  /** bytes above 0x7F */
  high: number;
  /** whole UTF-8 sequences of 2 to 4 bytes */
  utf8: number;
  /** places where UTF-8 breaks */
  utf8Invalid: number;
  /** bytes above 0x7F that are a Latin letter in each set */
  letters: Record<SetName, number>;
  /** bytes above 0x7F that are a common sign in each set */
  signs: Record<SetName, number>;
  /** the points each set scores */
  points: Record<SetName, number>;
  /** CP437's box drawing and blocks */
  box: number;
  /** the kind the line ends point to, or UNKNOWN */
  lineEnds: Kind;
  /** the kind the bytes above 0x7F point to, or UNKNOWN */
  highBytes: Kind;
  /** both point to a platform, not the same one */
  disagree: boolean;
}

export interface Guess {
  kind: Kind;
  evidence: Evidence;
}

/**
 * Instantiates the module: from its bytes or a compiled module (as a worker
 * is given it), or by default from the copy inlined in this file. The first
 * call decides; later ones wait for it.
 */
export function init(source?: BufferSource | WebAssembly.Module): Promise<void>;
/** The compiled module, to hand to init() in a worker. */
export function wasmModule(): WebAssembly.Module;

/** The whole of bytes converted, as one piece of a fresh stream. */
export function convert(mode: Mode, bytes: Bytes): Uint8Array;
/** The convention of a sample, with the evidence. */
export function guess(bytes: Bytes): Guess;

/** A conversion in pieces: a CR ending one piece and an LF starting the next make one line end. */
export class Stream {
  /** room: the size of each of its two buffers in the module's memory, at least 16. */
  constructor(mode: Mode, room?: number);
  readonly mode: ModeName;
  /** True once free() has been called. */
  readonly freed: boolean;
  /**
   * Hands each part of the output to sink, as a view into the module's
   * memory that holds until the next call; returns the bytes written. A sink
   * that throws ends the call with a SinkError. The sink may not call this
   * stream.
   */
  write(bytes: Bytes, sink: (part: Uint8Array) => void): number;
  /** The output of the next piece, as a new array. */
  convert(bytes: Bytes): Uint8Array;
  /** Gives the stream's memory back now; any later call but free() throws a FreedError. */
  free(): void;
}

/** The module's memory cannot hold what a call needs. */
export class MemoryError extends RangeError {
  constructor(bytes: number);
}
/** A call on a stream after its free(). */
export class FreedError extends Error {
  constructor();
}
/** A stream's sink threw. */
export class SinkError extends Error {
  constructor(cause: unknown, taken: number, written: number);
  /** What the sink threw. */
  readonly cause: unknown;
  /** Bytes of the input converted, the part the sink threw on included: write the input from here on to resume. */
  readonly taken: number;
  /** Output bytes given to the sink, the part it threw on included. */
  readonly written: number;
}

/** The modes' names, by number. */
export const modes: readonly ModeName[];
/** The kernels built into the module. */
export const kernels: readonly string[];
/** The library's version, as its banner says it; null until init() has settled. */
export const version: string | null;
/** The size of the module's memory now, in bytes. */
export function memoryBytes(): number;
/** The kernel conversions use now. */
export function kernel(): string;
/** For tests and measurements: later conversions use that kernel; null or none, the fastest. */
export function useKernel(name?: string | null): void;
/** The 256 bytes that the bytes 0 to 255 become in a mode. */
export function table(mode: Mode): Uint8Array;
