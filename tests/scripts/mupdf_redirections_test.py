#!/usr/bin/env python3
"""MuPDF's callers that the link's redirections do not reach, compared with the expected list.

The PDF loader has the linker redirect some of MuPDF's (and FreeType's) functions to its own
(--wrap, src/qavo_vodoziv/loader/pdf/CMakeLists.txt). The linker redirects a call only where it is
an undefined reference: a call made inside the archive member that defines the function (the
same MuPDF source file) binds there and reaches MuPDF's own. So which of MuPDF's calls are
redirected depends on how MuPDF's sources are cut, and moves when MuPDF is upgraded.

For each redirected function, this reads the archives the build links (objdump's symbol tables
and relocations, member by member) and lists the functions of the defining member that refer to
it (a call, or its address taken): those reach MuPDF's own. A function defined in none of the
archives (FreeType's, in its shared library) has none: every call from MuPDF's archives is
redirected. A call the compiler inlined inside the member leaves no reference and is not seen.

The list is compared with the expected one; where they differ, the test prints both, and the
new list in the expected file's form, to check against the redirected functions and put in.

    mupdf_redirections_test.py --objdump <objdump> --expected <file> --header <header>
        --functions <f1;f2;...> [--left-out <f1;f2;...>] <archive>...

--left-out names the functions this build leaves unredirected for want of an optional library
(FreeType, libdeflate): their lines of the expected file are set aside.
"""

import argparse
import re
import subprocess
import sys

# A function's local copies that GCC makes (f.part.0, f.constprop.0, f.isra.0, f.cold) are f.
CLONE = re.compile(r"^([^.]+)\..*$")
# A relocation's target: a symbol or a section, less the addend.
TARGET = re.compile(r"^(.*?)(?:[-+]0x[0-9a-f]+)?$")


def function_of(name):
    m = CLONE.match(name)
    return m.group(1) if m else name


def read_members(objdump, archive):
    """{member: (symbols, relocations)}: symbols as (section, start, size, name, global and
    defined, function),
    relocations as (section, offset, type, target)."""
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
                target = TARGET.match(value).group(1)
                members[member][1].append((section, int(offset, 16), rtype, target))
    return members


def referrers(symbols, relocations, wanted):
    """The functions (or data) of one member that refer to `wanted` or one of its local copies."""
    by_section = {}
    for sec, start, size, name, _, _ in symbols:
        if sec not in ("*UND*", "*ABS*") and not name.startswith("."):
            by_section.setdefault(sec, []).append((start, size, name))
    found = set()
    for section, offset, _, target in relocations:
        if section.startswith((".eh_frame", ".debug", ".note", ".comment")):
            continue
        # A local copy may be reached from code through its section's symbol (".text.f.part.0");
        # other sections refer to a function's section for its own sake (jump tables).
        named = target
        if target.startswith("."):
            if not (target.startswith(".text.") and section.startswith(".text")):
                continue
            named = target[len(".text."):]
        if function_of(named) != wanted:
            continue
        holder = None
        for start, size, name in by_section.get(section, []):
            if start <= offset < start + max(size, 1):
                holder = name
                break
        if holder is None:
            holder = section
        if function_of(holder) != wanted:  # not the function's own parts reaching each other
            found.add(function_of(holder))
    return sorted(found)


def actual(objdump, archives, functions):
    """{function: (defining member or None, [referrers])}."""
    result = {f: (None, []) for f in functions}
    for archive in archives:
        for member, (symbols, relocations) in read_members(objdump, archive).items():
            defined = {name for _, _, _, name, is_defined, function in symbols
                       if is_defined and function and name in result}
            for f in sorted(defined):
                if result[f][0] is not None:
                    sys.exit(f"{f} is defined in two members: {result[f][0]} and {member}")
                result[f] = (member, referrers(symbols, relocations, f))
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

    found = actual(args.objdump, args.archives, functions)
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
