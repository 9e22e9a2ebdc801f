"""The types of the public operations' parameters and answers as callers write them: one table,
read when qavo_vodoziv._core loads.

Each compiled function names its parameters itself, once, with their defaults and which are
keyword-only (its `py::arg`s); pybind11 writes them as the signature line of its docstring, which
``help()``, editors and python/make_stubs.py (the type stubs) read. Where a compiled parameter
arrives as a plain Python object its line can only say ``object``: this table gives the type a
caller writes, by the parameter's name, and ``"return"`` the type of the answer. A name the
compiled function does not take, or an operation it does not have, fails the import, saying
which: a parameter or method renamed in a binding cannot leave its type behind.

Keys are the public module path of a class and an operation. An entry of a contract base
(``qavo_vodoziv._contracts.BaseLoader.load``) also types the same operation of every stage class
that defines its own, unless that class has an entry of its own. Types are spelt with ``typing``
names; ``Element`` is the element record.
"""
import re

SOURCE = "Union[str, bytes, os.PathLike[str]]"
ELEMENT = "Union[Mapping[str, Any], Element]"
ELEMENTS = f"Sequence[{ELEMENT}]"
ELEMENT_MAPS = "list[dict[str, Any]]"
RESULT = "dict[str, Any]"
ARGS = "*args"
KW = "**kwargs"
RETURN = "return"

_INDEXER = "qavo_vodoziv._contracts.BaseIndexer."

TYPES = {
    # Contract operations, shared by every stage class of the contract: what they read and answer.
    "qavo_vodoziv._contracts.BaseLoader.load": {
        "source": SOURCE, "loaded_elements": f"Optional[{ELEMENTS}]", RETURN: ELEMENT_MAPS},
    "qavo_vodoziv._contracts.BaseParser.parse": {"loaded_elements": ELEMENTS, RETURN: ELEMENT_MAPS},
    "qavo_vodoziv._contracts.BaseChunker.chunk": {"elements": ELEMENTS, RETURN: ELEMENT_MAPS},
    "qavo_vodoziv._contracts.BaseDataGenerator.generate": {"elements": f"Optional[{ELEMENTS}]", RETURN: ELEMENT_MAPS},
    "qavo_vodoziv._contracts.BaseDownloader.download": {"source": "str", "output": SOURCE, RETURN: "list[str]"},
    _INDEXER + "index_file_chunks": {"elements": ELEMENTS, "file_id": "str", RETURN: RESULT},
    _INDEXER + "get_file_chunks": {"file_id": "str", "page": "int", "size": "int", RETURN: RESULT},
    _INDEXER + "delete_file_chunks": {"file_id": "str", RETURN: RESULT},
    _INDEXER + "index_chunks": {"elements": ELEMENTS, RETURN: RESULT},
    _INDEXER + "index_chunk": {"element": ELEMENT, RETURN: RESULT},
    _INDEXER + "get_chunk": {"chunk_id": "str", "file_id": "str", RETURN: f"Optional[{RESULT}]"},
    _INDEXER + "update_chunk": {"element": ELEMENT, RETURN: RESULT},
    _INDEXER + "update_chunk_metadata": {"chunk_id": "str", "file_id": "str", "metadata": "Mapping[str, Any]",
                                         RETURN: RESULT},
    _INDEXER + "delete_chunk": {"chunk_id": "str", "file_id": "str", RETURN: RESULT},

    # Stages whose operation differs from the contract's.
    "qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer.index_file_chunks": {
        "elements": ELEMENTS, "file_id": "Optional[str]", RETURN: RESULT},
    "qavo_vodoziv.indexer.graph.light_rag_graph_rag_indexer.LightRAGGraphRAGIndexer.delete_chunk": {
        "chunk_id": "str", "file_id": "Optional[str]", RETURN: RESULT},
    "qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer.delete_chunk": {
        "chunk_id": "str", "file_id": "Optional[str]", RETURN: RESULT},
    "qavo_vodoziv.indexer.graph.regulation.graph_indexer.GraphIndexer.delete_chunk": {
        "chunk_id": "str", "file_id": "str", RETURN: RESULT},

    # Routers: what each one routes; each answers a one-entry map.
    "qavo_vodoziv.orx_router.loader_router.LoaderRouter.route": {"source": SOURCE, RETURN: RESULT},
    "qavo_vodoziv.orx_router.parser_router.ParserRouter.route": {"source": ELEMENTS, RETURN: RESULT},
    "qavo_vodoziv.orx_router.converter_router.ConverterRouter.route": {"source": SOURCE, RETURN: RESULT},
    "qavo_vodoziv.orx_router.downloader_router.DownloaderRouter.route": {"source": "str", RETURN: RESULT},
    "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router.IDRegulationLoaderRouter.route": {
        "source": SOURCE, RETURN: RESULT},
    "qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router.IDRegulationChunkerRouter.route": {
        "source": ELEMENTS, RETURN: RESULT},

    # Pipelines: their own operations.
    "qavo_vodoziv.loader.pipeline_loader.PipelineLoader.load": {"source": SOURCE, RETURN: ELEMENT_MAPS},
    "qavo_vodoziv.parser.pipeline_parser.PipelineParser.parse": {"elements": ELEMENTS, RETURN: ELEMENT_MAPS},

    # A store's search answers hit maps.
    "qavo_vodoziv.platform.qavo_datastore.data_store.BaseDataStore.search": {
        "query": "str", "limit": "int", "em_invoker_kwargs": "Optional[Mapping[str, Any]]",
        RETURN: "list[dict[str, Any]]"},

    # Settings that arrive as Python objects (a class that declares its settings in order, as
    # `__qavo_settings__`, has them typed there).
    "qavo_vodoziv.chunker.structured_element.text_splitter.RecursiveCharacterTextSplitter.__init__": {
        "separators": "Optional[Sequence[str]]"},
}


