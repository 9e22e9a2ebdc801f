// MuPDF access for the PDF loaders in one include: the exception-safe call wrapper and its
// errors, contexts and handle owners, documents and pages, rendering, and raw page content.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_document.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_handle.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_render.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_content.hpp"
