// The code pages bytes may be text in, from ICU's charset detector, named by the Python codecs
// that read them.
#include "support/reading/charset_detector.hpp"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "support/core/c_owner.hpp"

namespace qavo::support::charset_detector {

namespace {

struct Name {
    const char* icu;
    const char* codec;
    bool multi_byte;
};

/// ICU's names of the code pages it tells apart, and the codec that reads each. The East Asian
/// ones are read in Windows' form of each (a superset of the standard's characters, as the
/// files of Windows programs hold them).
constexpr std::array<Name, 21> kNames = {{
    {"Shift_JIS", "cp932", true},
    {"EUC-JP", "euc_jp", true},
    {"GB18030", "gb18030", true},
    {"Big5", "cp950", true},
    {"EUC-KR", "cp949", true},
    {"KOI8-R", "koi8-r", false},
    {"windows-1251", "cp1251", false},
    {"ISO-8859-5", "iso8859-5", false},
    {"windows-1256", "cp1256", false},
    {"ISO-8859-6", "iso8859-6", false},
    {"windows-1253", "cp1253", false},
    {"ISO-8859-7", "iso8859-7", false},
    {"windows-1255", "cp1255", false},
    {"ISO-8859-8-I", "iso8859-8", false},
    {"ISO-8859-8", "iso8859-8", false},
    {"windows-1254", "cp1254", false},
    {"ISO-8859-9", "iso8859-9", false},
    {"windows-1250", "cp1250", false},
    {"ISO-8859-2", "iso8859-2", false},
    {"windows-1252", "cp1252", false},
    {"ISO-8859-1", "cp1252", false},
}};

const Name* name_of(const char* icu) {
    for (const Name& n : kNames)
        if (std::strcmp(n.icu, icu) == 0) return &n;
    return nullptr;
}

using Detector = CPtr<UCharsetDetector, ucsdet_close>;

}  // namespace

std::vector<CodePage> detect_code_pages(std::string_view bytes) {
    std::vector<CodePage> out;
    UErrorCode status = U_ZERO_ERROR;
    Detector detector(ucsdet_open(&status));
    if (U_FAILURE(status) || !detector) return out;
    // The detector reads the first 8 KB for its statistics (and counts the bytes of the rest).
    const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    ucsdet_setText(detector.get(), bytes.data(), length, &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status) || matches == nullptr) return out;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode s = U_ZERO_ERROR;
        const char* icu = ucsdet_getName(matches[i], &s);
        const int confidence = ucsdet_getConfidence(matches[i], &s);
        if (U_FAILURE(s) || icu == nullptr) continue;
        const Name* name = name_of(icu);
        if (name == nullptr) continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const CodePage& c) { return c.codec == name->codec; });
        if (!seen) out.push_back({name->codec, confidence, name->multi_byte});
    }
    return out;
}

}  // namespace qavo::support::charset_detector
