"""The housekeeping contract."""

from abc import ABC, abstractmethod


class BaseHouseKeeping(ABC):
    """Housekeeping of a folder of files."""

    @abstractmethod
    def housekeeping(self, folder_path):
        """Performs housekeeping tasks on the folder."""
