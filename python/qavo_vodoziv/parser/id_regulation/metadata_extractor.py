"""Regulation metadata extraction: the document-level record of a regulation from its text."""

import logging

from qavo_vodoziv._core.parser.id_regulation import metadata_extractor as _core
from qavo_vodoziv.parser.id_regulation.models import RAZovivadidaVadaduMetadata, _legislation_type

logger = logging.getLogger(__name__)


def extract_regulation_metadata(full_text, pdf_path):
    """The metadata of one regulation from its content text; the stem of ``pdf_path`` is the
    title of last resort."""
    fields = _core.extract_regulation_metadata(full_text, pdf_path)
    fields["legislation_type"] = _legislation_type(fields["legislation_type"])
    return RAZovivadidaVadaduMetadata(**fields)


__all__ = ["extract_regulation_metadata"]
