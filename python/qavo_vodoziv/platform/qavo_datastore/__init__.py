"""Result caches and stores."""
