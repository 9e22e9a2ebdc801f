"""Every public class and function, imported from the module its contract puts it in, with its
signature as the contract writes it: one table, kept as a module per area in public_signatures/
(each a list ROWS of (module path, qualified name, expected signature or None to only import it);
_shared.py holds the signatures many stages share).

The expected text is the contract's own definition as `inspect.signature` shows it: an operation of an
object shows `self`, a static one does not, a class shows its constructor, and no annotation is
written. A default may be written as the contract names it (`IMAGE`, `DEFAULT_MODEL_ID`): it is read in
the namespace of the module and the class. The library's signature is compared without its
annotations and as far as the contract's reaches: the keywords an operation names before its
`**kwargs` are names its `**kwargs` takes, and a setting the contract does not give, with a default and
after the contract's own positional parameters, is one that leaves every call the contract allows as it
was.
Defaults compare by value and kind: 1 is not 1.0, nor True; an enumeration member equals its value.
A record's field that starts as a new list or map each time shows its default as `<factory>`."""
import dataclasses
import importlib
import importlib.util
import inspect
import pathlib
import sys

import pytest

FOLDER = pathlib.Path(__file__).parent / "public_signatures"


def _rows():
    rows = []
    sys.path.insert(0, str(FOLDER))  # for the signatures the tables share (_shared.py)
    for path in sorted(FOLDER.glob("[!_]*.py")):
        spec = importlib.util.spec_from_file_location(f"public_signatures_{path.stem}", path)
        table = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(table)
        rows += [(path.stem, *row) for row in table.ROWS]
    return rows


ROWS = _rows()


def _contract_signature(text, module, owner, obj):
    namespace = dict(vars(module))
    for scope in (owner, obj):  # a default may name an attribute of the class
        if inspect.isclass(scope):
            namespace.update(vars(scope))
    namespace["_factory"] = dataclasses._HAS_DEFAULT_FACTORY
    exec(f"def _contract{text.replace('<factory>', '_factory')}: pass", namespace)  # the table's own texts
    return inspect.signature(namespace["_contract"])


def _as_far_as_the_contract(actual, contract):
    """`actual` without annotations and without what it adds to the contract's signature."""
    named = set(contract.parameters)
    takes_any = any(p.kind is p.VAR_KEYWORD for p in contract.parameters.values())
    params = list(actual.parameters.values())
    last_named_positional = max([i for i, p in enumerate(params)
                                 if p.name in named and p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)],
                                default=-1)
    kept = []
    for i, p in enumerate(params):
        if p.name not in named:
            if p.kind is p.KEYWORD_ONLY and (takes_any or p.default is not p.empty):
                continue
            if p.kind is p.POSITIONAL_OR_KEYWORD and p.default is not p.empty and i > last_named_positional:
                continue
        kept.append(p.replace(annotation=p.empty))
    return actual.replace(parameters=kept, return_annotation=actual.empty)


def _same_default(a, b):
    if a is inspect.Parameter.empty or b is inspect.Parameter.empty:
        return a is b
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    return (isinstance(a, type(b)) or isinstance(b, type(a))) and a == b


def _agree(actual, contract):
    if len(actual.parameters) != len(contract.parameters):
        return False
    return all(a.name == p.name and a.kind == p.kind and _same_default(a.default, p.default)
               for a, p in zip(actual.parameters.values(), contract.parameters.values()))


@pytest.mark.parametrize("area, module, name, expected", ROWS, ids=[f"{a}:{m}:{n}" for a, m, n, _ in ROWS])
def test_a_public_name_imports_with_its_signature(area, module, name, expected):
    owner, obj = None, importlib.import_module(module)
    home = obj
    for attribute in name.split("."):
        owner, obj = obj, getattr(obj, attribute)
    if expected is None:
        return
    contract = _contract_signature(expected, home, owner, obj)
    actual = _as_far_as_the_contract(inspect.signature(obj), contract)
    assert _agree(actual, contract), f"the library's {actual} is the contract's {contract}"
