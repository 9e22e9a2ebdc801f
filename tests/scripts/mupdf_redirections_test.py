#!/usr/bin/env python3
"""MuPDF's callers that the link's redirections do not reach, compared with the expected list.

The PDF loader has the linker redirect some of MuPDF's (and FreeType's) functions to its own
(--wrap, src/qavo_vodoziv/loader/pdf/CMakeLists.txt). The linker redirects a call only where it is
an undefined reference: a call made inside the archive member that defines the function (the
same MuPDF source file) binds there and reaches MuPDF's own. So which of MuPDF's calls are
redirected depends on how MuPDF's sources are cut, and moves when MuPDF is upgraded.

For each redirected function, this reads the archives the build links (objdump's symbol tables,
relocations and code, member by member) and lists the functions of the defining member that
refer to it or to a local copy the compiler made of it (f.part.0, f.constprop.0): a call, a jump,
or its address taken. Those reach MuPDF's own. A function defined in none of the archives
(FreeType's, in its shared library) has none: every call from MuPDF's archives is redirected. A
call the compiler inlined inside the member leaves no trace and is not seen.

The list is compared with the expected one; where they differ, the test prints both, and the
new list in the expected file's form, to check against the redirected functions and put in.

    mupdf_redirections_test.py --objdump <objdump> [--ar <ar>] --expected <file> --header <header>
        --functions <f1;f2;...> [--left-out <f1;f2;...>] <archive>...

--left-out names the functions this build leaves unredirected for want of an optional library
(FreeType, libdeflate): their lines of the expected file are set aside.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# A function's local copies that GCC makes (f.part.0, f.constprop.0, f.isra.0, f.cold) are f.
CLONE = re.compile(r"^([^.]+)\..*$")
# A relocation's target: a symbol or a section, and the addend.
TARGET = re.compile(r"^(.*?)(?:([-+])0x([0-9a-f]+))?$")
# Relocations whose addend counts from the end of a 4-byte field (a call's or a load's).
PC_RELATIVE = ("R_X86_64_PC32", "R_X86_64_PLT32")


def function_of(name):
    m = CLONE.match(name)
    return m.group(1) if m else name


def read_members(objdump, archive):
    """{member: (symbols, relocations)}: symbols as (section, start, size, name, global and
    defined, function), relocations as (section, offset, type, target, addend)."""
    text = subprocess.run([objdump, "-t", "-r", archive], check=True, capture_output=True,
                          text=True).stdout
    members = {}
    member = None
    section = None
    in_symbols = False
    for line in text.splitlines():
        m = re.match(r"^(\S+):\s+file format ", line)
        if m:
            member = m.group(1)
            members[member] = ([], [])
            in_symbols = False
            section = None
            continue
        if member is None:
            continue
        if line == "SYMBOL TABLE:":
            in_symbols = True
            continue
        m = re.match(r"^RELOCATION RECORDS FOR \[(.*)\]:$", line)
        if m:
            in_symbols = False
            section = m.group(1)
            continue
        if in_symbols:
            # value, seven flag characters, section, size, name
            m = re.match(r"^([0-9a-f]+) (.{7}) (\S+)\s+([0-9a-f]+)\s+(.*)$", line)
            if m:
                value, flags, sec, size, name = m.groups()
                # global (or weak) and defined, and whether a function
                defined = sec != "*UND*" and (flags[0] in "gu" or flags[1] == "w")
                members[member][0].append((sec, int(value, 16), int(size, 16), name, defined,
                                           flags[6] == "F"))
            continue
        if section is not None:
            m = re.match(r"^([0-9a-f]+)\s+(\S+)\s+(\S+)$", line)
            if m:
                offset, rtype, value = m.groups()
                target, sign, addend = TARGET.match(value).groups()
                addend = (-1 if sign == "-" else 1) * int(addend, 16) if addend else 0
                members[member][1].append((section, int(offset, 16), rtype, target, addend))
    return members


def referrers(symbols, relocations, wanted):
    """The functions (or data) of one member that refer to `wanted` or one of its local copies
    through a relocation."""
    by_section = {}
    for sec, start, size, name, _, _ in symbols:
        if sec not in ("*UND*", "*ABS*") and not name.startswith("."):
            by_section.setdefault(sec, []).append((start, size, name))

    def symbol_at(section, offset):
        for start, size, name in by_section.get(section, []):
            if start <= offset < start + max(size, 1):
                return name
        return None

    found = set()
    for section, offset, rtype, target, addend in relocations:
        if section.startswith((".eh_frame", ".debug", ".note", ".comment")):
            continue
        named = target
        if target.startswith("."):
            # A call that binds inside the member may name the callee's section and its place
            # there (a local copy, ".text.f.part.0", or a function of a plain ".text"); other
            # sections refer to a function's code for its own sake (jump tables).
            if not section.startswith(".text"):
                continue
            named = symbol_at(target, addend + (4 if rtype in PC_RELATIVE else 0))
            if named is None:
                continue
        if function_of(named) != wanted:
            continue
        holder = symbol_at(section, offset) or section
        if function_of(holder) != wanted:  # not the function's own parts reaching each other
            found.add(function_of(holder))
    return sorted(found)


# A jump or call whose target the assembler resolved inside the object: "call 0 <f.part.0>".
DIRECT = re.compile(r"\s(?:call|jmp|j[a-z]+)\s+[0-9a-f]+ <([^>+]+)>$")


def direct_callers(objdump, ar, archive, member, wanted):
    """The functions of one member that call or jump to `wanted` (or a local copy of it) where the
    assembler left no relocation: calls within one section (code built without a section per
    function)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, member)
        with open(path, "wb") as f:
            f.write(subprocess.run([ar, "p", archive, member], check=True, capture_output=True).stdout)
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                              capture_output=True, text=True).stdout
    found = set()
    current = None
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            continue
        m = DIRECT.search(line)
        if m and current and function_of(m.group(1)) == wanted and function_of(current) != wanted:
            found.add(function_of(current))
    return found