def split_params(text):
    """The parameters of a signature's text, split at its top-level commas."""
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


def _params_of(line, name):
    """The parameters of a compiled signature line "name(self: X, a: int = 1, **kwargs) -> R",
    as (name, default or None, type or None) without the first (self) one, and the answer's
    type."""
    head = name + "("
    if not line.startswith(head) or ")" not in line:
        return None, None
    inner = line[len(head):line.rfind(")")]
    answer = line[line.rfind(")") + 1:].strip()
    answer = answer[2:].strip() if answer.startswith("->") else ""
    out = []
    for param in split_params(inner):
        pname, _, rest = param.partition(":")
        default = rest.split("=", 1)[1].strip() if "=" in rest else None
        ptype = rest.split("=", 1)[0].strip() or None
        if "=" in pname:
            pname, default = pname.split("=", 1)
            default = default.strip()
        pname = pname.strip()
        pname = KW if pname.startswith("**") else ARGS if pname.startswith("*") and pname != "*" else pname
        out.append((pname, default, ptype))
    return out[1:] if out and not out[0][0].startswith("*") else out, answer


def _compiled_signatures(doc, name):
    """The signature lines of a compiled function's docstring (one per overload), and whether
    it is overloaded."""
    lines = (doc or "").split("\n")
    if "Overloaded function." in (doc or ""):
        return [line[line.index(". ") + 2:] for line in lines
                if re.match(r"\d+\. " + re.escape(name) + r"\(", line)], True
    return ([lines[0]] if lines and lines[0].startswith(name + "(") else []), False


def _classes(core):
    seen, pending, out = {id(core)}, [core], []
    root = core.__name__
    while pending:
        mod = pending.pop()
        for value in list(vars(mod).values()):
            if isinstance(value, type):
                if value not in out:
                    out.append(value)
            elif type(value).__name__ == "module" and value.__name__.startswith(root + ".") and id(value) not in seen:
                seen.add(id(value))
                pending.append(value)
    return out


def _resolve(core, dotted):
    at = core
    for part in dotted.split(".")[1:]:  # after "qavo_vodoziv"
        at = getattr(at, part, None)
        if at is None:
            return None
    return at


def _keyword_entries(core):
    """The keywords each stage operation takes, from the compiled table: (class name, operation)
    -> (takes any, [(name, type, default or None when required, text, read)])."""
    table = getattr(core, "_keyword_table", None)
    if table is None:
        return {}
    return {(cls, op): (takes_any, params) for cls, op, takes_any, params, _ in table()}


def _with_keywords(texts, entry):
    """The parameter texts of an operation (after `self`) with the keywords it reads: what the
    texts hold after a bare `*` or `*args` (keyword-only parameters, free `**kwargs`) gives way to
    the keyword-only parameters of `entry`, and to a free `**kwargs` only where the operation
    takes any name."""
    takes_any, params = entry
    out = []
    for text in texts:
        if text == "*" or text.startswith("**"):
            break
        out.append(text)
        if text.startswith("*"):  # *args: what follows is keyword-only
            break
    if params and not any(t.startswith("*") for t in out):
        out.append("*")
    for name, kind, default, *_ in params:
        out.append(f"{name}: {kind}" + (f" = {default}" if default is not None else ""))
    if takes_any:
        out.append(KW)
    return out


