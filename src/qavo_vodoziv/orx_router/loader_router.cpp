// The loader router: which kind of loader fits a local file or a YouTube address
// (see loader_router.hpp).
#include "qavo_vodoziv/orx_router/loader_router.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/qavo_multimodal/audio_utils.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "support/system/fs.hpp"
#include "support/json/pyjson.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::orx_router {

namespace lt = model::LoaderType;
using qavo::platform::qavo_core::LoggerManager;

const char* const YOUTUBE_PATTERN = R"(^(https?://)?(www\.|m\.)?(youtube\.com|youtu\.be)(/|$))";

namespace {

// Compiled on the first call only, as a function-local static, and shared by every router after
// that.
const qavo::support::pyre::PatternPtr& youtube_pattern() {
    static const auto pattern = qavo::support::pyre::Pattern::compile(YOUTUBE_PATTERN, qavo::support::pyre::IGNORECASE);
    return pattern;
}

// Returns a pointer into `map`, or nullptr when the key is absent. The pointer stays usable only
// while `map` is alive and unchanged.
const Value* get(const Value& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}
// These tests treat nullptr (an absent key) as the wrong type, so callers can pass the result of
// `get` straight in without a separate presence check.
bool is_map(const Value* v) { return v != nullptr && v->is_object(); }
bool is_list(const Value* v) { return v != nullptr && v->is_array(); }
bool is_text(const Value* v) { return v != nullptr && v->is_string(); }

/// Extensions the table answers without opening the file.
const std::string* table_answer(const std::string& extension) {
    // Keys are compared with an extension that the caller has already lower-cased. The answer
    // points into this static table, or is nullptr for any other extension.
    static const std::pair<std::string, std::string> table[] = {
        {model::PDF, lt::PDF_LOADER},   {model::DOCX, lt::DOCX_LOADER}, {model::PPTX, lt::PPTX_LOADER},
        {model::XLSX, lt::XLSX_LOADER}, {model::HTML, lt::HTML_LOADER},
    };
    for (const auto& [key, value] : table) {
        if (key == extension) return &value;
    }
    return nullptr;
}

}  // namespace

// Logs under the name "LoaderRouter".
LoaderRouter::LoaderRouter() : LoaderRouter("LoaderRouter") {}

// The text and image loaders are built once per router and serve only as content probes in
// _determine_loader_type.
LoaderRouter::LoaderRouter(const std::string& logger_name)
    : logger(LoggerManager().get_logger(logger_name)),
      txt_loader(std::make_shared<loader::txt::TXTLoader>()),
      image_loader(std::make_shared<loader::image::ImageLoader>()) {}

// The letters are lower case, so the case-folding predicate below can compare them directly.
// `std::end(kYoutu) - 1` leaves out the terminating NUL.
constexpr char kYoutu[] = "youtu";

bool matches_youtube_pattern(const std::string& source) {
    // Every match holds "youtu" in some case: a source without it (a file path) is answered
    // without the pattern, which is compiled only when first needed.
    const auto named = std::search(source.begin(), source.end(), std::begin(kYoutu), std::end(kYoutu) - 1,
                                   [](char c, char letter) { return std::tolower(static_cast<unsigned char>(c)) == letter; });
    return named != source.end() && youtube_pattern()->match(source).has_value();
}

bool LoaderRouter::_is_youtube_url(const std::string& source) const { return matches_youtube_pattern(source); }

// The address test runs before the file test. So a relative path such as "youtube.com/notes.txt"
// is answered as audio even when that file exists. The keyword arguments are not read.
Value LoaderRouter::route(const Value& source_value, const Kwargs&) {
    if (!source_value.is_string()) throw qavo::support::TypeError("source must be a string");
    const std::string& source = source_value.get_ref<const std::string&>();
    logger->debug("Routing source: " + source);
    std::string type;
    if (_is_youtube_url(source)) {
        type = lt::AUDIO_LOADER;
    } else if (qavo::support::fs::is_regular_file(source)) {
        type = _determine_loader_type(source);
    } else {
        type = lt::UNCATEGORIZED;
    }
    logger->debug("Successfully routed source: " + source + " to loader type: " + type);
    Value answer = Value::object();
    answer[model::LOADER_TYPE_KEY] = type;
    return answer;
}

