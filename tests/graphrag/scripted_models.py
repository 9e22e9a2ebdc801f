"""Scripted language-model and embedding functions for the graph-RAG store tests: answers come
from the text they are given, so no model is downloaded or called."""

import hashlib
import types
import typing

from pydantic import BaseModel

# The names the scripted models recognise as entities.
NAMES = ("Zorblat", "Quixel", "Mordane", "Vextor")


def names_in(text):
    return [name for name in NAMES if name in text]


def vector(text, dim=8):
    """A deterministic embedding of a text."""
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return [b / 255.0 + 0.01 for b in digest[:dim]]


def empty_answer(model):
    """The smallest valid answer for a structured-output model: every required field empty."""
    return {name: _empty(field.annotation) for name, field in model.model_fields.items() if field.is_required()}


def _empty(annotation):
    origin = typing.get_origin(annotation)
    if origin in (list, tuple, set):
        return []
    if origin is dict:
        return {}
    if origin in (typing.Union, types.UnionType):
        args = [a for a in typing.get_args(annotation) if a is not type(None)]
        return None if len(args) < len(typing.get_args(annotation)) else _empty(args[0])
    if isinstance(annotation, type) and issubclass(annotation, BaseModel):
        return empty_answer(annotation)
    return {str: "", int: 0, float: 0.0, bool: False}.get(annotation, None)
