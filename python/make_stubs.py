"""Writes type stubs (.pyi) of the compiled module qavo_vodoziv._core, read from the module itself.

Usage: make_stubs.py <package folder>   (the folder holding qavo_vodoziv/_core*.so)

Every submodule of _core becomes <package>/_core/<path>/__init__.pyi with its classes (bases,
methods, properties, constants) and functions. Signatures come from the typed line at the head of
each docstring, the one help() shows, which the module composes where it defines each function
(from its declared settings and types, and the types of its C++ parameters); a type it names that
a stub cannot spell becomes ``Any``.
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
          "Any", "Mapping", "Type", "os.PathLike"}
HEADER = ('# Type stubs of the compiled module, written by python/make_stubs.py from the module itself.\n'
          '# The keyword-only parameters of a stage operation are the keywords it reads, so a checker\n'
          '# flags a misspelt one. Any other keyword is taken at run time and handed on (to a subclass\n'
          '# or the other stages of a pipeline; qavo_vodoziv.UnusedKeywordWarning when no stage reads\n'
          '# it): pass keywords of your own as **options, with options a dict[str, Any].\n'
          'import os\n'
          'from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Set, '
          'Tuple, Type, Union\n')

# Classes of the module that the typed signature lines name, by the alias a stub writes and the
# module that defines them.
NAMED_CLASSES = {"Element": ("_Element", "qavo_vodoziv._core.model.element")}


def annotation(text):
    """A type as a stub may spell it: names it cannot resolve become Any."""
    text = text.strip()
    if not text:
        return "Any"

    def spelt(m):
        name = m.group(0)
        if name in NAMED_CLASSES:
            return NAMED_CLASSES[name][0]
        return name if name in SIMPLE else "Any"

    text = re.sub(r"[A-Za-z_][\w.]*", spelt, text)
    try:
        ast.parse(text, mode="eval")
    except SyntaxError:
        return "Any"
    return text


def split_params(text):
    """The parameters of a signature, split at its top-level commas."""
    params, depth, current = [], 0, ""
    for ch in text:
        depth += 1 if ch in "[(" else -1 if ch in "])" else 0
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


def signature(name, doc, method, returns=None):
    """`def name(...) -> T: ...` from the first line of a pybind11 docstring; `returns` replaces
    the answer's type (a compiled `object` is any value: `Any`)."""
    first = (doc or "").split("\n", 1)[0]
    m = re.match(re.escape(name) + r"\((.*)\)(?:\s*->\s*(.+))?$", first)
    if name == "__init__":
        returns = "None"
    if not m or "Overloaded function" in (doc or ""):
        args = "self, *args: Any, **kwargs: Any" if method else "*args: Any, **kwargs: Any"
        return f"def {name}({args}) -> {returns or 'Any'}: ..."
    out = []
    for i, p in enumerate(split_params(m.group(1))):
        if p == "*":
            out.append("*")
            continue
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
    ret = returns or annotation(m.group(2) or "None")
    if ret == "object":
        ret = "Any"
    return f"def {name}({', '.join(out)}) -> {ret}: ..."


def narrows(cls, name, line):
    """True when a method takes only the keywords it names where a base class's method of the same
    name takes any: a stage operation that refuses keywords it does not read."""
    if "**" in line or name.startswith("__"):
        return False
    return any(name in vars(base) for base in cls.__mro__[1:] if base is not object)


def property_type(prop):
    """The type a bound property's getter answers (`Any` when it cannot be told)."""
    first = (getattr(prop.fget, "__doc__", None) or "").split("\n", 1)[0]
    m = re.search(r"\)\s*->\s*(.+)$", first)
    ret = annotation(m.group(1)) if m else "Any"
    return "Any" if ret == "object" else ret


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
                kind = property_type(value)
                body.append(f"    @property\n    def {attr}(self) -> {kind}: ...")
                if value.fset is not None:
                    body.append(f"    @{attr}.setter\n    def {attr}(self, value: {kind}) -> None: ...")
            elif isinstance(value, staticmethod) or type(value).__name__ == "builtin_function_or_method":
                func = value.__func__ if isinstance(value, staticmethod) else value
                body.append("    @staticmethod\n    " + signature(attr, func.__doc__, False))
            elif callable(value) or type(value).__name__ == "instancemethod":
                line = signature(attr, doc, True)
                if narrows(cls, attr, line):
                    line += "  # type: ignore[override]"
                body.append("    " + line)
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
        body = "\n\n".join(parts)
        for name, (alias, owner) in NAMED_CLASSES.items():
            if re.search(r"\b%s\b" % alias, body):
                if owner == mod.__name__:
                    parts.append(f"{alias} = {name}")
                else:
                    imports.add(f"from {owner} import {name} as {alias}")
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
