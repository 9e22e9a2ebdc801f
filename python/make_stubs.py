"""Writes type stubs (.pyi) of the compiled module qavo_vodoziv._core, read from the module itself.

Usage: make_stubs.py <package folder>   (the folder holding qavo_vodoziv/_core*.so)

Every submodule of _core becomes <package>/_core/<path>/__init__.pyi with its classes (bases,
methods, properties, constants) and functions. Signatures come from the text pybind11 puts at
the head of each docstring; a type it names that a stub cannot spell becomes ``Any``.
"""

import ast
import importlib
import inspect
import keyword
import os
import re
import shutil
import sys
import types

SIMPLE = {"str", "int", "float", "bool", "bytes", "None", "object", "list", "dict", "tuple", "set", "bytearray",
          "List", "Dict", "Tuple", "Optional", "Union", "Callable", "Iterable", "Iterator", "Sequence", "Set",
          "Any", "Mapping", "Type"}
HEADER = ('# Type stubs of the compiled module, written by python/make_stubs.py from the module itself.\n'
          'from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Set, '
          'Tuple, Type, Union\n')


def annotation(text):
    """A type as a stub may spell it: names it cannot resolve become Any."""
    text = text.strip()
    if not text:
        return "Any"
    text = re.sub(r"[A-Za-z_][\w.]*", lambda m: m.group(0) if m.group(0) in SIMPLE else "Any", text)
    try:
        ast.parse(text, mode="eval")
    except SyntaxError:
        return "Any"
    return text


def split_params(text):
    """The parameters of a signature, split at top-level commas."""
    params, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


def signature(name, doc, method):
    """`def name(...) -> T: ...` from the first line of a pybind11 docstring."""
    first = (doc or "").split("\n", 1)[0]
    m = re.match(re.escape(name) + r"\((.*)\)(?:\s*->\s*(.+))?$", first)
    if not m or "Overloaded function" in (doc or ""):
        args = "self, *args: Any, **kwargs: Any" if method else "*args: Any, **kwargs: Any"
        return f"def {name}({args}) -> Any: ..."
    out = []
    for i, p in enumerate(split_params(m.group(1))):
        if p.startswith("**") or p.startswith("*"):
            star = "**" if p.startswith("**") else "*"
            pname = p.lstrip("*").split(":")[0].strip() or ("kwargs" if star == "**" else "args")
            out.append(f"{star}{pname}: Any")
            continue
        pname, _, rest = p.partition(":")
        pname = pname.split("=")[0].strip()
        ann, has_default = rest, "=" in p
        if "=" in rest:
            ann = rest.split("=", 1)[0]
        if method and i == 0:
            out.append("self")
            continue
        if not pname.isidentifier() or keyword.iskeyword(pname):
            pname = f"arg{i}"
        out.append(f"{pname}: {annotation(ann)}" + (" = ..." if has_default else ""))
    if method and not out:
        out.append("self")
    ret = annotation(m.group(2) or "None")
    return f"def {name}({', '.join(out)}) -> {ret}: ..."


def first_paragraph(doc, name):
    """The docstring without pybind11's signature lines."""
    if not doc:
        return ""
    lines = doc.split("\n")
    if lines and lines[0].startswith(name + "("):
        lines = lines[1:]
    return "\n".join(lines).strip()


def quoted_doc(text, indent):
    if not text:
        return ""
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    return f'{indent}"""{text}"""\n'


class Writer:
    def __init__(self, root):
        self.root = root
        self.owner = {}  # class -> (stub module, name)

    def modules(self, module, seen=None):
        seen = seen if seen is not None else set()
        if module.__name__ in seen:
            return
        seen.add(module.__name__)
        yield module
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith(module.__name__ + "."):
                yield from self.modules(value, seen)

    def scan(self, core):
        for mod in self.modules(core):
            for name, value in vars(mod).items():
                if inspect.isclass(value) and value not in self.owner:
                    self.owner[value] = (mod.__name__, name)

    def base_names(self, cls, imports):
        names = []
        for base in cls.__bases__:
            if base in self.owner:
                mod, name = self.owner[base]
                alias = "_" + re.sub(r"\W", "_", mod + "_" + name)
                imports.add(f"from {mod} import {name} as {alias}")
                names.append(alias)
        return names

    def write_class(self, cls, name, imports):
        bases = self.base_names(cls, imports)
        out = f"class {name}({', '.join(bases)}):\n" if bases else f"class {name}:\n"
        out += quoted_doc(first_paragraph(cls.__doc__, name), "    ")
        body = []
        for attr, value in sorted(vars(cls).items()):
            if attr.startswith("__") and attr not in ("__init__", "__call__", "__iter__", "__len__",
                                                       "__getitem__", "__contains__", "__enter__", "__exit__"):
                continue
            doc = getattr(value, "__doc__", None)
            if isinstance(value, property):
                body.append(f"    @property\n    def {attr}(self) -> Any: ...")
            elif isinstance(value, staticmethod) or type(value).__name__ == "builtin_function_or_method":
                func = value.__func__ if isinstance(value, staticmethod) else value
                body.append("    @staticmethod\n    " + signature(attr, func.__doc__, False))
            elif callable(value) or type(value).__name__ == "instancemethod":
                body.append("    " + signature(attr, doc, True))
            elif inspect.isclass(value):
                continue
            elif attr.isidentifier() and not attr.startswith("__"):
                body.append(f"    {attr}: {annotation(type(value).__name__)}")
        out += "\n".join(body) + "\n" if body else ("    ...\n" if not cls.__doc__ else "")
        return out

    def write_module(self, mod):
        imports, parts = set(), []
        for name, value in sorted(vars(mod).items()):
            if name.startswith("__"):
                continue
            if isinstance(value, types.ModuleType):
                continue
            if inspect.isclass(value):
                if self.owner.get(value) == (mod.__name__, name):
                    parts.append(self.write_class(value, name, imports))
                elif value in self.owner:
                    src, real = self.owner[value]
                    imports.add(f"from {src} import {real} as {name}")
            elif callable(value):
                parts.append(signature(name, getattr(value, "__doc__", None), False))
            elif name.isidentifier():
                parts.append(f"{name}: {annotation(type(value).__name__)}")
        relative = mod.__name__.split(".")[2:]  # after qavo_vodoziv._core
        folder = os.path.join(self.root, "_core", *relative)
        os.makedirs(folder, exist_ok=True)
        text = HEADER + "".join(sorted(i + "\n" for i in imports)) + "\n" + "\n\n".join(parts) + "\n"
        ast.parse(text)  # a stub that does not parse is a bug of this script
        with open(os.path.join(folder, "__init__.pyi"), "w", encoding="utf-8") as f:
            f.write(text)


def main():
    package = os.path.abspath(sys.argv[1])
    sys.path.insert(0, os.path.dirname(package))
    core = importlib.import_module("qavo_vodoziv._core")
    shutil.rmtree(os.path.join(package, "_core"), ignore_errors=True)
    writer = Writer(package)
    writer.scan(core)
    for mod in writer.modules(core):
        writer.write_module(mod)


if __name__ == "__main__":
    main()
