"""File helpers: folders, paths, JSON, CSV and text files (written atomically)."""

from qavo_vodoziv._core.utils.file_utils import (
    create_folder,
    create_full_path,
    read_json_file,
    save_file,
    save_to_csv,
    save_to_json,
)

__all__ = ["create_folder", "create_full_path", "save_to_json", "save_to_csv", "save_file", "read_json_file"]
