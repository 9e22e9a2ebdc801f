"""The office and plain-text loaders, the document structure parsers and the Google Docs loader
and parser."""

from _shared import LOAD, PARSE

ROWS = [
    # Loaders (each constructed as given, or without arguments).
    ("qavo_vodoziv.loader.docx.docx2python_loader", "DOCX2PythonLoader", "(duplicate_merged_cells=True)"),
    ("qavo_vodoziv.loader.docx.docx2python_loader", "DOCX2PythonLoader.load", LOAD),
    ("qavo_vodoziv.loader.docx.python_docx_loader", "PythonDOCXLoader", "()"),
    ("qavo_vodoziv.loader.docx.python_docx_loader", "PythonDOCXLoader.load", LOAD),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader", "()"),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader.load", LOAD),
    ("qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader", "()"),
    ("qavo_vodoziv.loader.xlsx.openpyxl_loader", "OpenpyxlLoader.load", LOAD),
    ("qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader", "(include_hidden_slides=False)"),
    ("qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader.load", LOAD),
    ("qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader", "()"),
    ("qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader.load", LOAD),
    ("qavo_vodoziv.loader.txt.txt_loader", "TXTLoader", "()"),
    ("qavo_vodoziv.loader.txt.txt_loader", "TXTLoader.load", LOAD),
    ("qavo_vodoziv.loader.txt.txt_loader", "TXTLoader.is_text_file", "(self, source)"),
    ("qavo_vodoziv.loader.google.google_docs_json_loader", "GoogleDocsJSONLoader", "()"),
    ("qavo_vodoziv.loader.google.google_docs_json_loader", "GoogleDocsJSONLoader.load", LOAD),
    # Parsers, each constructed without arguments.
    *[(f"qavo_vodoziv.parser.document.{module}", name, "()") for module, name in [
        ("pdf_parser", "PDFParser"), ("docx_parser", "DOCXParser"), ("pptx_parser", "PPTXParser"),
        ("txt_parser", "TXTParser"), ("xlsx_parser", "XLSXParser"), ("google_docs_json_parser", "GoogleDocsJSONParser")]],
    *[(f"qavo_vodoziv.parser.document.{module}", f"{name}.parse", PARSE) for module, name in [
        ("pdf_parser", "PDFParser"), ("docx_parser", "DOCXParser"), ("pptx_parser", "PPTXParser"),
        ("txt_parser", "TXTParser"), ("xlsx_parser", "XLSXParser"), ("google_docs_json_parser", "GoogleDocsJSONParser")]],
]
