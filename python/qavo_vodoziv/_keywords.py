"""Constructors written in Python refuse a misspelt keyword with the name nearest to it, as every
compiled class of the package does ("... got an unexpected keyword argument 'extx'. Did you mean
'ext'?"): an ``__init__`` of one's own through `nearest_keyword`, a record's generated one (a
dataclass) through `nearest_keywords`."""

import functools
from typing import Any, Callable, TypeVar, cast

_Init = TypeVar("_Init", bound=Callable[..., Any])
_Class = TypeVar("_Class", bound=type)


def nearest_keyword(init: _Init) -> _Init:
    """`init` (an ``__init__``) checked first for keywords it does not take: TypeError naming the
    nearest one it takes, in Python's own words."""
    code = init.__code__
    accepted = code.co_varnames[1:code.co_argcount + code.co_kwonlyargcount]

    @functools.wraps(init)
    def checked(self: Any, *args: Any, **kwargs: Any) -> Any:
        for name in kwargs:
            if name not in accepted:
                from qavo_vodoziv._core._support import unexpected_keyword_message

                raise TypeError(unexpected_keyword_message(init.__qualname__, name, list(accepted)))
        return init(self, *args, **kwargs)

    return cast(_Init, checked)


def nearest_keywords(cls: _Class) -> _Class:
    """`cls` with its ``__init__`` (a dataclass's generated one, say) checked by `nearest_keyword`."""
    cls.__init__ = nearest_keyword(cls.__init__)  # type: ignore[misc]
    return cls
