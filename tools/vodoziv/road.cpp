// Which stages the host runs for a file, and the records that road reads: the routers' answers
// looked up in one table of loaders, parsers and the chunker.
#include "road.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/json/brasko_json_loader.hpp"
#include "qavo_vodoziv/loader/json/brasko_scrape_json_loader.hpp"
#include "qavo_vodoziv/loader/json/json_elements_loader.hpp"
#include "qavo_vodoziv/loader/json/keldo_json_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/table_reading.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/loader_router.hpp"
#include "qavo_vodoziv/orx_router/parser_router.hpp"
#include "qavo_vodoziv/parser/document/docx_parser.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/document/pptx_parser.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "qavo_vodoziv/parser/document/xlsx_parser.hpp"
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"
#include "support/system/per_thread.hpp"

namespace vodoziv {

namespace lt = qavo_vodoziv::model::LoaderType;
namespace pt = qavo_vodoziv::model::ParserType;
namespace loader = qavo_vodoziv::loader;
namespace parser = qavo_vodoziv::parser;
using LoaderList = std::vector<loader::BaseLoaderPtr>;
using qavo::support::Kwargs;

namespace {

// Each call builds fresh instances, so every road gets loaders of its own and no road shares them
// with another.
template <class... L>
LoaderList make() {
    return {std::make_shared<L>()...};
}

/// The PDF loaders of this road: the chunker drops image elements, so the text loader reads
/// no picture (image elements keep their places, which the parser's page count reads); the
/// table loader takes the tables the text loader found while it read each page.
LoaderList pdf_loaders() {
    // The list order matters: pdf_records below reads index 0 as the PyMuPDF loader and index 1 as
    // the PDFPlumber loader.
    auto text = std::make_shared<loader::pdf::PyMuPDFLoader>();
    text->set_read_pictures(false);
    auto tables = std::make_shared<loader::pdf::PDFPlumberLoader>();
    // A single TableReading object is handed to both loaders; this shared object is how the table
    // loader takes the tables the text loader found.
    auto reading = std::make_shared<loader::pdf::TableReading>();
    text->set_table_reading(reading);
    tables->set_table_reading(reading);
    return {text, tables};
}

/// The PDF road's elements as records: the text loader's, with the table loader's tables
/// merged in. Each element holds metadata of its own, as element maps read back would.
std::function<qavo_vodoziv::model::ElementList(const std::string&)> pdf_records(const LoaderList& loaders) {
    auto text = std::dynamic_pointer_cast<loader::pdf::PyMuPDFLoader>(loaders.at(0));
    auto tables = std::dynamic_pointer_cast<loader::pdf::PDFPlumberLoader>(loaders.at(1));
    // The lambda holds both shared pointers, so the loaders live as long as the returned function
    // does.
    return [text, tables](const std::string& path) {
        // The text loader runs first; its records and the path then go to the table loader, which
        // returns the merged list.
        qavo_vodoziv::model::ElementList elements = tables->load_records(path, text->load_records(path, Kwargs()), Kwargs());
        // Metadata still shared with another owner is replaced by a private copy, so a later
        // change to one element's metadata cannot show up on another element.
        for (auto& e : elements)
            if (e.metadata && e.metadata.use_count() > 1)
                e.metadata = std::make_shared<qavo_vodoziv::model::ElementMetadata>(*e.metadata);
        return elements;
    };
}

const std::map<std::string, std::function<LoaderList()>>& loader_table() {
    // A function-local static, built once on first use. Each entry is a factory, so every lookup
    // result yields new loaders.
    static const std::map<std::string, std::function<LoaderList()>> table = {
        {lt::PDF_LOADER, pdf_loaders},
        {lt::DOCX_LOADER, make<loader::docx::DOCX2PythonLoader>},
        {lt::PPTX_LOADER, make<loader::pptx::PythonPPTXLoader>},
        {lt::XLSX_LOADER, make<loader::xlsx::OpenpyxlLoader>},
        {lt::CSV_LOADER, make<loader::csv::PandasLoader>},
        {lt::TXT_LOADER, make<loader::txt::TXTLoader>},
        {lt::HTML_LOADER, make<loader::html::flat::HTMLFlatLoader>},
        {lt::JSON_ELEMENTS_LOADER, make<loader::json::JSONElementsLoader>},
        {lt::BRASKO_JSON_LOADER, make<loader::json::BraskoJSONLoader>},
        {lt::BRASKO_SCRAPE_JSON_LOADER, make<loader::json::BraskoScrapeJSONLoader>},
        {lt::KELDO_JSON_LOADER, make<loader::json::KeldoJSONLoader>},
    };
    return table;
}

const std::map<std::string, std::function<parser::BaseParserPtr()>>& parser_table() {
    // Only these parser types get a document parser. For any other type the router names,
    // parsers_for supplies the caption parser alone.
    static const std::map<std::string, std::function<parser::BaseParserPtr()>> table = {
        {pt::PDF_PARSER, [] { return std::make_shared<parser::document::PDFParser>(); }},
        {pt::DOCX_PARSER, [] { return std::make_shared<parser::document::DOCXParser>(); }},
        {pt::PPTX_PARSER, [] { return std::make_shared<parser::document::PPTXParser>(); }},
        {pt::XLSX_PARSER, [] { return std::make_shared<parser::document::XLSXParser>(); }},
        {pt::TXT_PARSER, [] { return std::make_shared<parser::document::TXTParser>(); }},
        {pt::HTML_PARSER, [] { return std::make_shared<parser::html::flat::HTMLFlatParser>(); }},
    };
    return table;
}

bool is_archive_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // The file name alone is compared after ASCII lowercasing, so "Data.TAR.GZ" matches ".gz" and
    // ".Z" matches ".z".
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {".gz", ".tgz", ".zip", ".tar", ".bz2", ".xz", ".7z", ".rar", ".zst", ".lz", ".lzma", ".z",
                            ".jar", ".deb", ".rpm", ".cab", ".iso"}) {
        const size_t n = std::strlen(ext);
        // The name must be longer than the suffix, so a file named just ".zip" is not taken for an
        // archive.
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

}  // namespace

// The order of checks matters. The image, audio and video types come first. Then any type with a
// loader counts as supported and returns the empty answer, even when the name ends like an
// archive. Only after that is an archive name checked.
Unsupported unsupported_kind(const std::string& type, const std::string& path) {
    if (type == lt::IMAGE_LOADER)
        return {"image", "an image gives text only through a captioning converter, which this host does not configure"};
    if (type == lt::AUDIO_LOADER) return {"audio", "audio needs a speech-to-text converter, which this host does not configure"};
    if (type == lt::VIDEO_LOADER)
        return {"video", "video needs a captioning or speech-to-text converter, which this host does not configure"};
    if (loader_table().count(type)) return {};
    if (is_archive_name(path)) return {"archive", "an archive: unpack it and ingest what it holds"};
    if (type == lt::UNCATEGORIZED) return {"other", "not a format the library reads"};
    return {"other", "no loader for '" + type + "' in this host"};
}

Road road_for(const std::string& path) {
    static qavo::support::PerThread<qavo_vodoziv::orx_router::LoaderRouter> routers;
    // Each thread keeps its own LoaderRouter. The router answers from the path, and only its
    // loader-type string is used here.
    return road_for_loader(routers.get().route(Value(path))[qavo_vodoziv::model::LOADER_TYPE_KEY].get<std::string>());
}

// An unknown type leaves `loaders` empty. `load_records` is set only for the PDF road.
Road road_for_loader(const std::string& loader_type) {
    Road road;
    road.loader_type = loader_type;
    auto it = loader_table().find(road.loader_type);
    if (it != loader_table().end()) road.loaders = it->second();
    if (road.loader_type == lt::PDF_LOADER) road.load_records = pdf_records(road.loaders);
    return road;
}

std::vector<parser::BaseParserPtr> parsers_for(const Value& loaded) {
    static qavo::support::PerThread<qavo_vodoziv::orx_router::ParserRouter> routers;
    qavo_vodoziv::orx_router::ParserRouter& router = routers.get();
    std::vector<parser::BaseParserPtr> parsers;
    // The router answers from the first element's source type; the loaders' lists are sound,
    // so it is given that element alone rather than a copy of the whole list to check.
    Value first = Value::array();
    // A non-array or empty list is routed as an empty array.
    if (loaded.is_array() && !loaded.empty()) first.push_back(loaded[0]);
    std::string type = router.route(first)[qavo_vodoziv::model::PARSER_TYPE_KEY].get<std::string>();
    // The matched document parser, if any, comes first. The TableCaptionParser is always appended
    // last, and both parse_loaded overloads rely on that position.
    if (auto it = parser_table().find(type); it != parser_table().end()) parsers.push_back(it->second());
    parsers.push_back(std::make_shared<parser::table::TableCaptionParser>());
    return parsers;
}

qavo_vodoziv::model::ElementList parse_loaded(Value loaded) {
    // Empty input returns at once, without asking the router.
    if (loaded.empty()) return {};
    std::vector<parser::BaseParserPtr> parsers = parsers_for(loaded);
    // Every pass but the last (the caption pass) on element maps, the caption pass on records.
    for (size_t i = 0; i + 1 < parsers.size(); ++i) loaded = parsers[i]->parse(std::move(loaded), Kwargs());
    qavo_vodoziv::model::ElementList parsed = qavo_vodoziv::model::Element::from_list_dict(loaded);
    // The element maps are released before the caption pass, so both forms are not held in memory
    // at the same time.
    loaded = Value();
    return parser::table::TableCaptionParser::parse_records(std::move(parsed),
                                                          parser::table::CaptionOptions::from_kwargs(Kwargs()));
}

qavo_vodoziv::model::ElementList parse_loaded(qavo_vodoziv::model::ElementList loaded) {
    using qavo_vodoziv::model::Element;
    if (loaded.empty()) return {};
    Value first = Value::array();
    // Routing needs only the first element, so only it is turned into a map.
    first.push_back(loaded.front().to_dict());
    std::vector<parser::BaseParserPtr> parsers = parsers_for(first);
    for (size_t i = 0; i + 1 < parsers.size(); ++i) {
        // The PDF parser works on records directly. Every other parser takes a round trip through
        // element maps.
        if (auto* pdf = dynamic_cast<parser::document::PDFParser*>(parsers[i].get()))
            loaded = pdf->parse_records(std::move(loaded), Kwargs());
        else
            loaded = Element::from_list_dict(parsers[i]->parse(Element::to_list_dict(loaded), Kwargs()));
    }
    return parser::table::TableCaptionParser::parse_records(std::move(loaded),
                                                          parser::table::CaptionOptions::from_kwargs(Kwargs()));
}

}  // namespace vodoziv