def actual(objdump, ar, archives, functions):
    """{function: (defining member or None, [referrers])}."""
    result = {f: (None, []) for f in functions}
    for archive in archives:
        for member, (symbols, relocations) in read_members(objdump, archive).items():
            defined = {name for _, _, _, name, is_defined, function in symbols
                       if is_defined and function and name in result}
            for f in sorted(defined):
                if result[f][0] is not None:
                    sys.exit(f"{f} is defined in two members: {result[f][0]} and {member}")
                callers = set(referrers(symbols, relocations, f))
                callers |= direct_callers(objdump, ar, archive, member, f)
                result[f] = (member, sorted(callers))
    return result


def read_expected(path):
    """The expected file: `<function> (<member>): <referrer> <referrer>...`, or `<function>
    (outside the archives):` with nothing after it; `#` starts a comment."""
    expected = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = re.match(r"^(\S+) \(([^)]*)\):(.*)$", line)
            if not m:
                sys.exit(f"{path}:{number}: not `<function> (<member>): <callers>`: {line}")
            function, member, callers = m.groups()
            member = None if member == "outside the archives" else member
            expected[function] = (member, sorted(callers.split()))
    return expected


def render(table):
    lines = []
    for f in sorted(table):
        member, callers = table[f]
        where = member if member is not None else "outside the archives"
        lines.append(f"{f} ({where}):" + "".join(" " + c for c in callers))
    return "\n".join(lines)


def declared_in_header(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return set(re.findall(r"\b__wrap_(\w+)\s*\(", text)), set(re.findall(r"\b__real_(\w+)\s*\(", text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--ar", default="ar")
    parser.add_argument("--expected", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--functions", required=True)
    parser.add_argument("--left-out", default="")
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()
    functions = sorted(set(f for f in args.functions.split(";") if f))

    failed = False
    wraps, reals = declared_in_header(args.header)
    for f in functions:
        if f not in wraps or f not in reals:
            print(f"{args.header} does not declare __wrap_{f} and __real_{f}, which the link redirects")
            failed = True

    found = actual(args.objdump, args.ar, args.archives, functions)
    left_out = set(f for f in args.left_out.split(";") if f)
    expected = {f: v for f, v in read_expected(args.expected).items() if f not in left_out}
    if found != expected:
        print("The MuPDF callers that still reach MuPDF's own functions have changed.")
        for f in sorted(set(found) | set(expected)):
            if f not in found:
                print(f"  {f}: expected, but the link does not redirect it")
            elif found.get(f) != expected.get(f):
                print(f"  {f}: expected {expected.get(f)}, found {found.get(f)}")
        print(f"\nFound, in the form of {args.expected}:\n{render(found)}")
        failed = True
    else:
        print(render(found))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
