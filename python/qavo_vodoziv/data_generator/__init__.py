"""Data generators: the contract."""

from qavo_vodoziv.data_generator.base_data_generator import BaseDataGenerator

__all__ = ["BaseDataGenerator"]
