#!/usr/bin/env python3
"""Builds and runs the examples of README.md's "The library" and of
pembrix(3): the C programs convert the DOS sample into its AMIGA
counterpart, and the Python example prints what its comment says. README's
examples are tried as a reader would: the build installed into a new
~/.local by the Install section's command, then README's shell commands run
as they stand. pembrix(3)'s is built against the build folder. README's
pembrix-guess example is what the program prints."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

readme, manpage, include, libdir, cc, examples, work, build, guess = sys.argv[1:]
work = Path(work)
work.mkdir(parents=True, exist_ok=True)
failures = 0

text = Path(readme).read_text(encoding="utf-8")
section = text.split("\n## The library\n", 1)[1].split("\n## ", 1)[0]
blocks = dict(re.findall(r"```(c|python)\n(.*?)```", section, re.S))
shell = re.findall(r"```sh\n(.*?)```", section, re.S)
install = text.split("\n### From source\n", 1)[1].split("\n### ", 1)[0]
install = [line for line in re.search(r"```sh\n(.*?)```", install, re.S)
           .group(1).splitlines() if "--prefix ~/.local" in line]
page = Path(manpage).read_text(encoding="utf-8")
man_c = re.search(r"\n\.EX\n(.*?)\n\.EE\n", page, re.S).group(1)
man_c = man_c.replace("\\-", "-").replace("\\e", "\\")

dos = Path(examples, "dos.txt").read_bytes()
amiga = Path(examples, "amiga.txt").read_bytes()


def bash(script, cwd, env):
    got = subprocess.run(["bash", "-ec", script], cwd=cwd, env=env,
                         capture_output=True, text=True)
    if got.returncode != 0:
        print(f"in {cwd}:\n{script}\nfailed, status {got.returncode}:\n"
              f"{got.stdout}{got.stderr}")
    return got


# A reader's tree: build/ and examples/ in the current folder, a home of
# its own, and nothing in the environment that finds the library.
tree = work / "reader"
shutil.rmtree(tree, ignore_errors=True)
(tree / "home").mkdir(parents=True)
(tree / "build").symlink_to(build)
(tree / "examples").symlink_to(examples)
env = {k: v for k, v in os.environ.items()
       if k not in ("LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "LIBRARY_PATH",
                    "CPATH", "C_INCLUDE_PATH", "PYTHONPATH")}
env["HOME"] = str(tree / "home")
if len(install) != 1 or bash(install[0], tree, env).returncode != 0:
    print(f"no one install line with --prefix ~/.local: {install}")
    sys.exit(1)

# What is installed in bin/ runs as it is, finding any library it needs.
bindir = tree / "home/.local/bin"
for program in sorted(bindir.iterdir()):
    deps = subprocess.run(["ldd", str(program)], capture_output=True,
                          text=True, env=env).stdout
    if "not found" in deps:
        print(f"the installed {program.name} cannot find a library:\n{deps}")
        failures += 1
got = subprocess.run([str(bindir / "pembrix"), "/dos2ami", "examples/dos.txt"],
                     cwd=tree, env=env, capture_output=True)
if got.returncode != 0 or got.stdout != amiga:
    print(f"the installed pembrix: status {got.returncode} {got.stderr}")
    failures += 1

(tree / "dos2ami.c").write_text(blocks["c"], encoding="utf-8")
(tree / "convert.py").write_text(blocks["python"], encoding="utf-8")
prefix = [b for b in shell if "~/.local" in b]
c = [b for b in shell if "cc dos2ami.c" in b]
python = [b for b in shell if "python3 convert.py" in b]
if len(prefix) != 1 or len(c) != 1 or len(python) != 1:
    print("README's \"The library\" lacks the shell commands for a "
          "prefix, the C example or the Python one")
    sys.exit(1)
got = bash(prefix[0] + c[0] + python[0], tree, env)
want = re.search(r"# (b'.*')\n$", blocks["python"]).group(1)
if got.returncode != 0:
    failures += 1
elif (tree / "amiga.txt").read_bytes() != amiga:
    print("the README example does not turn dos.txt into amiga.txt")
    failures += 1
elif got.stdout.strip() != want:
    print(f"the Python example printed {got.stdout!r} {got.stderr}, not {want}")
    failures += 1

c = work / "manpage.c"
c.write_text(man_c, encoding="utf-8")
exe = work / "manpage"
subprocess.run([cc, "-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                str(c), f"-I{include}", f"-L{libdir}", "-lpembrix",
                f"-Wl,-rpath,{libdir}", "-o", str(exe)], check=True)
got = subprocess.run([str(exe)], input=dos, capture_output=True,
                     check=True).stdout
if got != amiga:
    print("the manpage example does not turn dos.txt into amiga.txt")
    failures += 1
shown = re.search(r"\n```console\n\$ pembrix-guess ([^\n]*)\n(.*?)```", text,
                  re.S)
got = subprocess.run([guess] + shown.group(1).split(), capture_output=True,
                     text=True, cwd=Path(examples).parent).stdout
if got != shown.group(2):
    print(f"pembrix-guess {shown.group(1)} prints\n{got}not\n{shown.group(2)}")
    failures += 1
sys.exit(failures)
