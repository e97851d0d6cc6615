#!/usr/bin/env python3
"""Whole-process timings of pembrix against the I/O floor and its peers.

Generates its corpora deterministically, then runs every command once per
round, in turn (every other round in the opposite order), each converting a
file into a new file in the same folder (the previous output is removed
first, untimed). Prints, per mode, the median
seconds and the median and 90th percentile of the per-round ratios to
`dd bs=128K` copying the same file (the I/O floor: page-aligned, block-sized I/O), with `dd bs=16000`
and `cp` beside it; the speedup over recode and dos2unix; and pembrix's peak
resident memory for a small and a large input. Missing peers are installed
with apt-get when run as root, and skipped otherwise.

With --kernels, the test builds of the program that convert with one kernel
alone (tests/on-KERNEL/pembrix in the build) are timed in the same rounds,
each kernel this CPU runs as a column of its own, so that a machine with
AVX-512 also gives the AVX2 and SSE figures.
"""
import platform
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
MODES = {  # mode: (source corpus, recode request, dos2unix command)
    "dos2ami": ("dos", "ibmpc..latin1", ["dos2unix", "-q", "-iso", "-n"]),
    "ami2dos": ("ami", "latin1..ibmpc", ["unix2dos", "-q", "-iso", "-n"]),
    "dos2mac": ("dos", "ibmpc..mac", None),
    "mac2dos": ("mac", "mac..ibmpc", None),
    "ami2mac": ("ami", "latin1..mac", None),
    "mac2ami": ("mac", "mac..latin1", None),
}
PLATFORMS = {"dos": ("cp437", b"\r\n"), "ami": ("latin-1", b"\n"),
             "mac": ("mac_roman", b"\r")}
WORDS = ("the of and to in is was for on that with as by at from it be this "
         "which are or an not have had but were his they all one there "
         "been has more if will would their other so what about into "
         "text file line letter page print disk copy").split()
ACCENTED = "café naïve résumé Müller größe señor déjà façade crème über".split()


def text_corpus(platform, size, seed=1):
    """Lines of 20 to 110 characters, a few percent of them above 0x7F."""
    codec, eol = PLATFORMS[platform]
    rng = random.Random(seed)
    vocab = [w.encode(codec) for w in WORDS]
    accented = [w.encode(codec) for w in ACCENTED]
    lines, total = [], 0
    while total < size:
        want, line = rng.randint(20, 110), bytearray()
        while len(line) < want:
            word = rng.choice(accented if rng.random() < 0.12 else vocab)
            line += word + b" "
        line = bytes(line[:want]) + eol
        lines.append(line)
        total += len(line)
    return b"".join(lines)[:size]


def dense_corpus(size, seed=2):
    three = bytes(b"\r\na"[i % 3] for i in range(256))
    return random.Random(seed).randbytes(size).translate(three)


def random_corpus(size, seed=3):
    return random.Random(seed).randbytes(size)


