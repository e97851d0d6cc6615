#!/usr/bin/env python3
"""Whole runs of the modes to and from UTF-8 against the I/O floor and iconv.

Builds a corpus of --size MiB from the prose of tests/cli/guess/: the UTF-8
text with LF, and each set's text in its own line ends, made from it by
pembrix's utf2X (untimed). Then runs, once per round and in turn (every
other round in the opposite order), each command converting the corpus
into a new file in the same folder (the previous output removed first,
untimed): `dd bs=128K` copying it, pembrix, and iconv with the line ends
done by a second tool in a pipe, as a user would without pembrix (tr for
CR, sed for CR LF). Prints per mode the medians of the seconds, and the
median and 90th percentile of the per-round ratios pembrix / dd and
iconv pipe / pembrix.
"""
import argparse
import os
import platform
import statistics
import subprocess
import time

MIB = 1 << 20
ICONV = {"dos": "CP437", "ami": "LATIN1", "mac": "MACINTOSH"}
# The line ends of a pipe from UTF-8 and into it, by a second tool.
TO_EOL = {"dos": " | sed 's/$/\\r/'", "ami": "", "mac": " | tr '\\n' '\\r'"}
FROM_EOL = {"dos": " | tr -d '\\r'", "ami": "", "mac": " | tr '\\r' '\\n'"}


def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def ratios(a, b):
    r = sorted(x / y for x, y in zip(a, b))
    p90 = statistics.quantiles(r, n=10, method="inclusive")[-1]
    return statistics.median(r), p90


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pembrix", default="build/pembrix")
    ap.add_argument("--prose", default="tests/cli/guess")
    ap.add_argument("--dir", default="build/bench-data")
    ap.add_argument("--size", type=int, default=64, help="MiB")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--kernel-name", help="a program that prints the kernel")
    ap.add_argument("--baseline", help="another pembrix, timed in the same "
                    "rounds (an older build, say)")
    ap.add_argument("--modes", help="only these modes, comma-separated")
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    prose = b"".join(open(os.path.join(args.prose, f), "rb").read()
                     for f in sorted(os.listdir(args.prose)))
    utf = os.path.join(args.dir, "utf8.txt")
    text = (prose * (args.size * MIB // len(prose) + 1))[:args.size * MIB]
    with open(utf, "wb") as f:  # whole lines, so no character is cut
        f.write(text[:text.rindex(b"\n") + 1])
    corpus = {"utf": utf}
    for s in ICONV:
        corpus[s] = os.path.join(args.dir, "utf8-as-%s.txt" % s)
        run("%s /utf2%s %s %s" % (args.pembrix, s, utf, corpus[s]))
    kernel = "?"
    if args.kernel_name:
        kernel = subprocess.run([args.kernel_name], capture_output=True,
                                text=True).stdout.strip()
    print("Whole runs, %d MiB of the prose of %s into a new file, %d rounds "
          "interleaved; kernel %s; %s" % (args.size, args.prose, args.rounds,
                                          kernel, platform.processor()
                                          or platform.machine()))
    print("%-8s %8s %8s %8s %8s %8s %9s %9s" % (
        "mode", "dd s", "pembrix", "iconv", "p/dd", "p90", "iconv/p", "p90")
        + ("  baseline/dd      p90" if args.baseline else ""))
    out = os.path.join(args.dir, "utf8-out")
    for s in ICONV:
        for mode, src, pipe in (
                ("%s2utf" % s, corpus[s], "iconv -f %s -t UTF-8 %s%s > %s" % (
                    ICONV[s], corpus[s], FROM_EOL[s], out)),
                ("utf2%s" % s, utf, "iconv -c -f UTF-8 -t %s//TRANSLIT %s%s"
                 " > %s" % (ICONV[s], utf, TO_EOL[s], out))):
            if args.modes and mode not in args.modes.split(","):
                continue
            commands = {
                "dd": "dd if=%s of=%s bs=128K status=none" % (src, out),
                "pembrix": "%s /%s %s %s" % (args.pembrix, mode, src, out),
                "iconv": pipe,
            }
            if args.baseline:
                commands["baseline"] = "%s /%s %s %s" % (args.baseline, mode,
                                                         src, out)
            times = {name: [] for name in commands}
            order = list(commands.items())
            for r in range(args.rounds):
                for name, cmd in order if r % 2 == 0 else reversed(order):
                    if os.path.exists(out):
                        os.remove(out)
                    times[name].append(run(cmd))
            med = {n: statistics.median(t) for n, t in times.items()}
            pd = ratios(times["pembrix"], times["dd"])
            ip = ratios(times["iconv"], times["pembrix"])
            line = "%-8s %8.3f %8.3f %8.3f %8.2f %8.2f %9.1f %9.1f" % (
                mode, med["dd"], med["pembrix"], med["iconv"], pd[0], pd[1],
                ip[0], ip[1])
            if args.baseline:
                line += " %12.2f %8.2f" % ratios(times["baseline"],
                                                 times["dd"])
            print(line)
    os.remove(out)


if __name__ == "__main__":
    main()