def _typed_line(op, params, types, answer):
    """The signature line of a compiled function's parameters `params` ((name, default, type) as
    `_params_of` reads them), each typed from `types` where it names the parameter."""
    texts = ["self"]
    for name, default, ptype in params:
        if name in ("*", ARGS, KW):
            texts.append(name)
            continue
        kind = types.get(name, ptype)
        texts.append(name + (f": {kind}" if kind else "") + (f" = {default}" if default is not None else ""))
    return f"{op}({', '.join(texts)}) -> {types.get(RETURN, answer or 'object')}"


def apply(core, write):
    """Writes the types of the table into the signature lines of the compiled functions
    (`write(function, doc)` sets a compiled function's docstring). ImportError, naming each, for
    an entry whose class, operation or parameter the compiled module does not have."""
    problems = []
    classes = _classes(core)
    own = {}  # (class, operation) -> key of the class's own entry
    for key in TYPES:
        path, op = key.rsplit(".", 1)
        cls = _resolve(core, path)
        if not isinstance(cls, type):
            problems.append(f"{key}: no such class")
            continue
        own[(cls, op)] = key
    for (owner, op), key in own.items():
        targets = [owner]
        if "_qavo_contract" in vars(owner):
            targets += [c for c in classes if c is not owner and issubclass(c, owner) and op in vars(c)
                        and (c, op) not in own]
        types = TYPES[key]
        for cls in targets:
            where = f"{cls.__module__}.{cls.__name__}.{op}"
            function = vars(cls).get(op)
            if function is None:
                problems.append(f"{key}: {cls.__name__} has no {op}")
                continue
            lines, overloaded = _compiled_signatures(getattr(function, "__doc__", None), op)
            overloads = [o for o in (_params_of(line, op) for line in lines) if o[0] is not None]
            if overloaded:  # an overload taking anything is a guard that only reports a bad call
                overloads = [o for o in overloads if [n for n, _, _ in o[0]] != [ARGS, KW]]
            if len(overloads) != 1:
                problems.append(f"{where}: no single signature line to type")
                continue
            params, answer = overloads[0]
            taken = [name for name, _, _ in params]
            # An operation a class does not offer takes anything and raises: only its answer is typed.
            unknown = [] if taken == [ARGS, KW] else [n for n in types if n != RETURN and n not in taken]
            if unknown:
                problems.append(f"{where}: the table types {unknown}, which it does not take ({', '.join(taken)})")
                continue
            doc = function.__doc__ or ""
            rest = doc.split("\n", 1)[1].strip() if "\n" in doc and not overloaded else ""
            write(function, _typed_line(op, params, types, answer) + ("\n\n" + rest if rest else "") + "\n")
    if problems:
        raise ImportError("qavo_vodoziv._signatures does not match the compiled module:\n  " + "\n  ".join(problems))


def add_keywords(core, write):
    """Writes into the signature line of every stage operation the keywords the compiled table
    says it reads (keyword-only, typed, with their defaults), in place of its free `**kwargs`."""
    keywords = _keyword_entries(core)
    for cls in _classes(core):
        for (name, op), entry in keywords.items():
            function = vars(cls).get(op) if cls.__name__ == name else None
            if function is None:
                continue
            doc = getattr(function, "__doc__", None) or ""
            first, _, rest = doc.partition("\n")
            head = op + "("
            if not first.startswith(head) or ")" not in first:
                continue
            texts = split_params(first[len(head):first.rfind(")")])
            answer = first[first.rfind(")") + 1:].strip()
            params = texts[:1] + _with_keywords(texts[1:], entry)
            rest = rest.strip()
            write(function, f"{op}({', '.join(params)}) {answer}".rstrip() + ("\n\n" + rest if rest else "") + "\n")



class _SignatureOf:
    """`__signature__` of a compiled class: what `inspect.signature` answers for the class itself
    (its constructor); None for its instances. A class derived from it in Python has signatures
    of its own, so it gets None."""

    def __init__(self, owner, of_class):
        self.owner, self.of_class = owner, of_class

    def __get__(self, obj, owner=None):
        return self.of_class if obj is None and owner is self.owner else None


