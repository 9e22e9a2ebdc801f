"""Parameters of the public operations and constructors as callers write them, with their types
and defaults: one table, read when qavo_vodoziv._core loads.

The compiled module writes each entry as the signature line of the function's docstring (what
``help()`` and editors show, and what python/make_stubs.py turns into the type stubs), so the
stubs follow this table and nothing else. Where the compiled function names its parameters
itself, the entry must name the same ones with the same defaults: a difference is recorded in
``qavo_vodoziv._core._signature_drift`` (which the tests keep empty) and the compiled names stay.

Keys are the public module path of a class and an operation. An entry of a contract base
(``qavo_vodoziv._contracts.BaseLoader.load``) also types the same operation of every stage class
that defines its own, unless that class has an entry of its own. A parameter is
``(name, type)``, or ``(name, type, default)`` with the default written as Python writes it;
``"*"`` makes the parameters after it keyword-only, ``"*args"`` takes further positional
arguments and ``"**kwargs"`` any other keyword (the operation's own keywords, which its help
text lists). Types are spelt with ``typing`` names; ``Element`` is the element record.
"""
import re

SOURCE = "Union[str, bytes, os.PathLike[str]]"
ELEMENT = "Union[Mapping[str, Any], Element]"
ELEMENTS = f"Sequence[{ELEMENT}]"
ARGS = "*args"
KW = "**kwargs"

