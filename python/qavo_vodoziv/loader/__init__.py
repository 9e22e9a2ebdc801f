"""Package placeholder; exports are added with its modules."""
