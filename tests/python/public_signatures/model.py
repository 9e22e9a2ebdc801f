"""The document model: the element records and the type enumerations."""

ELEMENT = "qavo_vodoziv.model.element"
METADATA = "qavo_vodoziv.model.element_metadata"

ROWS = [
    # The records take their fields by keyword; a further keyword is dropped (Element) or kept
    # as an extra key (ElementMetadata).
    (ELEMENT, "Element", "(*, text, structure='uncategorized', metadata, **kwargs)"),
    (METADATA, "ElementMetadata", "(*, source, source_type, loaded_datetime, **kwargs)"),
    # Every conversion but to_chunk is static.
    (ELEMENT, "Element.to_list_dict", "(elements)"),
    (ELEMENT, "Element.from_dict", "(element)"),
    (ELEMENT, "Element.from_list_dict", "(elements)"),
    (ELEMENT, "Element.to_chunk", "(self)"),
    (ELEMENT, "Element.from_chunk", "(chunk)"),
    (ELEMENT, "Element.to_list_chunk", "(elements)"),
    (ELEMENT, "Element.from_list_chunk", "(chunks)"),
    (ELEMENT, "Element.model_dump", "(self)"),
    (METADATA, "ElementMetadata.model_dump", "(self)"),
    *[(f"qavo_vodoziv.model.{module}", name, None) for module, name in [
        ("loader_type", "LoaderType"), ("parser_type", "ParserType"), ("chunker_type", "ChunkerType"),
        ("converter_type", "ConverterType"), ("downloader_type", "DownloaderType")]],
]
