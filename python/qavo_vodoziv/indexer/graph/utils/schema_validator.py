"""Validation of knowledge-graph schemas before schema-guided extraction."""

from qavo_vodoziv._core.indexer.graph.utils.schema_validator import validate_kg_schema

__all__ = ["validate_kg_schema"]
