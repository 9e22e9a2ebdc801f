"""The regulation graph data generator: per-chunk nodes and edges of the regulation graph."""

from qavo_vodoziv._core.data_generator.regulation.id_regulation_graph_data_generator import (
    IDRegulationGraphDataGenerator,
)

__all__ = ["IDRegulationGraphDataGenerator"]
