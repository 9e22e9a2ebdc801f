"""Graph store capabilities: the generic one and Neo4j over its HTTP Cypher API."""

from qavo_vodoziv._core.platform.qavo_datastore.graph import BaseGraphCapability, Neo4jGraphCapability

__all__ = ["BaseGraphCapability", "Neo4jGraphCapability"]