def _untyped(texts):
    """The parameters of a typed signature line as a text signature that `inspect` reads: no
    types, defaults only where they are Python literals (`...` for any other), and every
    parameter after a required one that follows a default made keyword-only. None when the
    parameters cannot be written so."""
    import ast

    out, seen_default, keyword_only = [], False, False
    for text in texts:
        if text in ("*", "/"):
            keyword_only = keyword_only or text == "*"
            out.append(text)
            continue
        if text.startswith("**"):
            out.append("**" + (text[2:].split(":")[0].strip() or "kwargs"))
            continue
        if text.startswith("*"):
            keyword_only = True
            out.append("*" + (text[1:].split(":")[0].strip() or "args"))
            continue
        colon, equals = text.find(":"), text.find("=")
        if equals != -1 and (colon == -1 or equals < colon):
            name, default = text[:equals].strip(), text[equals + 1:].strip()
        else:
            name = text[:colon if colon != -1 else len(text)].strip()
            rest = text[colon + 1:] if colon != -1 else ""
            default = rest.split("=", 1)[1].strip() if "=" in rest else None
        if not name.isidentifier():
            return None
        if default is not None:
            try:
                ast.literal_eval(default)
            except (ValueError, SyntaxError):
                default = "..."
            seen_default = True
        elif seen_default and not keyword_only:
            out.append("*")
            keyword_only = True
        out.append(name if default is None else f"{name}={default}")
    try:
        ast.parse(f"def f({', '.join(out)}): pass")
    except SyntaxError:
        return None
    return out


def _functions(owner):
    """(name, function object) of the compiled functions a module or class holds itself."""
    for name, value in list(vars(owner).items()):
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if type(value).__name__ in ("builtin_function_or_method", "instancemethod"):
            yield name, value


def _text_signature(name, doc, method):
    """The text signature of a compiled function from its typed first line ("name(a: int = 1) ->
    R"), or the one that takes anything when it is overloaded or cannot be written."""
    first = (doc or "").split("\n", 1)[0]
    texts = None
    if first.startswith(name + "(") and ")" in first and "Overloaded function." not in (doc or ""):
        texts = _untyped(split_params(first[len(name) + 1:first.rfind(")")]))
    if texts is None:
        texts = (["self"] if method else []) + ["*args", "**kwargs"]
    return f"{name}({', '.join(texts)})"


def add_text_signatures(core, write):
    """Gives every compiled function a text signature, which `inspect.signature` and `help()`
    read (the typed line stays the first line of its docstring), and every compiled class a
    `__signature__`: its constructor's."""
    import inspect

    for owner in [core] + _classes(core) + _modules(core):
        is_class = isinstance(owner, type)
        for name, function in _functions(owner):
            if getattr(function, "__text_signature__", None):
                continue
            doc = function.__doc__ or ""
            method = is_class and isinstance(vars(owner)[name], classmethod) or (
                is_class and type(vars(owner)[name]).__name__ == "instancemethod")
            write(function, _text_signature(name, doc, method) + "\n--\n\n" + doc)
    for cls in _classes(core):
        if issubclass(cls, BaseException):
            continue  # exception classes keep Python's own behaviour
        # The constructor of the class, or of the nearest base that has one; a class that has none
        # (a contract, a holder of static operations) takes no arguments.
        of_class = inspect.Signature()
        for klass in cls.__mro__[:-1]:
            init = vars(klass).get("__init__")
            if init is not None and type(init).__name__ == "instancemethod":
                try:
                    signature = inspect.signature(init)
                    of_class = signature.replace(parameters=list(signature.parameters.values())[1:])
                except (TypeError, ValueError):
                    pass
                break
        cls.__signature__ = _SignatureOf(cls, of_class)


def _modules(core):
    seen, pending, out = {id(core)}, [core], []
    root = core.__name__
    while pending:
        mod = pending.pop()
        for value in list(vars(mod).values()):
            if type(value).__name__ == "module" and value.__name__.startswith(root + ".") and id(value) not in seen:
                seen.add(id(value))
                pending.append(value)
                out.append(value)
    return out


def type_settings_constructors(core, write):
    """Writes the constructor of every class that declares its settings (`__qavo_settings__`:
    whether they are keyword-only, and each one's name, type and default or None when required)
    as they are declared: typed, with their defaults."""
    for cls in _classes(core):
        settings = vars(cls).get("__qavo_settings__")
        init = vars(cls).get("__init__")
        if settings is None or init is None:
            continue
        keyword_only, params = settings
        texts = (["*"] if keyword_only else []) + [
            f"{name}: {kind}" + (f" = {default}" if default is not None else "") for name, kind, default in params]
        doc = init.__doc__ or ""
        rest = doc.split("\n", 1)[1].strip() if "\n" in doc else ""
        write(init, f"__init__({', '.join(['self'] + texts)}) -> None" + ("\n\n" + rest if rest else "") + "\n")
