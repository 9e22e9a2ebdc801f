"""The help paragraphs the compiled module derives when it loads: a stage class's keywords (from
the keyword table) and a class's settings (from its constructor's signature). The texts
themselves are given by the bindings that define each class and function.
"""


def _keyword_text(name, default, doc):
    """One keyword as the help lists it: "max_pages (pages read from one document; default 100000)"."""
    parts = [doc] if doc else []
    if default is None:
        parts.insert(0, "required")
    elif default != "None":
        parts.append(f"default {default}")
    return name + (f" ({'; '.join(parts)})" if parts else "")


OWN_KEYWORDS = (
    'Any other keyword is accepted and handed on (to the steps of a subclass, or the other stages of a '
    'pipeline); one that no stage of the call reads warns, once per calling line, with '
    'qavo_vodoziv.UnusedKeywordWarning. A type checker takes keywords of your own given as **options, '
    'options being a dict[str, Any].')


def keyword_paragraphs(table):
    """The paragraph each stage class's help gets from the keyword table (rows of
    `_core._keyword_table()`: class, operation, takes any, [(name, type, default or None when
    required, text, read)], refuses others): what each operation reads, what it accepts without
    effect, and what becomes of any other keyword. Operations that read the same keywords share a
    sentence."""
    by_class = {}
    for cls, op, takes_any, params, refuses in table:
        by_class.setdefault(cls, []).append((op, takes_any, tuple(params), refuses))
    out = {}
    for cls, rows in by_class.items():
        groups = {}
        for op, takes_any, params, refuses in rows:
            groups.setdefault((takes_any, params, refuses), []).append(op)
        sentences = []
        refusing = False
        for (takes_any, params, refuses), ops in groups.items():
            refusing = refusing or refuses
            named = (", ".join(f"`{op}`" for op in ops) if len(ops) < 3 else "every operation")
            read = [_keyword_text(n, d, t) for n, _, d, t, r in params if r]
            unused = [_keyword_text(n, None if d is None else "None", t) for n, _, d, t, r in params if not r]
            if read:
                sentences.append(f"Keywords {named} reads: " + ", ".join(read) + ".")
            elif refuses:
                sentences.append(f"{named[0].upper() + named[1:]} takes no keyword: any is a TypeError.")
            elif not takes_any:
                sentences.append(f"{named[0].upper() + named[1:]} reads no keyword.")
            if unused:
                sentences.append("Accepted without effect: " + ", ".join(unused) + ".")
        out[cls] = " ".join(sentences + ([] if refusing else [OWN_KEYWORDS]))
    return out


def add_keyword_paragraphs(core):
    """Adds to the help of every stage class of the compiled module the paragraph of its keywords."""
    from qavo_vodoziv._signatures import _classes

    paragraphs = keyword_paragraphs(core._keyword_table())
    for cls in _classes(core):
        text = paragraphs.get(cls.__name__)
        if text and cls.__flags__ & _HEAP_TYPE:
            cls.__doc__ = (cls.__doc__ + "\n\n" if cls.__doc__ else "") + text


_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE: a class whose __doc__ may be written


def settings_of(init_doc):
    """The "Settings" paragraph of a class from its compiled constructor's signature
    ("__init__(self: X, chunk_size: int = 4000, ...) -> None"): each keyword with its default,
    or None when the constructor names none."""
    first = (init_doc or "").split("\n", 1)[0]
    if not first.startswith("__init__(") or "Overloaded function" in (init_doc or ""):
        return None
    inner = first[len("__init__("):first.rfind(")")]
    params, depth, current = [], 0, ""
    for ch in inner:
        depth += ch in "[(" and 1 or (ch in "])" and -1 or 0)
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    params.append(current.strip())
    shown = []
    for param in params[1:]:
        if not param or param.startswith("*"):
            continue
        name, _, rest = param.partition(":")
        default = rest.split("=", 1)[1].strip() if "=" in rest else None
        shown.append(f"{name.strip()}={default}" if default is not None else f"{name.strip()} (required)")
    if not shown:
        return None
    return "Settings (constructor keywords, with their defaults): " + ", ".join(shown) + "."

