// Language detection of plain UTF-8 text with CLD2 (see language_detection.hpp).
#include "platform/qavo_privacy/language_detection.hpp"

#include <climits>

#include <cld2/public/compact_lang_det.h>

#include "support/text/text.hpp"

namespace qavo::platform::qavo_privacy {

std::string detect_language(const std::string& text) {
    if (!qavo::support::text::is_valid_utf8(text))
        throw LanguageDetectionError("language detection needs UTF-8 text");
    bool reliable = false;
    const int length = text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
    CLD2::Language top[3];
    int percent[3] = {0, 0, 0};
    int text_bytes = 0;
    CLD2::Language lang = CLD2::DetectLanguageSummary(text.data(), length, true, top, percent, &text_bytes, &reliable);
    // Without any letters CLD2 still answers English; no share of the text means no signal.
    if (lang == CLD2::UNKNOWN_LANGUAGE || lang == CLD2::TG_UNKNOWN_LANGUAGE || top[0] == CLD2::UNKNOWN_LANGUAGE ||
        percent[0] == 0)
        throw LanguageDetectionError("No features in text.");
    return CLD2::LanguageCode(lang);
}

}  // namespace qavo::platform::qavo_privacy
