// pembrix converts text between DOS (code page 437, CR LF), AMIGA
// (ISO 8859-1, LF), MACINTOSH (Mac OS Roman, CR) and UTF-8 with LF, in
// WebAssembly.
// Every call but init() needs init() to have settled first.

/** The six modes between the three sets, each with a byte table. */
export type ByteModeName = "dos2ami" | "ami2dos" | "dos2mac" | "mac2dos" | "ami2mac" | "mac2ami";
/** The twelve modes, by name; their numbers 0 to 11 are their places in `modes`. */
export type ModeName = ByteModeName | "dos2utf" | "ami2utf" | "mac2utf" | "utf2dos" | "utf2ami" | "utf2mac";
/** A mode's name, in either case, or its number (a whole number 0 to 11). */
export type Mode = ModeName | Uppercase<ModeName> | (string & {}) | number;
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

export type Kind = "DOS" | "AMIGA" | "MACINTOSH" | "UTF-8" | "ASCII" | "BINARY" | "UNKNOWN";
export type SetName = "DOS" | "AMIGA" | "MACINTOSH";
/** The sets the guess reads text in, as iconv names them. */
export type GuessSet = "CP437" | "ISO-8859-1" | "MACINTOSH" | "WINDOWS-1252" | "ISO-8859-2" | "KOI8-R" |
  "CP866" | "CP1251" | "ISO-8859-7";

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
  /** bytes above 0x7F repeating the two bytes before them */
  runs: number;
  /** bytes above 0x7F read as text: the first 4096 not in runs */
  scored: number;
  /** how unnatural each set's reading is, in quarter bits, in the language that fits it best */
  cost: Record<GuessSet, number>;
  /** the set whose reading is most natural; null while scored is 0 */
  set: GuessSet | null;
  /** the language of that reading, such as "de"; null while scored is 0 */
  language: string | null;
  /** set is none of the three; WINDOWS-1252 is guessed AMIGA, but ami2dos would double its CR LF line ends */
  otherSet: boolean;
}

/** What a stream met so far, as the library counts it (pembrix_counts). */
export interface Counts {
  /** input bytes converted */
  bytes: number;
  /** characters the target set lacks, written as a look-alike or ? */
  replaced: number;
  /** the input offset where the first of them starts; null while replaced is 0 */
  firstReplaced: number | null;
  /** ill-formed sequences of UTF-8 (each maximal subpart), each written as one ? */
  illFormed: number;
  /** the input offset where the first starts; null while illFormed is 0 */
  firstIllFormed: number | null;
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

/**
 * A conversion in pieces: a CR ending one piece and an LF starting the next
 * make one line end, and in the modes from UTF-8 a character cut between
 * pieces is one character; finish() ends it.
 */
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
  /**
   * Ends the input: what a mode from UTF-8 holds back (a sequence cut short,
   * as ?; in utf2ami a CR) is returned, or handed to sink and its length
   * returned. The stream then starts afresh; its counts are kept.
   */
  finish(): Uint8Array;
  finish(sink: (part: Uint8Array) => void): number;
  /** What the stream met so far: the replaced characters and the ill-formed UTF-8. */
  readonly counts: Counts;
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
/** The 256 bytes that the bytes 0 to 255 become in a mode; null for the modes to and from UTF-8. */
export function table(mode: ByteModeName | Uppercase<ByteModeName> | 0 | 1 | 2 | 3 | 4 | 5): Uint8Array;
export function table(mode: Mode): Uint8Array | null;
