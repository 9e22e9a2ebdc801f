// The library's main road in one header, every name under namespace qavo_vodoziv as the Python
// package names it: the PDF loaders and the pipeline of loaders, the document and table caption
// parsers, the structured element chunker, the full-text and vector indexers and the stores they
// write, the element records, values and errors. Every other stage has a header of its own at the
// path of its module (`qavo_vodoziv/loader/docx/python_docx_loader.hpp` for
// `qavo_vodoziv.loader.docx.python_docx_loader`).
#pragma once

#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/stores.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pipeline_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"
#include "support/core/errors.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv {

/// The layers beneath the stages (stores, caches, model clients, logging), at the path the
/// Python package gives them: `qavo_vodoziv::platform::qavo_datastore::SQLiteDataStore`.
namespace platform = ::qavo::platform;
/// The helpers every stage shares, and the errors the stages raise (`support::ValueError`,
/// `support::FileNotFoundError`, ..., all deriving from `support::Error`).
namespace support = ::qavo::support;

/// An ordered JSON value: element lists, metadata, settings and results.
using Value = ::qavo::support::Value;
/// The keyword arguments of a stage's operation, by the names the Python keywords have.
using Kwargs = ::qavo::support::Kwargs;

}  // namespace qavo_vodoziv
