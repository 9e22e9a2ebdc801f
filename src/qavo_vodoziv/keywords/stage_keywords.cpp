// The keyword arguments each stage operation reads (see stage_keywords.hpp). A keyword an
// operation hands on to another stage or helper is listed with it, since a caller gives it to
// the outer operation. Types are written as a Python caller writes them; a default "None"
// stands for "absent": the stage's own setting or rule applies.
#include "qavo_vodoziv/keywords/stage_keywords.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "qavo_vodoziv/loader/limit_defaults.hpp"

namespace qavo_vodoziv::keywords {

namespace {

constexpr const char* kRequired = "";
constexpr const char* kCallable = "Optional[Callable[..., Any]]";
constexpr const char* kTextOrNone = "Optional[str]";
constexpr const char* kMap = "Optional[Mapping[str, Any]]";

KeywordSpec join(std::initializer_list<KeywordSpec> parts) {
    KeywordSpec out;
    for (const auto& p : parts) out.add(p);
    return out;
}

const KeywordSpec kOriginalSource{{"original_source", kTextOrNone, "None"}};

// The bounds of a PDF read, with their defaults.
const loader::PdfLimitDefaults kPdfDefaults;
const KeywordSpec kPdfLimits{
    {"max_pages", "int", std::to_string(kPdfDefaults.max_pages)},
    {"max_draw_operations", "int", std::to_string(kPdfDefaults.max_draw_operations)},
    {"max_glyphs", "int", std::to_string(kPdfDefaults.max_glyphs)},
    {"max_pixels", "int", std::to_string(kPdfDefaults.max_pixels)},
    {"max_layout_comparisons", "int", std::to_string(kPdfDefaults.max_layout_comparisons)},
};

// What `merge_loaded_elements_by_coordinates` reads; a table loader hands it all of its keywords.
const KeywordSpec kMerge{
    {"is_object_inside_box_threshold", "float", "1"},
    {"merge_element_with_duplicates", kCallable, "None"},
};

// The bounds of an HTML page, with their defaults.
const loader::HtmlLimitDefaults kHtmlDefaults;
const KeywordSpec kHtmlLimits{
    {"max_depth", "int", std::to_string(kHtmlDefaults.max_depth)},
    {"max_elements", "int", std::to_string(kHtmlDefaults.max_elements)},
    {"max_output_bytes", "int", std::to_string(kHtmlDefaults.max_output_bytes)},
    {"max_table_cells", "int", std::to_string(kHtmlDefaults.max_table_cells)},
    {"max_attributes", "int", std::to_string(kHtmlDefaults.max_attributes)},
    {"max_svg_pixels", "int", std::to_string(kHtmlDefaults.max_svg_pixels)},
    {"max_svg_elements", "int", std::to_string(kHtmlDefaults.max_svg_elements)},
    {"max_svg_filter_primitives", "int", std::to_string(kHtmlDefaults.max_svg_filter_primitives)},
    {"max_svg_work", "int", std::to_string(kHtmlDefaults.max_svg_work)},
};

// The bounds of decoded media (utils/media_limits.hpp); None is the process-wide default.
const KeywordSpec kMediaLimits{
    {"max_pixels", "Optional[int]", "None"},
    {"max_frames", "Optional[int]", "None"},
    {"max_audio_samples", "Optional[int]", "None"},
};

const KeywordSpec kHtmlLoad = join({KeywordSpec{{"removed_components", "Any", "None"}, {"element_metadata", kMap, "None"}},
                                    kHtmlLimits});

const KeywordSpec kPyMuPDF = join({kOriginalSource,
                                   KeywordSpec{{"sort_elements", kCallable, "None"},
                                               {"hyperlink_as_markdown", "bool", "True"}},
                                   kPdfLimits});

const KeywordSpec kPdfPlumber = join({kOriginalSource, kMerge, kPdfLimits});

// The per-call settings of the remote OCR raw loaders, which the structured loaders hand on.
const KeywordSpec kVyrexRaw{
    {"username", kTextOrNone, "None"}, {"password", kTextOrNone, "None"}, {"api_key", kTextOrNone, "None"},
    {"endpoint", kTextOrNone, "None"}, {"timeout", "Optional[float]", "None"},
};
const KeywordSpec kVyrexStructured = join({kOriginalSource,
                                           KeywordSpec{{"raw_output", kMap, "None"}, {"raw_cache_kwargs", kMap, "None"}},
                                           kVyrexRaw, kMerge});

const KeywordSpec kAzureRaw{{"model_id", "str", "'prebuilt-layout'"}, {"features", "Optional[Sequence[str]]", "None"}};

const KeywordSpec kImageCaption{
    {"image_format_func", kCallable, "None"},
    {"element_processing_limit", "Optional[int]", "None"},
    {"use_image_text_as_context", "bool", "False"},
};

// The store settings every search-store indexer operation reads; a caller passes the same set
// to each operation.
const KeywordSpec kStore{
    {"db_engine", "str", kRequired},
    {"db_config", "Mapping[str, Any]", kRequired},
    {"batch_size", "int", "100"},
    {"max_retries", "int", "3"},
};
const KeywordSpec kVectorStore = join({KeywordSpec{{"em_invoker_kwargs", "Mapping[str, Any]", kRequired}}, kStore});

constexpr const char* kIndexerOperations[] = {"index_file_chunks", "get_file_chunks", "delete_file_chunks",
                                              "index_chunks",      "index_chunk",     "get_chunk",
                                              "update_chunk",      "update_chunk_metadata", "delete_chunk"};

std::vector<KeywordEntry> build_table() {
    std::vector<KeywordEntry> t;
    auto add = [&](const char* cls, const char* op, KeywordSpec spec) { t.push_back({cls, op, std::move(spec)}); };

    // PDF loaders.
    add("PyMuPDFLoader", "load", kPyMuPDF);
    add("PyMuPDFSpanLoader", "load", kPyMuPDF);
    add("PDFMinerLoader", "load", join({kOriginalSource, kPdfLimits}));
    add("PDFMinerWordLoader", "load", join({kOriginalSource, kPdfLimits}));
    add("PDFPageLoader", "load", join({kOriginalSource, kPdfLimits}));
    add("PDFPlumberLoader", "load", kPdfPlumber);
    add("TabulaLoader", "load", kPdfPlumber);
    add("TextInjectPDFPlumberLoader", "load",
        join({kPdfPlumber, KeywordSpec{{"font_size_threshold", "Optional[float]", "None"}}}));
    add("AzureAIDocumentIntelligenceRawLoader", "load", kAzureRaw);
    add("AzureAIDocumentIntelligenceLoader", "load",
        join({kOriginalSource, kAzureRaw,
              KeywordSpec{{"extraction_level", "Optional[str]", "None"},
                          {"raw_output", kMap, "None"},
                          {"raw_cache_kwargs", kMap, "None"},
                          {"endpoint", kTextOrNone, "None"},
                          {"key", kTextOrNone, "None"}},
              kMerge}));
    add("VYREXVisionOCRRawLoader", "load", join({kVyrexRaw, KeywordSpec{{"cache", "Any", "None"}}}));
    add("VYREXVisionOCRLoader", "load", kVyrexStructured);
    add("VYREXVisionOCRLayoutLoader", "load", kVyrexStructured);

    // Office and plain-text loaders.
    for (const char* cls : {"DOCX2PythonLoader", "PythonDOCXLoader", "PythonDOCXTableLoader", "PythonPPTXLoader",
                            "OpenpyxlLoader", "TXTLoader"})
        add(cls, "load", kOriginalSource);
    add("PandasLoader", "load",
        join({kOriginalSource, KeywordSpec{{"sep", kTextOrNone, "None"},
                                           {"encoding", "str", "'utf-8'"},
                                           {"header", "Optional[int]", "None"}}}));

    // HTML, JSON and Google Docs loaders.
    for (const char* cls : {"HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"}) add(cls, "load", kHtmlLoad);
    add("JSONElementsLoader", "load", KeywordSpec{{"file_id", kTextOrNone, "None"}});
    add("BraskoJSONLoader", "load",
        join({KeywordSpec{{"schema", "Optional[Sequence[str]]", "None"}}, kOriginalSource,
              KeywordSpec{{"max_output_bytes", "int", "67108864"}}}));
    add("BraskoScrapeJSONLoader", "load",
        KeywordSpec{{"schema", "Optional[Sequence[str]]", "None"}, {"max_output_bytes", "int", "67108864"}});
    add("KeldoJSONLoader", "load", KeywordSpec{});
    add("GoogleDocsJSONLoader", "load",
        join({kOriginalSource, KeywordSpec{{"max_depth", "int", "4096"},
                                           {"max_table_cells", "int", "1000000"},
                                           {"max_output_bytes", "int", "67108864"}}}));

    // Media loaders.
    const KeywordSpec converter_configs{{"converter_configs", "Optional[Sequence[Mapping[str, Any]]]", "None"}};
    add("AudioLoader", "load", join({kOriginalSource, converter_configs}));
    add("ImageLoader", "load", join({kOriginalSource, kMediaLimits}));
    add("VideoTranscriptLoader", "load", join({kOriginalSource, converter_configs, kMediaLimits}));
    const KeywordSpec segments{{"segment_level_elements", "Optional[bool]", "None"}};
    add("VideoCaptionLoader", "load", join({kOriginalSource, segments}));
    add("MultiModelVideoCaptionLoader", "load",
        join({KeywordSpec{{"preset_name", "Any", "None"},
                          {"video_captioner_kwargs", kMap, "None"},
                          {"video_transcriber_kwargs", kMap, "None"}},
              kOriginalSource, segments}));

    // Parsers.
    add("PDFParser", "parse", KeywordSpec{{"header_footer_tolerance", "int", "0"}});
    for (const char* cls : {"DOCXParser", "PPTXParser", "TXTParser", "XLSXParser", "GoogleDocsJSONParser",
                            "MediaFilterParser", "HTMLFlatParser", "ImagePngRepairParser",
                            "ImageMIMENormalizationParser", "ImagePlainSmallFilterParser", "RAZovivadidaVadadu"})
        add(cls, "parse", KeywordSpec{});
    add("HTMLNestedParser", "parse", kHtmlLimits);
    add("TableCaptionParser", "parse",
        KeywordSpec{{"upper_element_is_caption", "bool", "True"},
                    {"lower_element_is_caption", "bool", "False"},
                    {"max_caption_length", "int", "400"},
                    {"remove_caption_from_element", "bool", "False"},
                    {"max_caption_elements", "int", "1"},
                    {"upper_caption_extractor", kCallable, "None"},
                    {"lower_caption_extractor", kCallable, "None"}});
    add("VideoCaptionGranularityParser", "parse", KeywordSpec{{"video_levels", "Optional[Sequence[str]]", "None"}});

    // Chunkers.
    add("StructuredElementChunker", "chunk",
        KeywordSpec{{"excluded_structures", "Optional[Sequence[str]]", "None"},
                    {"enrich_chunk", kCallable, "None"},
                    {"file_id", kTextOrNone, "None"},
                    {"text_separators", "Optional[Sequence[str]]", "None"},
                    {"text_chunk_size", "Optional[int]", "None"},
                    {"text_chunk_overlap", "Optional[int]", "None"},
                    {"table_chunk_size", "Optional[int]", "None"},
                    {"table_chunk_overlap", "Optional[int]", "None"},
                    {"table_format", kTextOrNone, "None"},
                    {"is_parent_structure_info_included", "Optional[bool]", "None"}});
    add("TableChunker", "chunk", KeywordSpec{{"is_table_need_index", "bool", "True"}});
    add("IDRegulationChunker", "chunk", KeywordSpec{{"file_id", kTextOrNone, "None"}});

    // Data generators (the metadata enrichment generator reads the names it was built with).
    add("ChunkRelationMetadataDataGenerator", "generate", KeywordSpec{{"file_id", kTextOrNone, "None"}});
    add("ImageCaptionDataGenerator", "generate", kImageCaption);
    add("MultiModelImageCaptionDataGenerator", "generate",
        join({KeywordSpec{{"model_id", kTextOrNone, "None"},
                          {"system_prompt", kTextOrNone, "None"},
                          {"user_prompt", kTextOrNone, "None"},
                          {"default_hyperparameters", kMap, "None"},
                          {"retry_config", kMap, "None"},
                          {"api_key", kTextOrNone, "None"}},
              kImageCaption}));
    add("PIITextAnonymizationDataGenerator", "generate",
        KeywordSpec{{"pii_enabled", "bool", "True"},
                    {"ner_api_url", kTextOrNone, "None"},
                    {"ner_api_key", kTextOrNone, "None"},
                    {"ner_api_timeout_seconds", "Optional[float]", "None"},
                    {"element_processing_limit", "Optional[int]", "None"}});
    add("LLMDerivedElementDataGenerator", "generate",
        KeywordSpec{{"enabled", "Optional[bool]", "None"},
                    {"target_structures", "Optional[Sequence[str]]", "None"},
                    {"derivation_kind", kTextOrNone, "None"},
                    {"system_prompt", kTextOrNone, "None"},
                    {"user_prompt", kTextOrNone, "None"},
                    {"model_id", kTextOrNone, "None"},
                    {"credentials", "Any", "None"},
                    {"config", kMap, "None"},
                    {"max_concurrent_requests", "Optional[int]", "None"}});
    add("LLMTextRewriteDataGenerator", "generate",
        KeywordSpec{{"model_id", kTextOrNone, "None"},
                    {"system_prompt", kTextOrNone, "None"},
                    {"user_prompt", kTextOrNone, "None"},
                    {"text_rewrite_enabled", "Optional[bool]", "None"},
                    {"structures_to_rewrite", "Optional[Sequence[str]]", "None"},
                    {"default_hyperparameters", kMap, "None"},
                    {"retry_config", kMap, "None"},
                    {"include_media_images_as_context", "Optional[bool]", "None"},
                    {"max_concurrent_requests", "Optional[int]", "None"},
                    {"api_key", kTextOrNone, "None"}});
    add("IDRegulationComplianceDataGenerator", "generate", KeywordSpec{});
    add("IDRegulationGraphDataGenerator", "generate", KeywordSpec{});

    // Downloaders (the page downloaders built on the crawler and on Firecrawl hand every keyword
    // on, and take every name).
    add("DirectFileURLDownloader", "download",
        KeywordSpec{{"ca_certs_path", kTextOrNone, "None"}, {"extension", kTextOrNone, "None"}});
    add("GoogleDriveDownloader", "download",
        KeywordSpec{{"export_format", kTextOrNone, "None"},
                    {"api_base_url", kTextOrNone, "None"},
                    {"api_key", kTextOrNone, "None"},
                    {"identifier", kTextOrNone, "None"},
                    {"secret", kTextOrNone, "None"}});
    add("BraskoDownloader", "download",
        KeywordSpec{{"start_date", "str", kRequired},
                    {"end_date", "str", kRequired},
                    {"queries", "Any", "None"},
                    {"schema", "Any", "None"},
                    {"page", "Optional[int]", "None"},
                    {"page_size", "Optional[int]", "None"},
                    {"after_timestamp", "Any", "None"}});
    add("BraskoScrapeDownloader", "download",
        KeywordSpec{{"use_general_scraper", "bool", kRequired},
                    {"response_type", kTextOrNone, "None"},
                    {"schema", "Any", "None"},
                    {"prompt", kTextOrNone, "None"},
                    {"cache", "Any", "None"}});
    add("KeldoDownloader", "download", KeywordSpec{{"return_html", "bool", "False"}, {"schema", "Any", "None"}});
    add("RequestsDownloader", "download",
        KeywordSpec{{"timeout", "Optional[float]", "None"},
                    {"max_retries", "Optional[int]", "None"},
                    {"proxies", kMap, "None"}});
    add("PlaywrightDownloader", "download",
        KeywordSpec{{"wait_for_selector", kTextOrNone, "None"}, {"wait_timeout", "Optional[float]", "None"}});

    // Indexers (the graph-RAG indexers hand their keywords to the host's graph library).
    for (const char* op : kIndexerOperations) {
        add("FulltextDBIndexer", op, kStore);
        add("VectorDBIndexer", op, kVectorStore);
        add("GraphIndexer", op, KeywordSpec{});
    }

    // Routers, the converter and the virus scanner.
    for (const char* cls : {"LoaderRouter", "ParserRouter", "ConverterRouter", "IDRegulationLoaderRouter",
                            "IDRegulationChunkerRouter"})
        add(cls, "route", KeywordSpec{});
    add("DownloaderRouter", "route",
        KeywordSpec{{"input_type", kTextOrNone, "None"}, {"ca_certs_path", kTextOrNone, "None"}});
    for (const char* cls : {"UnoserverConverter", "UnoserverDocToDocxConverter"}) add(cls, "convert", KeywordSpec{});
    add("ClamAVVirusScanner", "scan", KeywordSpec{});
    return t;
}

}  // namespace

const std::vector<KeywordEntry>& keyword_table() {
    static const std::vector<KeywordEntry> table = build_table();
    return table;
}

KeywordSpec declared_keywords(std::string_view class_name, std::string_view operation) {
    for (const auto& entry : keyword_table())
        if (entry.class_name == class_name && entry.operation == operation) return entry.keywords;
    return KeywordSpec::any();
}

}  // namespace qavo_vodoziv::keywords