// The probes run in a fixed order and the first hit wins: table, CSV variants, JSON, audio, video,
// image, text. A file that the audio probe and a later probe would both accept is therefore routed
// to audio.
std::string LoaderRouter::_determine_loader_type(const std::string& source) const {
    // Table extensions are compared lower-cased: every loader accepts "report.PDF" as well.
    // The JSON kind detection runs only for the exact "json": a ".JSON" file goes to the probes.
    const std::string own_extension = component_extension(source);
    const std::string extension = qavo::support::text::lower(own_extension);
    if (const std::string* answer = table_answer(extension)) return *answer;
    const auto& variants = loader::csv::CSV_VARIANTS;
    // CSV variants are matched against the lower-cased extension, like the table.
    if (std::find(variants.begin(), variants.end(), extension) != variants.end()) return lt::CSV_LOADER;
    // This is the only case-sensitive comparison, made against the extension as written.
    if (own_extension == loader::json::JSON) return _determine_json_loader_type(source);
    if (qavo::platform::qavo_multimodal::get_audio_from_file_path(source)) return lt::AUDIO_LOADER;
    if (loader::video::is_supported_video_file(source)) return lt::VIDEO_LOADER;
    if (image_loader->is_image_file(source)) return lt::IMAGE_LOADER;
    if (txt_loader->is_text_file(source)) return lt::TXT_LOADER;
    return lt::UNCATEGORIZED;
}

// A JSON file that cannot be loaded or parsed is routed to the text loader and logged at info
// level. rethrow_if_out_of_memory runs before that fallback.
std::string LoaderRouter::_determine_json_loader_type(const std::string& source) const {
    Value data;
    try {
        data = qavo::support::pyjson::load_file(source);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger->info("Failed to load JSON file: " + source + " with error: " + e.what());
        return lt::TXT_LOADER;
    }
    // The map probes run in this order and the first match wins. A map that fits both Brasko
    // shapes goes to the scrape loader. A scalar top-level value (string, number, boolean, null)
    // goes to the text loader.
    if (data.is_object()) {
        if (_is_brasko_scrape_json(data)) return lt::BRASKO_SCRAPE_JSON_LOADER;
        if (_is_brasko_json(data)) return lt::BRASKO_JSON_LOADER;
        if (_is_keldo_json(data)) return lt::KELDO_JSON_LOADER;
        if (_is_google_docs_json(data)) return lt::GOOGLE_DOCS_LOADER;
        if (loader::html::utils::is_html_json(data)) return lt::HTML_LOADER;
        return lt::TXT_LOADER;
    }
    // A list goes to the elements loader only when the whole list converts to element records.
    if (data.is_array()) return _is_json_elements(data) ? lt::JSON_ELEMENTS_LOADER : lt::TXT_LOADER;
    return lt::TXT_LOADER;
}

// The scrape result and the element metadata must both be maps. The content must be a non-empty
// list whose items are all maps, so an empty content list answers false.
bool LoaderRouter::_is_brasko_scrape_json(const Value& data) {
    if (!data.is_object()) return false;
    const Value* result = get(data, "brasko_scrape_result");
    if (!is_map(result) || !is_map(get(data, "element_metadata"))) return false;
    const Value* content = get(*result, "content");
    if (!is_list(content) || content->empty()) return false;
    return std::all_of(content->begin(), content->end(), [](const Value& item) { return item.is_object(); });
}

// Only the presence of the four paging keys is checked, not their types. "source_integrity" must
// also be a list, and "data" must be a list.
bool LoaderRouter::_is_brasko_json(const Value& data) {
    if (!data.is_object() || !is_list(get(data, "data"))) return false;
    const Value* meta = get(data, "metadata");
    if (!is_map(meta)) return false;
    for (const char* key : {"page", "page_size", "total_items", "total_pages", "source_integrity"}) {
        if (!meta->contains(key)) return false;
    }
    return is_list(get(*meta, "source_integrity"));
}

// All six keys must be present, but only "source", "metadata" and "fetched_at" are type-checked.
// "markdown", "json" and "html" may hold any value, null included.
bool LoaderRouter::_is_keldo_json(const Value& data) {
    if (!data.is_object()) return false;
    for (const char* key : {"source", "metadata", "markdown", "json", "html", "fetched_at"}) {
        if (!data.contains(key)) return false;
    }
    return is_text(get(data, "source")) && is_map(get(data, "metadata")) && is_text(get(data, "fetched_at"));
}

// Needs "documentId" plus either a top-level body with a "content" list, or at least one tab whose
// documentTab body has one. Tabs that are not maps, and tab bodies that are not maps, are skipped.
bool LoaderRouter::_is_google_docs_json(const Value& data) {
    if (!data.is_object() || !data.contains("documentId")) return false;
    auto has_content = [](const Value* body) { return is_map(body) && is_list(get(*body, "content")); };
    if (has_content(get(data, "body"))) return true;
    const Value* tabs = get(data, "tabs");
    if (!is_list(tabs)) return false;
    for (const Value& tab : *tabs) {
        if (!tab.is_object()) continue;
        const Value* document_tab = get(tab, "documentTab");
        if (document_tab == nullptr) continue;  // a missing tab body is an empty map
        if (!document_tab->is_object()) continue;
        if (has_content(get(*document_tab, "body"))) return true;
    }
    return false;
}

// The converted elements are thrown away: only whether from_list_dict raises a std::exception
// decides the answer.
bool LoaderRouter::_is_json_elements(const Value& elements) {
    if (!elements.is_array()) return false;
    try {
        model::Element::from_list_dict(elements);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qavo_vodoziv::orx_router
