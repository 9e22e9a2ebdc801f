"""The working record of the nested HTML walk: an element with its id within the page."""

import copy

from qavo_vodoziv.model.element import UNCATEGORIZED_TEXT, Element


class NestedElement(Element):
    """An `Element` with one more field, `element_id` (0 until the walk records the element). A
    keyword that names no field is dropped, as `Element` drops it."""

    def __init__(self, *, text, structure: str = UNCATEGORIZED_TEXT, metadata, element_id: int = 0, **kwargs):
        super().__init__(text=text, structure=structure, metadata=metadata)
        self.element_id = element_id

    def to_element(self) -> Element:
        """A new `Element` whose metadata, a deep copy, carries "element_id"."""
        metadata = copy.deepcopy(self.metadata.model_dump())
        metadata["element_id"] = self.element_id
        return Element(text=self.text, structure=self.structure, metadata=metadata)

    def to_dict(self) -> dict:
        """The element map of this element, its `element_id` moved into the metadata."""
        return self.to_element().model_dump()

    def model_dump(self) -> dict:
        """The four fields as a map, in field order."""
        fields = self._fields()
        fields["metadata"] = copy.deepcopy(fields["metadata"])
        return fields

    def _fields(self):
        return {"text": self.text, "structure": self.structure, "metadata": self.metadata.model_dump(),
                "element_id": self.element_id}

    def __copy__(self):
        return NestedElement(text=self.text, structure=self.structure, metadata=self.metadata,
                             element_id=self.element_id)

    def model_copy(self, *, update=None, deep=False):
        """A copy of this element with the fields of `update` set over it; `deep` copies the metadata too."""
        copied = copy.deepcopy(self) if deep else copy.copy(self)
        for name, value in (update or {}).items():
            setattr(copied, name, value)
        return copied

    def __deepcopy__(self, memo):
        return NestedElement(**copy.deepcopy(self._fields(), memo))

    def __reduce__(self):
        return (_rebuild, (self._fields(),))

    def __reduce_ex__(self, protocol):
        return self.__reduce__()

    def __eq__(self, other):
        return isinstance(other, NestedElement) and self._fields() == other._fields()

    __hash__ = None

    def __repr__(self):
        return (f"NestedElement(text={self.text!r}, structure={self.structure!r}, "
                f"metadata={self.metadata!r}, element_id={self.element_id!r})")


def _rebuild(fields):
    return NestedElement(**fields)


__all__ = ["NestedElement"]
