#!/usr/bin/env python3
"""Builds and runs the examples of README.md's "From your program" and of
pembrix(3) against the built library: the C programs convert the DOS sample
into its AMIGA counterpart, and the Python example prints what its comment
says. README's pembrix-guess example is what the program prints."""
import os
import re
import subprocess
import sys
from pathlib import Path

readme, manpage, include, libdir, cc, examples, work, guess = sys.argv[1:]
work = Path(work)
work.mkdir(parents=True, exist_ok=True)
failures = 0

text = Path(readme).read_text(encoding="utf-8")
section = text.split("\n## From your program\n", 1)[1].split("\n## ", 1)[0]
blocks = dict(re.findall(r"```(c|python)\n(.*?)```", section, re.S))
page = Path(manpage).read_text(encoding="utf-8")
man_c = re.search(r"\n\.EX\n(.*?)\n\.EE\n", page, re.S).group(1)
man_c = man_c.replace("\\-", "-").replace("\\e", "\\")

env = dict(os.environ, LD_LIBRARY_PATH=libdir)
dos = Path(examples, "dos.txt").read_bytes()
amiga = Path(examples, "amiga.txt").read_bytes()
for name, source in (("readme", blocks["c"]), ("manpage", man_c)):
    c = work / f"{name}.c"
    c.write_text(source, encoding="utf-8")
    exe = work / name
    subprocess.run([cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                    str(c), f"-I{include}", f"-L{libdir}", "-lpembrix",
                    f"-Wl,-rpath,{libdir}", "-o", str(exe)], check=True)
    got = subprocess.run([str(exe)], input=dos, capture_output=True,
                         check=True).stdout
    if got != amiga:
        print(f"the {name} example does not turn dos.txt into amiga.txt")
        failures += 1

python = blocks["python"]
want = re.search(r"# (b'.*')\n$", python).group(1)
got = subprocess.run([sys.executable, "-c", python], env=env,
                     capture_output=True, text=True)
if got.returncode != 0 or got.stdout.strip() != want:
    print(f"the Python example printed {got.stdout!r} {got.stderr}, not {want}")
    failures += 1
shown = re.search(r"\n```console\n\$ pembrix-guess ([^\n]*)\n(.*?)```", text,
                  re.S)
got = subprocess.run([guess] + shown.group(1).split(), capture_output=True,
                     text=True, cwd=Path(examples).parent).stdout
if got != shown.group(2):
    print(f"pembrix-guess {shown.group(1)} prints\n{got}not\n{shown.group(2)}")
    failures += 1
sys.exit(failures)
