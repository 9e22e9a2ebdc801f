"""Core records and logging."""
