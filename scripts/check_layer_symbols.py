#!/usr/bin/env python3
"""The layer check on the built libraries: no library's objects may need a symbol that only a
library of a later folder defines (the folders run bottom to top, CMakeLists.txt). The
configure-time check sees only the links a folder declares; this one sees what the objects
call, so a class whose methods live in a folder above its own shows here.

  check_layer_symbols.py <layers file>    every library listed, written by the configuration
                                          (one line each: target, rank, library file)
  check_layer_symbols.py --self-test      builds two small libraries, one calling up into the
                                          other, and checks that the check fails on them and
                                          passes without the call
Exits 0 when no library needs a symbol from above, 1 with the list otherwise, 2 on bad input.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def symbols(path):
    """(defined, undefined) global symbol names of a static or shared library."""
    args = ["nm", "-g", "--format=posix"]
    if path.endswith(".so") or ".so." in os.path.basename(path):
        args.append("-D")
    out = subprocess.run(args + [path], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        # Archive member headers ("lib.a[obj.o]:") and blank lines carry no symbol.
        if len(fields) < 2 or fields[0].endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind == "w":
            continue  # a weak reference: nothing is needed
        else:
            defined.add(name)
    return defined, undefined - defined


def read_layers(path):
    libs = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not fields[1].isdigit():
                raise ValueError(f"{path}:{number}: expected target, rank and file")
            libs.append((fields[0], int(fields[1]), fields[2]))
    return libs


def faults_of(libs):
    table = []
    for target, rank, path in libs:
        if not os.path.exists(path):
            raise FileNotFoundError(f"{target}: {path} is not built")
        defined, undefined = symbols(path)
        table.append((target, rank, defined, undefined))
    where = {}
    for target, rank, defined, _ in table:
        for name in defined:
            where.setdefault(name, []).append((rank, target))
    faults = []
    for target, rank, _, undefined in table:
        for name in sorted(undefined):
            owners = where.get(name)
            if not owners:
                continue  # outside our libraries (the C++ library, Qt, zlib...)
            if min(r for r, _ in owners) > rank:
                above = ", ".join(sorted({t for _, t in owners}))
                faults.append(f"{target} needs {demangle(name)}, defined only above it in {above}")
    return faults


def demangle(name):
    try:
        return subprocess.run(["c++filt", name], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return name


def self_test():
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler or not shutil.which("ar"):
        print("self-test: no C compiler or ar", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as work:
        def library(name, text):
            source = os.path.join(work, name + ".c")
            with open(source, "w") as f:
                f.write(text)
            obj = os.path.join(work, name + ".o")
            subprocess.run([compiler, "-c", source, "-o", obj], check=True)
            archive = os.path.join(work, "lib" + name + ".a")
            subprocess.run(["ar", "rcs", archive, obj], check=True)
            return archive

        upper = library("upper", "int upper_service(void) { return 2; }\n"
                                 "int lower_service(void);\n"
                                 "int upper_user(void) { return lower_service(); }\n")
        lower_calling_up = library("lower_up", "int upper_service(void);\n"
                                               "int lower_service(void) { return upper_service(); }\n")
        lower_alone = library("lower", "int lower_service(void) { return 1; }\n")
        planted = faults_of([("lower", 1, lower_calling_up), ("upper", 2, upper)])
        clean = faults_of([("lower", 1, lower_alone), ("upper", 2, upper)])
        same_folder = faults_of([("lower", 2, lower_calling_up), ("upper", 2, upper)])
    ok = (len(planted) == 1 and "upper_service" in planted[0] and "lower needs" in planted[0]
          and not clean and not same_folder)
    print("self-test:", "passed" if ok else "FAILED",
          {"planted": planted, "clean": clean, "same folder": same_folder})
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        faults = faults_of(read_layers(argv[1]))
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print(f"layer check: {e}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    print(f"layer check: {len(faults)} symbol(s) needed from above" if faults
          else "layer check: no library needs a symbol from above")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
