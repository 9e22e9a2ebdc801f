"""Graph records: a node (id, label, properties) and a directed relationship between node ids."""

from qavo_vodoziv._core.platform.qavo_core.graph import Edge, Node

__all__ = ["Node", "Edge"]