def run(cmd):
    """Wall seconds of one process."""
    start = time.perf_counter()
    if subprocess.run(cmd, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return time.perf_counter() - start


def peak_kib(pembrix, mode, files):
    """Peak resident KiB of pembrix converting the files through a pipe."""
    cat = subprocess.Popen(["cat", *files], stdout=subprocess.PIPE)
    done = subprocess.run(["/usr/bin/time", "-f", "%M", pembrix, f"/{mode}"],
                          stdin=cat.stdout, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    cat.stdout.close()
    cat.wait()
    return int(done.stderr.strip().splitlines()[-1])


def ensure_peers():
    missing = [tool for tool in ("recode", "dos2unix") if not shutil.which(tool)]
    if missing and os.geteuid() == 0:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
        subprocess.run(["apt-get", "install", "-y", "-qq", *missing],
                       check=True, env=env)


def time_commands(commands, rounds, out):
    """Interleaved rounds, every command once a round: seconds per name.
    Every other round runs them in the opposite order, so that no command
    always runs after the same one: on this machine that alone moved a ratio
    by a tenth and more."""
    times = {name: [] for name in commands}
    for r in range(rounds):
        order = list(commands.items())
        for name, cmd in order if r % 2 == 0 else reversed(order):
            if os.path.exists(out):
                os.remove(out)
            times[name].append(run(cmd))
    return times


def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def p90_ratio(a, b):
    """The 90th percentile of the per-round ratios: the slow tail."""
    ratios = [x / y for x, y in zip(a, b)]
    if len(ratios) < 2:
        return ratios[0]
    return statistics.quantiles(ratios, n=10, method="inclusive")[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pembrix", default="build/pembrix")
    ap.add_argument("--dir", default="build/bench-data",
                    help="folder for the corpora and outputs")
    ap.add_argument("--size", type=int, default=64, help="MiB per corpus")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--big", type=int, default=4096,
                    help="MiB streamed for the large memory figure")
    ap.add_argument("--kernel-name",
                    help="program that prints the kernel pembrix picks here")
    ap.add_argument("--small-files", type=int, default=2000,
                    help="files of 2 to 10 KB for the start-up figure")
    ap.add_argument("--against",
                    help="another pembrix build, timed in the same rounds "
                    "(before and after a change)")
    ap.add_argument("--kernels", nargs="*", metavar="KERNEL",
                    help="also time the build's tests/on-KERNEL/pembrix "
                    "for these kernels (none named: every one this CPU "
                    "runs), in the same rounds")
    ap.add_argument("--quick", action="store_true",
                    help="the first table alone, pembrix (and --against) "
                    "beside dd bs=128K")
    args = ap.parse_args()

    if not args.quick:
        ensure_peers()
    pembrix = os.path.abspath(args.pembrix)
    os.makedirs(args.dir, exist_ok=True)
    corpora = {}
    for name, make in (("dos", lambda n: text_corpus("dos", n)),
                       ("ami", lambda n: text_corpus("ami", n)),
                       ("mac", lambda n: text_corpus("mac", n)),
                       ("dense", dense_corpus), ("random", random_corpus)):
        path = os.path.join(args.dir, f"{name}-{args.size}M")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(make(args.size * MIB))
        corpora[name] = path
    out = os.path.join(args.dir, "out")

    def dd(src, bs):
        return ["dd", f"if={src}", f"of={out}", f"bs={bs}", "status=none"]

    kernel = "unknown"
    if args.kernel_name:
        kernel = subprocess.run([args.kernel_name], capture_output=True,
                                text=True).stdout.strip()
    print(f"{args.size} MiB per corpus, {args.rounds} interleaved rounds, "
          f"medians; ratio = pembrix / dd bs=128K (the I/O floor); "
          f"pembrix kernel {kernel}; Linux {platform.release()}\n")
    against = os.path.abspath(args.against) if args.against else None
    forced = forced_builds(pembrix, args.kernels, corpora["ami"], out)
    if forced:
        print("forced-kernel builds: "
              + ", ".join(f"{k} {p}" for k, p in forced.items()) + "\n")
    print(f"{'mode':8} {'pembrix s':>9} {'dd s':>6} {'ratio':>6} {'p90':>5} "
          f"{'dd16000':>7} {'cp':>6} {'recode s':>9} {'speedup':>7} "
          f"{'dos2unix s':>10} {'speedup':>7}"
          + (f" {'against':>7} {'p90':>5}" if against else "")
          + "".join(f" {k:>7} {'p90':>5}" for k in forced))
    for mode, (src, request, d2u) in MODES.items():
        path = corpora[src]
        commands = {"pembrix": [pembrix, f"/{mode}", path, out],
                    "dd": dd(path, "128K")}
        if against:
            commands["against"] = [against, f"/{mode}", path, out]
        for k, prog in forced.items():
            commands[k] = [prog, f"/{mode}", path, out]
        if not args.quick:
            commands.update({"dd16000": dd(path, 16000),
                             "cp": ["cp", path, out]})
        if args.quick:
            pass
        elif shutil.which("recode"):
            commands["recode"] = ["sh", "-c", f'exec recode -f {request} '
                                  f'< "$0" > "$1"', path, out]
        if d2u and shutil.which(d2u[0]) and not args.quick:
            commands["dos2unix"] = d2u + [path, out]
        t = time_commands(commands, args.rounds, out)
        med = {k: statistics.median(v) for k, v in t.items()}
        row = (f"{mode:8} {med['pembrix']:9.3f} {med['dd']:6.3f} "
               f"{median_ratio(t['pembrix'], t['dd']):6.2f} "
               f"{p90_ratio(t['pembrix'], t['dd']):5.2f}")
        for peer, width in (("dd16000", 7), ("cp", 6)):
            row += (f" {median_ratio(t[peer], t['dd']):{width}.2f}"
                    if peer in t else f" {'-':>{width}}")
        for peer, width in (("recode", 9), ("dos2unix", 10)):
            if peer in t:
                row += (f" {med[peer]:{width}.3f} "
                        f"{median_ratio(t[peer], t['pembrix']):6.1f}x")
            else:
                row += f" {'-':>{width}} {'-':>7}"
        if against:
            row += (f" {median_ratio(t['against'], t['dd']):7.2f} "
                    f"{p90_ratio(t['against'], t['dd']):5.2f}")
        for k in forced:
            row += (f" {median_ratio(t[k], t['dd']):7.2f} "
                    f"{p90_ratio(t[k], t['dd']):5.2f}")
        print(row, flush=True)
    print("(p90: the 90th percentile of the per-round ratios; dd16000, cp, "
          "against and the kernels: their ratios to dd bs=128K)")
    if not args.quick or forced:
        hard_inputs(pembrix, corpora, out, dd, args, forced)
    pipes(pembrix, against, corpora, out, args, forced)
    if args.quick:
        return
    small_files(pembrix, args)

    print("\nPeak resident memory of pembrix, input through a pipe")
    small = os.path.join(args.dir, "small-1M")
    with open(small, "wb") as f:
        f.write(text_corpus("ami", MIB))
    repeat = max(1, args.big // args.size)
    for mode, src in (("dos2ami", "dos"), ("ami2dos", "ami")):
        for total, files in ((1, [small]),
                             (repeat * args.size, [corpora[src]] * repeat)):
            kib = peak_kib(pembrix, mode, files)
            print(f"{mode:8} {total:5} MiB in: {kib / 1024:5.2f} MiB peak")


def forced_builds(pembrix, kernels, sample, out):
    """The forced-kernel test builds beside pembrix, by kernel, that this CPU
    runs: a build refuses to start on a CPU without its kernel."""
    if kernels is None:
        return {}
    tests = os.path.join(os.path.dirname(pembrix), "tests")
    names = kernels or sorted(d[3:] for d in os.listdir(tests)
                              if d.startswith("on-"))
    found = {}
    for k in names:
        prog = os.path.join(tests, f"on-{k}", "pembrix")
        if not os.access(prog, os.X_OK):
            sys.exit(f"no forced-kernel build {prog}")
        if os.path.exists(out):
            os.remove(out)
        if subprocess.run([prog, "/ami2dos", sample, out],
                          stderr=subprocess.DEVNULL).returncode == 0:
            found[k] = prog
        else:
            print(f"(the {k} kernel: not run on this CPU)")
    return found


def hard_inputs(pembrix, corpora, out, dd, args, forced={}):
    print("\nHard inputs, median and 90th percentile of the ratios to dd "
          "bs=128K: only CR, LF and 'a' (dense); uniformly random bytes"
          + (f"; then the same for {', '.join(forced)}" if forced else ""))
    names = ["pembrix", *forced]
    print(f"{'mode':8}" + "".join(f" {n[:7] + ' dense':>13} {'p90':>5} "
                                  f"{'random':>6} {'p90':>5}" for n in names))
    for mode in MODES:
        row = f"{mode:8}"
        t = {}
        for name in ("dense", "random"):
            path = corpora[name]
            commands = {"pembrix": [pembrix, f"/{mode}", path, out],
                        "dd": dd(path, "128K")}
            for k, prog in forced.items():
                commands[k] = [prog, f"/{mode}", path, out]
            t[name] = time_commands(commands, args.rounds, out)
        for n in names:
            for name, width in (("dense", 13), ("random", 6)):
                row += (f" {median_ratio(t[name][n], t[name]['dd']):{width}.2f}"
                        f" {p90_ratio(t[name][n], t[name]['dd']):5.2f}")
        print(row, flush=True)


def pipes(pembrix, against, corpora, out, args, forced={}):
    print("\nThrough a pipe: cat f | pembrix > g, ratio to cat f | cat > g")
    print(f"{'mode':8} {'pembrix s':>9} {'cat s':>6} {'ratio':>6} {'p90':>5}"
          + (f" {'against':>7} {'p90':>5}" if against else "")
          + "".join(f" {k:>7} {'p90':>5}" for k in forced))
    def piped(program, mode, path):
        return ["sh", "-c", 'cat "$0" | "$1" "$2" > "$3"', path, program,
                f"/{mode}", out]
    for mode, (src, _, _) in MODES.items():
        path = corpora[src]
        commands = {"pembrix": piped(pembrix, mode, path),
                    "cat": ["sh", "-c", 'cat "$0" | cat > "$1"', path, out]}
        if against:
            commands["against"] = piped(against, mode, path)
        for k, prog in forced.items():
            commands[k] = piped(prog, mode, path)
        t = time_commands(commands, args.rounds, out)
        row = (f"{mode:8} {statistics.median(t['pembrix']):9.3f} "
               f"{statistics.median(t['cat']):6.3f} "
               f"{median_ratio(t['pembrix'], t['cat']):6.2f} "
               f"{p90_ratio(t['pembrix'], t['cat']):5.2f}")
        if against:
            row += (f" {median_ratio(t['against'], t['cat']):7.2f} "
                    f"{p90_ratio(t['against'], t['cat']):5.2f}")
        for k in forced:
            row += (f" {median_ratio(t[k], t['cat']):7.2f} "
                    f"{p90_ratio(t[k], t['cat']):5.2f}")
        print(row, flush=True)
    os.remove(out)


def small_files(pembrix, args):
    """Per-file seconds of a shell loop over many small files, against the
    same loop with cat: what starting the program costs."""
    folder = os.path.join(args.dir, "small")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(4)
    names = []
    for i in range(args.small_files):
        name = os.path.join(folder, f"f{i}")
        if not os.path.exists(name):
            with open(name, "wb") as f:
                f.write(text_corpus("ami", rng.randint(2000, 10000), seed=i))
        names.append(name)
    loops = {
        "pembrix": 'p=$1; shift; for f; do "$p" /ami2dos "$f" "$f.out"; done',
        "cat": 'shift; for f; do cat "$f" > "$f.out"; done',
    }
    times = {name: [] for name in loops}
    for _ in range(args.rounds):
        for name, loop in loops.items():
            for f in names:  # a new file for every command, untimed
                if os.path.exists(f + ".out"):
                    os.remove(f + ".out")
            times[name].append(run(["sh", "-c", loop, "sh", pembrix, *names])
                               / len(names))
    print(f"\n{len(names)} files of 2 to 10 KB, ami2dos in a shell loop: "
          f"{statistics.median(times['pembrix']) * 1e3:.2f} ms a file, "
          f"cat f > g {statistics.median(times['cat']) * 1e3:.2f} ms, ratio "
          f"{median_ratio(times['pembrix'], times['cat']):.2f}", flush=True)


if __name__ == "__main__":
    main()
