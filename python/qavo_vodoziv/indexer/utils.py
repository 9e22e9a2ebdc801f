"""Frozen settings for the indexers' store caches and keyword filtering by parameter lists."""

from qavo_vodoziv._core.indexer.utils import (
    _get_required_params,
    _get_signature_and_valid_params,
    dict_to_hashable,
    filter_kwargs_by_signature,
    hashable_to_dict,
)

__all__ = ["dict_to_hashable", "filter_kwargs_by_signature", "hashable_to_dict"]
