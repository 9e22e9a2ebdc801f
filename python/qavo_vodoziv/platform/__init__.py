"""Our own layers in place of the platform libraries."""
