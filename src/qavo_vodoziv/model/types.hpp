// The five stage type enumerations and their type keys (values are the lower-case names).
#pragma once

#include <string>

namespace qavo_vodoziv::model {

// The key under which a loader's type is stored. Each router's answer map uses the *_TYPE_KEY of
// its own stage.
inline const std::string LOADER_TYPE_KEY = "loader_type";
namespace LoaderType {
inline const std::string AUDIO_LOADER = "audio_loader";
inline const std::string CSV_LOADER = "csv_loader";
inline const std::string DOCX_LOADER = "docx_loader";
inline const std::string GOOGLE_DOCS_LOADER = "google_docs_loader";
inline const std::string HTML_LOADER = "html_loader";
inline const std::string ID_REGULATION_CLOUD_PDF_LOADER = "id_regulation_cloud_pdf_loader";
inline const std::string ID_REGULATION_LOCAL_PDF_LOADER = "id_regulation_local_pdf_loader";
inline const std::string IMAGE_LOADER = "image_loader";
inline const std::string JSON_ELEMENTS_LOADER = "json_elements_loader";
inline const std::string PDF_LOADER = "pdf_loader";
inline const std::string PPTX_LOADER = "pptx_loader";
inline const std::string BRASKO_JSON_LOADER = "brasko_json_loader";
inline const std::string BRASKO_SCRAPE_JSON_LOADER = "brasko_scrape_json_loader";
inline const std::string KELDO_JSON_LOADER = "keldo_json_loader";
inline const std::string TXT_LOADER = "txt_loader";
inline const std::string VIDEO_LOADER = "video_loader";
inline const std::string XLSX_LOADER = "xlsx_loader";
// Every enumeration holds the same "uncategorized" value. It also equals UNCATEGORIZED_TEXT of
// element.hpp.
inline const std::string UNCATEGORIZED = "uncategorized";
}  // namespace LoaderType

// The key of a parser type within a stage map.
inline const std::string PARSER_TYPE_KEY = "parser_type";
namespace ParserType {
inline const std::string AUDIO_PARSER = "audio_parser";
inline const std::string CSV_PARSER = "csv_parser";
inline const std::string DOCX_PARSER = "docx_parser";
inline const std::string GOOGLE_DOCS_PARSER = "google_docs_parser";
inline const std::string HTML_PARSER = "html_parser";
inline const std::string IMAGE_PARSER = "image_parser";
inline const std::string PDF_PARSER = "pdf_parser";
inline const std::string PPTX_PARSER = "pptx_parser";
inline const std::string TXT_PARSER = "txt_parser";
inline const std::string VIDEO_PARSER = "video_parser";
inline const std::string XLSX_PARSER = "xlsx_parser";
inline const std::string UNCATEGORIZED = "uncategorized";
}  // namespace ParserType

inline const std::string CHUNKER_TYPE_KEY = "chunker_type";
namespace ChunkerType {
// IDRegulationChunkerRouter answers this when element metadata carries a non-empty regulation_id
// on the first element, or a non-empty regulation_structure on any element.
inline const std::string ID_REGULATION_CHUNKER = "id_regulation_chunker";
inline const std::string STRUCTURED_ELEMENT_CHUNKER = "structured_element_chunker";
// The chunker router answers this both for non-regulation elements and when reading or validating
// them fails.
inline const std::string UNCATEGORIZED = "uncategorized";
}  // namespace ChunkerType

inline const std::string CONVERTER_TYPE_KEY = "converter_type";
namespace ConverterType {
// Each converter value is the file extension without its dot. ConverterRouter maps ".doc", ".xls"
// and ".xlsb" onto them.
inline const std::string DOC = "doc";
inline const std::string XLS = "xls";
inline const std::string XLSB = "xlsb";
// ConverterRouter answers this for any other extension, including none.
inline const std::string UNCATEGORIZED = "uncategorized";
}  // namespace ConverterType

inline const std::string DOWNLOADER_TYPE_KEY = "downloader_type";
namespace DownloaderType {
// DownloaderRouter picks this when the source names an existing regular file, before any URL
// check.
inline const std::string LOCAL_FILE = "local_file";
// Reachable either through the "youtube_url" input_type keyword or by pattern match on an http
// URL.
inline const std::string YOUTUBE_URL = "youtube_url";
inline const std::string GOOGLE_DRIVE_URL = "google_drive_url";
// Chosen when a HEAD probe describes a download, or named outright through input_type.
inline const std::string DIRECT_FILE_URL = "direct_file_url";
// The fallback for an http URL that no earlier check claims.
inline const std::string WEB_PAGE_URL = "web_page_url";
// The same text as the "brasko" input_type keyword, which selects it without inspecting the
// source.
inline const std::string BRASKO = "brasko";
inline const std::string UNCATEGORIZED = "uncategorized";
}  // namespace DownloaderType

}  // namespace qavo_vodoziv::model
