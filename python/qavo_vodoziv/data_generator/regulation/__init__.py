"""Regulation data generators: the knowledge-graph data of Indonesian regulations."""

from qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator import IDRegulationGraphDataGenerator

__all__ = ["IDRegulationGraphDataGenerator"]
