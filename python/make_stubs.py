"""Writes type stubs (.pyi) of the compiled module qavo_vodoziv._core, read from the module itself.

Usage: make_stubs.py <package folder>   (the folder holding qavo_vodoziv/_core*.so)

Every submodule of _core becomes <package>/_core/<path>/__init__.pyi with its classes (bases,
methods, properties, constants) and functions. Signatures come from the typed line at the head of
each docstring, the one help() shows, which the module composes where it defines each function
(from its declared settings and types, and the types of its C++ parameters):
  * a type names Python's own types, the classes of the package (imported into the stub) or a
    standard module's ("logging.Logger"); one a stub cannot spell becomes ``Any``;
  * a default is written as the typed line gives it: a literal as it stands, a name (a class's
    default, a module's constant) where the stub can reach it, else ``...``;
  * private names (a leading underscore) are left out, except those the package's own modules
    reach in the compiled module, which they need to type-check.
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
          "type", "List", "Dict", "Tuple", "Optional", "Union", "Callable", "Iterable", "Iterator", "Sequence", "Set",
          "Any", "Mapping", "Type", "NoReturn", "os.PathLike"}
HEADER = ('# Type stubs of the compiled module, written by python/make_stubs.py from the module itself.\n'
          '# The keyword-only parameters of a stage operation are the keywords it reads, typed, so a\n'
          '# checker flags a value of the wrong type. Its **kwargs takes any other keyword, which is\n'
          '# handed on (to a subclass or the other stages of a pipeline); at run time one that no stage\n'
          '# reads warns with qavo_vodoziv.UnusedKeywordWarning, naming the nearest keyword it reads.\n'
          'import os\n'
          'from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, NoReturn, Optional, Sequence, '
          'Set, Tuple, Type, Union\n')

# Classes of the module that the typed signature lines name, by the alias a stub writes and the
# module that defines them.
NAMED_CLASSES = {"Element": ("_Element", "qavo_vodoziv._core.model.element")}

# The special methods a stub shows; every other name that begins with "__" is Python's own.
SHOWN_SPECIAL = ("__init__", "__call__", "__iter__", "__len__", "__getitem__", "__contains__", "__enter__",
                 "__exit__")


def split_params(text):
    """The parameters of a signature, split at its top-level commas."""
    params, depth, current, quote = [], 0, "", None
    for ch in text:
        if quote:
            quote = None if ch == quote and not current.endswith("\\") else quote
        elif ch in "'\"":
            quote = ch
        else:
            depth += 1 if ch in "[({" else -1 if ch in "])}" else 0
        if ch == "," and depth == 0 and not quote:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


def split_default(param):
    """(name and type, default or None) of one parameter: the default follows the first "=" that
    stands outside brackets and quotes."""
    depth, quote = 0, None
    for i, ch in enumerate(param):
        if quote:
            quote = None if ch == quote and param[i - 1] != "\\" else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "[({":
            depth += 1
        elif ch in "])}":
            depth -= 1
        elif ch == "=" and depth == 0:
            return param[:i], param[i + 1:].strip()
    return param, None


def is_literal(text):
    try:
        ast.literal_eval(text)
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        return False
    return True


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


def is_private(name):
    return name.startswith("_") and not (name.startswith("__") and name.endswith("__"))


def names_the_package_reaches(package):
    """The private names the package's own modules import from the compiled module or read as
    attributes: the stubs keep these, so that the package type-checks against them."""
    reached = set()
    compiled = os.path.join(package, "_core")
    for folder, _, files in os.walk(package):
        if folder == compiled or folder.startswith(compiled + os.sep):
            continue
        for file in files:
            if not file.endswith(".py"):
                continue
            with open(os.path.join(folder, file), encoding="utf-8") as f:
                tree = ast.parse(f.read())
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and (node.module or "").startswith("qavo_vodoziv._core"):
                    reached.update(alias.name for alias in node.names if is_private(alias.name))
                elif isinstance(node, ast.Attribute) and is_private(node.attr):
                    reached.add(node.attr)
    return reached


class Writer:
    def __init__(self, root, core, reached):
        self.root = root
        self.core = core
        self.reached = reached
        self.owner = {}  # class -> (stub module, name)
        self.by_name = {}  # a class's name -> the classes of that name
        self.constants = {}  # a module constant's name -> the modules that hold it
        self.current = None  # the module whose stub is being written

    def modules(self, module, seen=None):
        seen = seen if seen is not None else set()
        if module.__name__ in seen:
            return
        seen.add(module.__name__)
        yield module
        for value in vars(module).values():
            if isinstance(value, types.ModuleType) and value.__name__.startswith(module.__name__ + "."):
                yield from self.modules(value, seen)

    def scan(self):
        for mod in self.modules(self.core):
            for name, value in vars(mod).items():
                if inspect.isclass(value) and value not in self.owner:
                    self.owner[value] = (mod.__name__, name)
                elif not callable(value) and not isinstance(value, types.ModuleType) and name.isidentifier():
                    self.constants.setdefault(name, []).append(mod.__name__)
        for cls, (_, name) in self.owner.items():
            self.by_name.setdefault(name, set()).add(cls)
            # A private class that a shown class derives from stays, as the base it is.
            self.reached.update(self.owner[base][1] for base in cls.__bases__ if base in self.owner)

    def shown(self, name):
        """Whether a stub shows the name."""
        return not is_private(name) or name in self.reached

    # Types -----------------------------------------------------------------------------------

    def class_alias(self, cls, imports):
        mod, name = self.owner[cls]
        if mod == self.current:
            return name
        alias = "_" + re.sub(r"\W", "_", mod + "_" + name)
        imports.add(f"from {mod} import {name} as {alias}")
        return alias

    def type_name(self, name, imports):
        """A name of a typed line as a stub spells it (importing what it needs), or Any."""
        if name in SIMPLE:
            return name
        if name in NAMED_CLASSES:
            return NAMED_CLASSES[name][0]
        if "." not in name:
            found = self.by_name.get(name, ())
            return self.class_alias(next(iter(found)), imports) if len(found) == 1 else "Any"
        # A dotted path: a class of the package, or of one of Python's own modules.
        module_name, _, attr = name.rpartition(".")
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            return "Any"
        value = getattr(module, attr, None)
        if not inspect.isclass(value):
            return "Any"
        if value in self.owner:
            return self.class_alias(value, imports)
        if module_name.startswith("qavo_vodoziv"):
            alias = "_" + re.sub(r"\W", "_", name)
            imports.add(f"from {module_name} import {attr} as {alias}")
            return alias
        imports.add(f"import {module_name}")
        return name

    def annotation(self, text, imports):
        """A type as a stub may spell it: names it cannot resolve become Any."""
        text = text.strip()
        if not text:
            return "Any"
        text = re.sub(r"[A-Za-z_][\w.]*", lambda m: self.type_name(m.group(0), imports), text)
        try:
            ast.parse(text, mode="eval")
        except SyntaxError:
            return "Any"
        return "Any" if text == "object" else text

    # Defaults --------------------------------------------------------------------------------

    def default(self, text, cls, mod, imports):
        """A default as a stub writes it: a literal as it stands; a name of the class (its own
        default), of the module, or a constant of another module of the package (imported);
        else `...`."""
        if is_literal(text):
            return text
        first = text.split(".", 1)[0]
        if not re.fullmatch(r"[A-Za-z_][\w.]*", text) or not first.isidentifier():
            return "..."
        if cls is not None and first in vars(cls) and self.shown(first):
            return text
        if first in vars(mod) and self.shown(first):
            return text
        holders = [m for m in self.constants.get(first, ()) if m != mod.__name__]
        if len(holders) >= 1 and "." not in text and self.shown(first):
            imports.add(f"from {holders[0]} import {first}")
            return text
        return "..."

    # Signatures ------------------------------------------------------------------------------

    def signature(self, name, doc, method, imports, cls=None, mod=None, returns=None):
        """`def name(...) -> T: ...` from the typed line of a docstring; `returns` replaces the
        answer's type."""
        first = (doc or "").split("\n", 1)[0]
        m = re.match(re.escape(name) + r"\((.*)\)(?:\s*->\s*(.+))?$", first)
        if name == "__init__":
            returns = "None"
        if not m or "Overloaded function" in (doc or ""):
            args = "self, *args: Any, **kwargs: Any" if method else "*args: Any, **kwargs: Any"
            return f"def {name}({args}) -> {returns or 'Any'}: ..."
        out = []
        for i, p in enumerate(split_params(m.group(1))):
            if p in ("*", "/"):
                out.append(p)
                continue
            if p.startswith("**") or p.startswith("*"):
                star = "**" if p.startswith("**") else "*"
                pname = p.lstrip("*").split(":")[0].strip() or ("kwargs" if star == "**" else "args")
                out.append(f"{star}{pname}: Any")
                continue
            head, default = split_default(p)
            pname, _, ann = head.partition(":")
            pname = pname.strip()
            if method and i == 0:
                out.append("self")
                continue
            if not pname.isidentifier() or keyword.iskeyword(pname):
                pname = f"arg{i}"
            text = f"{pname}: {self.annotation(ann, imports)}"
            if default is not None:
                text += " = " + self.default(default, cls, mod, imports)
            out.append(text)
        if method and not out:
            out.append("self")
        ret = returns or self.annotation(m.group(2) or "None", imports)
        return f"def {name}({', '.join(out)}) -> {ret}: ..."

    def property_type(self, prop, imports):
        """The type a bound property's getter answers (`Any` when it cannot be told)."""
        first = (getattr(prop.fget, "__doc__", None) or "").split("\n", 1)[0]
        m = re.search(r"\)\s*->\s*(.+)$", first)
        return self.annotation(m.group(1), imports) if m else "Any"

    # Classes and modules ---------------------------------------------------------------------

    def base_names(self, cls, imports):
        return [self.class_alias(base, imports) for base in cls.__bases__ if base in self.owner]

    def write_class(self, cls, name, mod, imports):
        bases = self.base_names(cls, imports)
        out = f"class {name}({', '.join(bases)}):\n" if bases else f"class {name}:\n"
        out += quoted_doc(first_paragraph(cls.__doc__, name), "    ")
        body = []
        # Attributes first, so that the defaults that name them follow them.
        items = sorted(vars(cls).items(), key=lambda item: (isinstance(item[1], property) or callable(item[1])
                                                            or type(item[1]).__name__ == "instancemethod", item[0]))
        for attr, value in items:
            if attr.startswith("__") and attr.endswith("__"):
                if attr not in SHOWN_SPECIAL:
                    continue
            elif not self.shown(attr):
                continue
            doc = getattr(value, "__doc__", None)
            if isinstance(value, property):
                kind = self.property_type(value, imports)
                body.append(f"    @property\n    def {attr}(self) -> {kind}: ...")
                if value.fset is not None:
                    body.append(f"    @{attr}.setter\n    def {attr}(self, value: {kind}) -> None: ...")
            elif isinstance(value, staticmethod) or type(value).__name__ == "builtin_function_or_method":
                func = value.__func__ if isinstance(value, staticmethod) else value
                body.append("    @staticmethod\n    " + self.signature(attr, func.__doc__, False, imports, cls, mod))
            elif callable(value) or type(value).__name__ == "instancemethod":
                line = self.signature(attr, doc, True, imports, cls, mod)
                if self.narrows(cls, attr, line):
                    line += "  # type: ignore[override]"
                body.append("    " + line)
            elif inspect.isclass(value):
                continue
            elif attr.isidentifier():
                body.append(f"    {attr}: {self.annotation(type(value).__name__, imports)}")
        out += "\n".join(body) + "\n" if body else ("    ...\n" if not cls.__doc__ else "")
        return out

    @staticmethod
    def narrows(cls, name, line):
        """True when a method refuses a call that a base class's method of the same name takes:
        it takes only the keywords it names (a stage operation that refuses the others), or it
        requires a keyword (an indexer's store settings)."""
        if name.startswith("__"):
            return False
        params = split_params(line[line.index("(") + 1:line.rindex(") ->")])
        keyword_only = params[params.index("*") + 1:] if "*" in params else []
        requires = any(split_default(p)[1] is None and not p.startswith("**") for p in keyword_only)
        if not requires and any(p.startswith("**") for p in params):
            return False
        return any(name in vars(base) for base in cls.__mro__[1:] if base is not object)

    def write_module(self, mod):
        self.current = mod.__name__
        imports, parts = set(), []
        # Constants first, so that the defaults that name them follow them.
        items = sorted(vars(mod).items(), key=lambda item: (inspect.isclass(item[1]) or callable(item[1]), item[0]))
        for name, value in items:
            if name.startswith("__") or not self.shown(name):
                continue
            if isinstance(value, types.ModuleType):
                continue
            if inspect.isclass(value):
                if self.owner.get(value) == (mod.__name__, name):
                    parts.append(self.write_class(value, name, mod, imports))
                elif value in self.owner:
                    src, real = self.owner[value]
                    imports.add(f"from {src} import {real} as {name}")
            elif callable(value):
                parts.append(self.signature(name, getattr(value, "__doc__", None), False, imports, None, mod))
            elif name.isidentifier():
                parts.append(f"{name}: {self.annotation(type(value).__name__, imports)}")
        relative = mod.__name__.split(".")[2:]  # after qavo_vodoziv._core
        folder = os.path.join(self.root, "_core", *relative)
        os.makedirs(folder, exist_ok=True)
        for name, (alias, owner) in NAMED_CLASSES.items():
            if any(re.search(r"\b%s\b" % alias, part) for part in parts):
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
    writer = Writer(package, core, names_the_package_reaches(package))
    writer.scan()
    for mod in writer.modules(core):
        writer.write_module(mod)


if __name__ == "__main__":
    main()