SIGNATURES = {
    # Contract operations, shared by every stage class of the contract.
    "qavo_vodoziv._contracts.BaseLoader.load": (
        ("source", SOURCE), ("loaded_elements", f"Optional[{ELEMENTS}]", "None"), KW),
    "qavo_vodoziv._contracts.BaseParser.parse": (("loaded_elements", ELEMENTS), KW),
    "qavo_vodoziv._contracts.BaseChunker.chunk": (("elements", ELEMENTS), KW),
    "qavo_vodoziv._contracts.BaseDataGenerator.generate": (("elements", f"Optional[{ELEMENTS}]"), KW),
    "qavo_vodoziv._contracts.BaseDownloader.download": (("source", "str"), ("output", SOURCE), KW),
    "qavo_vodoziv._contracts.BaseIndexer.index_file_chunks": (("elements", ELEMENTS), ("file_id", "str"), KW),
    "qavo_vodoziv._contracts.BaseIndexer.get_file_chunks": (("file_id", "str"), ("page", "int", "0"),
                                                            ("size", "int", "20"), KW),
    "qavo_vodoziv._contracts.BaseIndexer.delete_file_chunks": (("file_id", "str"), KW),
    "qavo_vodoziv._contracts.BaseIndexer.index_chunks": (("elements", ELEMENTS), KW),
    "qavo_vodoziv._contracts.BaseIndexer.index_chunk": (("element", ELEMENT), KW),
    "qavo_vodoziv._contracts.BaseIndexer.get_chunk": (("chunk_id", "str"), ("file_id", "str"), KW),
    "qavo_vodoziv._contracts.BaseIndexer.update_chunk": (("element", ELEMENT), KW),
    "qavo_vodoziv._contracts.BaseIndexer.update_chunk_metadata": (("chunk_id", "str"), ("file_id", "str"),
                                                                  ("metadata", "Mapping[str, Any]"), KW),
    "qavo_vodoziv._contracts.BaseIndexer.delete_chunk": (("chunk_id", "str"), ("file_id", "str"), KW),

    # Stages whose operation differs from the contract's.
    "qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer.LlamaIndexGraphRAGIndexer.index_file_chunks": (
        ("elements", ELEMENTS), ("file_id", "Optional[str]", "None"), KW),
    "qavo_vodoziv.indexer.graph.light_rag_graph_rag_indexer.LightRAGGraphRAGIndexer.delete_chunk": (
        ("chunk_id", "str"), ("file_id", "Optional[str]", "None"), KW),
    "qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer.delete_chunk": (
        ("chunk_id", "str"), ("file_id", "Optional[str]", "None"), KW),
    "qavo_vodoziv.indexer.graph.regulation.graph_indexer.GraphIndexer.delete_chunk": (
        ("chunk_id", "str"), ("file_id", "str", "''"), KW),

    # Routers: what each one routes.
    "qavo_vodoziv.orx_router.loader_router.LoaderRouter.route": (("source", SOURCE), ARGS, KW),
    "qavo_vodoziv.orx_router.parser_router.ParserRouter.route": (("source", ELEMENTS), ARGS, KW),
    "qavo_vodoziv.orx_router.converter_router.ConverterRouter.route": (("source", SOURCE), ARGS, KW),
    "qavo_vodoziv.orx_router.downloader_router.DownloaderRouter.route": (("source", "str"), ARGS, KW),
    "qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router.IDRegulationLoaderRouter.route": (
        ("source", SOURCE), ARGS, KW),
    "qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router.IDRegulationChunkerRouter.route": (
        ("source", ELEMENTS), ARGS, KW),

    # Pipelines: their own operations.
    "qavo_vodoziv.loader.pipeline_loader.PipelineLoader.load": (("source", SOURCE), KW),
    "qavo_vodoziv.parser.pipeline_parser.PipelineParser.parse": (("elements", ELEMENTS), KW),

    # Settings.
    "qavo_vodoziv.loader.pdf.pymupdf_loader.PyMuPDFLoader.__init__": (
        ("fallback_to_image", "bool", "True"),
        ("page_dpi", "int", "150"),
        ("keep_line_starts", "bool", "False"),
    ),
    "qavo_vodoziv.chunker.structured_element.text_splitter.RecursiveCharacterTextSplitter.__init__": (
        ("separators", "Optional[Sequence[str]]", "None"),
        ("chunk_size", "int", "4000"),
        ("chunk_overlap", "int", "200"),
    ),
    "qavo_vodoziv.chunker.structured_element.text_splitter.RecursiveCharacterTextSplitter.split_text": (
        ("text", "str"),
    ),
    "qavo_vodoziv.data_generator.metadata_enrichment_data_generator.MetadataEnrichmentDataGenerator.__init__": (
        ("kwargs_to_unpack_into_metadata", "Optional[Sequence[str]]", "None"),
        ("kwargs_to_keep_as_metadata_value", "Optional[Sequence[str]]", "None"),
    ),
    "qavo_vodoziv.data_generator.llm_derived_element_data_generator.LLMDerivedElementDataGenerator.__init__": (
        "*",
        ("enabled", "bool", "False"),
        ("target_structures", "Optional[Sequence[str]]", "None"),
        ("derivation_kind", "Optional[str]", "None"),
        ("system_prompt", "Optional[str]", "None"),
        ("user_prompt", "Optional[str]", "None"),
        ("model_id", "str", "'google/gemini-2.5-flash'"),
        ("credentials", "Any", "None"),
        ("config", "Optional[Mapping[str, Any]]", "None"),
        ("max_concurrent_requests", "int", "25"),
    ),
    ("qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator."
     "IDRegulationComplianceDataGenerator.__init__"): (
        "*",
        ("model_id", "str"),
        ("credentials", "Any", "None"),
        ("concept_system_prompt", "Optional[str]", "None"),
        ("concept_user_prompt", "Optional[str]", "None"),
        ("obligation_system_prompt", "Optional[str]", "None"),
        ("obligation_user_prompt", "Optional[str]", "None"),
        ("concept_extraction_enabled", "bool", "True"),
        ("obligation_extraction_enabled", "bool", "True"),
        ("skip_section_types", "Optional[Iterable[str]]", "None"),
        ("min_text_length", "int", "50"),
        ("hyperparameters", "Optional[Mapping[str, Any]]", "None"),
        ("retry_config", "Optional[Mapping[str, Any]]", "None"),
        ("max_concurrent_requests", "int", "10"),
    ),
    ("qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator."
     "LLMTextRewriteDataGenerator.__init__"): (
        "*",
        ("default_model_id", "str", "'google/gemini-2.5-flash'"),
        ("default_system_prompt", "str", "DEFAULT_SYSTEM_PROMPT"),
        ("default_user_prompt", "str", "'<ELEMENT_TEXT>\\n{text}\\n</ELEMENT_TEXT>'"),
        ("default_text_rewrite_enabled", "bool", "True"),
        ("default_structures_to_rewrite", "Optional[Sequence[str]]", "None"),
        ("default_hyperparameters", "Mapping[str, Any]", "{}"),
        ("default_retry_config", "Mapping[str, Any]", "{}"),
        ("default_include_media_images_as_context", "bool", "True"),
        ("max_concurrent_requests", "int", "25"),
    ),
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


def _declared(params):
    """The declared parameters as (name, default or None, type or None), and their signature
    text."""
    names, texts = [], []
    for param in params:
        if param in ("*", ARGS, KW):
            texts.append(param)
            if param != "*":
                names.append((param, None, None))
            continue
        pname, ptype = param[0], param[1]
        default = param[2] if len(param) > 2 else None
        names.append((pname, default, ptype))
        texts.append(f"{pname}: {ptype}" + (f" = {default}" if default is not None else ""))
    return names, texts


_SCALARS = ("int", "float", "bool", "str")


def _scalar(kind):
    """The scalar type a type names ("Optional[int]" -> "int"), or None for any other type."""
    kind = (kind or "").replace(" ", "")
    if kind.startswith("Optional[") and kind.endswith("]"):
        kind = kind[len("Optional["):-1]
    return kind if kind in _SCALARS else None


def _same_type(compiled, declared):
    """Whether a compiled parameter's type and the declared one agree: two scalar types (int,
    float, bool, str) must be the same one, and a scalar on one side only is a difference unless
    the other side is untyped (a compiled `object`)."""
    if compiled is None or declared is None or compiled.replace(" ", "") in ("object", "Any"):
        return True
    a, b = _scalar(compiled), _scalar(declared)
    if a is None and b is None:
        return True
    return a == b


def _matches(compiled, declared, params, keywords_only_overload):
    """Whether one compiled signature takes what the table declares: the same names in the same
    order, the same defaults (a declared default the compiled one lacks is the default of an
    overload taking keywords only) and the same scalar types. A compiled `(*args, **kwargs)`
    takes anything, a compiled `(**kwargs)` any keyword-only parameters."""
    names = [n for n, _, _ in compiled]
    if names == [ARGS, KW]:
        return True
    if names == [KW]:
        return bool(params) and params[0] == "*"
    if names != [n for n, _, _ in declared]:
        return False
    return all((c == d or (c is None and keywords_only_overload)) and _same_type(ct, dt)
               for (_, c, ct), (_, d, dt) in zip(compiled, declared))


def _drift(where, overloads, declared, params):
    """What the compiled function and the table disagree on (None when one overload takes what
    the table declares)."""
    if len(overloads) > 1:  # an overload taking anything is a guard that only reports a bad call
        overloads = [o for o in overloads if [n for n, _, _ in o] != [ARGS, KW]]
    keywords_only = any([n for n, _, _ in o] == [KW] for o in overloads)
    if any(_matches(o, declared, params, keywords_only) for o in overloads):
        return None

    def shown_param(n, d, t):
        return n + (f": {t}" if t else "") + (f" = {d}" if d is not None else "")

    shown = " or ".join("(" + ", ".join(shown_param(*p) for p in o) + ")" for o in overloads)
    wanted = ", ".join(shown_param(*p) for p in declared)
    return f"{where}: the compiled function takes {shown}, the table declares ({wanted})"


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


def apply(core, write):
    """Writes every entry as the signature line of its functions (`write(function, doc)` sets a
    compiled function's docstring) and answers what the table and the compiled functions
    disagree on."""
    drift = []
    classes = _classes(core)
    own = {}  # (class, operation) -> key of the class's own entry
    for key in SIGNATURES:
        path, op = key.rsplit(".", 1)
        cls = _resolve(core, path)
        if not isinstance(cls, type):
            drift.append(f"{key}: no such class")
            continue
        own[(cls, op)] = key
    for (owner, op), key in own.items():
        targets = [owner]
        if "_qavo_contract" in vars(owner):
            targets += [c for c in classes if c is not owner and issubclass(c, owner) and op in vars(c)
                        and (c, op) not in own]
        names, texts = _declared(SIGNATURES[key])
        for cls in targets:
            function = vars(cls).get(op)
            if function is None:
                drift.append(f"{key}: {cls.__name__} has no {op}")
                continue
            lines, overloaded = _compiled_signatures(getattr(function, "__doc__", None), op)
            overloads = [_params_of(line, op) for line in lines]
            if not overloads or any(o[0] is None for o in overloads):
                drift.append(f"{key}: {cls.__name__}.{op} has no signature to compare")
                continue
            problem = _drift(f"{cls.__module__}.{cls.__name__}.{op}", [o[0] for o in overloads], names,
                             SIGNATURES[key])
            if problem:
                drift.append(problem)
                continue
            answer = overloads[0][1]
            doc = function.__doc__ or ""
            rest = "" if overloaded else doc.split("\n", 1)[1].strip() if "\n" in doc else ""
            signature = f"{op}({', '.join(['self'] + texts)}) -> {answer or 'object'}"
            write(function, signature + ("\n\n" + rest if rest else "") + "\n")
    return drift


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
    (its constructor) and for its instances (their call, or None when they are not callable).
    A class derived from it in Python has signatures of its own, so it gets None."""

    def __init__(self, owner, of_class, of_instance=None):
        self.owner, self.of_class, self.of_instance = owner, of_class, of_instance

    def __get__(self, obj, owner=None):
        if obj is None:
            return self.of_class if owner is self.owner else None
        return self.of_instance if type(obj) is self.owner else None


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
    `__signature__`: its constructor's, and for a store class its call's, the settings it is
    built from."""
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
        of_instance = None
        settings = vars(cls).get("_settings")
        if settings is not None:
            of_instance = inspect.Signature([
                inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY,
                                  default=inspect.Parameter.empty if default is None else _literal(default))
                for name, _, default in settings])
        if of_class is not None or of_instance is not None:
            cls.__signature__ = _SignatureOf(cls, of_class, of_instance)


def _literal(text):
    import ast

    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return ...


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


def type_store_classes(core, write):
    """Writes the call of every store class's own type as its settings declare them: keyword-only,
    typed, with their defaults."""
    for cls in _classes(core):
        settings = vars(cls).get("_settings")
        call = vars(cls).get("__call__")
        if settings is None or call is None:
            continue
        params = [f"{name}: {kind}" + (f" = {default}" if default is not None else "")
                  for name, kind, default in settings]
        store = cls.__name__[:-len("Class")] if cls.__name__.endswith("Class") else cls.__name__
        write(call, f"__call__(self, *, {', '.join(params)}) -> BaseDataStore\n\n"
                    f"Builds a {store} from its settings, given by keyword.\n")
