// Language detection of plain UTF-8 text with CLD2.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_privacy {

/// Raised when a text gives no usable signal (empty, digits only, unknown language).
using qavo::support::ValueError;
QAVO_DEFINE_ERROR(LanguageDetectionError, ValueError, ValueError);

/// The ISO 639-1 code of the text's main language ("en", "id", ...).
/// LanguageDetectionError when it cannot be told.
std::string detect_language(const std::string& text);

}  // namespace qavo::platform::qavo_privacy
