// The keyword arguments each stage operation takes (see stage_keywords.hpp): the one place that
// names them; the Python signatures, the help texts and the type stubs are made from it. A
// keyword an operation hands on to another stage or helper is listed with it, since a caller
// gives it to the outer operation. Types are written as a Python caller writes them; a default
// "None" stands for "absent": the stage's own setting or rule applies. A short text says what a
// keyword does (the help shows it after the default); `unused` names one that the operation
// accepts and leaves without effect.
#include "qavo_vodoziv/keywords/stage_keywords.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "qavo_vodoziv/keywords/limit_defaults.hpp"

namespace qavo_vodoziv::keywords {

namespace {

// Given as the default of db_engine, db_config, em_invoker_kwargs, start_date, end_date and
// use_general_scraper, the table's keywords that are written with no default value.
constexpr const char* kRequired = "";
// A Python type for an optional function of any signature, used by every hook keyword such as
// sort_elements, enrich_chunk and the caption extractors.
constexpr const char* kCallable = "Optional[Callable[..., Any]]";
constexpr const char* kTextOrNone = "Optional[str]";
// A path may be a str or any os.PathLike of str; the two keywords that use it, ca_certs_path of
// DirectFileURLDownloader and of DownloaderRouter, name a file of CA certificates.
constexpr const char* kPathOrNone = "Optional[Union[str, os.PathLike[str]]]";
constexpr const char* kMap = "Optional[Mapping[str, Any]]";

/// A name the operation accepts and leaves without effect.
KeywordParam unused(const char* name, const char* type, const char* why) { return {name, type, "None", why, false}; }

// Adds every part to an empty spec in the order listed, so the parts' order is the order their
// keywords appear in. An empty list gives an empty spec. The outcome when two parts repeat a name
// is decided by KeywordSpec::add.
KeywordSpec join(std::initializer_list<KeywordSpec> parts) {
    KeywordSpec out;
    for (const auto& p : parts) out.add(p);
    return out;
}

// Shared by most loaders; AudioLoader::load below treats an absent or empty original_source as the
// source path itself.
const KeywordSpec kOriginalSource{{"original_source", kTextOrNone, "None", "the metadata source; default: the path"}};

// The bounds of a PDF read, with their defaults.
const PdfLimitDefaults kPdfDefaults;
// The defaults are turned into decimal text with std::to_string from PdfLimitDefaults, so the help
// shows the numbers the loaders apply; for example, max_pages 100000 is shown as "100000". Editing
// limit_defaults.hpp changes the loaders and this table together.
const KeywordSpec kPdfLimits{
    {"max_pages", "int", std::to_string(kPdfDefaults.max_pages), "pages read from one document"},
    {"max_draw_operations", "int", std::to_string(kPdfDefaults.max_draw_operations), "drawing operations of one page"},
    {"max_glyphs", "int", std::to_string(kPdfDefaults.max_glyphs), "glyphs drawn on one page"},
    {"max_pixels", "int", std::to_string(kPdfDefaults.max_pixels), "pixels of one raster the load makes"},
    {"max_layout_comparisons", "int", std::to_string(kPdfDefaults.max_layout_comparisons),
     "pairs of text lines the layout analysis compares on one page"},
};

// What `merge_loaded_elements_by_coordinates` reads; a table loader hands it all of its keywords.
const KeywordSpec kMerge{
    {"is_object_inside_box_threshold", "float", "1",
     "the share of an earlier text's area a table must cover to replace it in loaded_elements"},
    {"merge_element_with_duplicates", kCallable, "None", "a function folding a replaced text into its table"},
};

// The bounds of an HTML page, with their defaults.
const HtmlLimitDefaults kHtmlDefaults;
// Built the same way as kPdfLimits from HtmlLimitDefaults: max_output_bytes, 64LL << 20, is shown
// as "67108864". max_svg_work is 10'000'000'000, which is above the 2,147,483,647 a 32-bit int
// holds, so the defaults are long long.
const KeywordSpec kHtmlLimits{
    {"max_depth", "int", std::to_string(kHtmlDefaults.max_depth), "elements nested in one another"},
    {"max_elements", "int", std::to_string(kHtmlDefaults.max_elements), "elements the load answers"},
    {"max_output_bytes", "int", std::to_string(kHtmlDefaults.max_output_bytes), "bytes of text and metadata answered"},
    {"max_table_cells", "int", std::to_string(kHtmlDefaults.max_table_cells), "grid positions of one table"},
    {"max_attributes", "int", std::to_string(kHtmlDefaults.max_attributes), "attributes of one element"},
    {"max_svg_pixels", "int", std::to_string(kHtmlDefaults.max_svg_pixels), "pixels of one drawn SVG picture"},
    {"max_svg_elements", "int", std::to_string(kHtmlDefaults.max_svg_elements), "elements of one SVG drawing"},
    {"max_svg_filter_primitives", "int", std::to_string(kHtmlDefaults.max_svg_filter_primitives),
     "filter primitives of one SVG drawing"},
    {"max_svg_work", "int", std::to_string(kHtmlDefaults.max_svg_work),
     "elements painted times pixels, for one SVG drawing"},
};

// The bounds of decoded media (utils/media_limits.hpp); None is the process-wide default.
const KeywordSpec kMediaLimits{
    {"max_pixels", "Optional[int]", "None", "pixels of one decoded picture or frame"},
    {"max_frames", "Optional[int]", "None", "frames decoded from one file"},
    {"max_audio_samples", "Optional[int]", "None", "audio samples decoded from one file"},
};

// removed_components and element_metadata come first, then the nine HTML limits. HTMLBaseLoader,
// HTMLFlatLoader and HTMLNestedLoader share this list.
const KeywordSpec kHtmlLoad = join(
    {KeywordSpec{{"removed_components", "Any", "None", "a RemovedComponents of tags, classes and ids to leave out"},
                 {"element_metadata", kMap, "None", "metadata every element starts from"}},
     kHtmlLimits});

// Shared by PyMuPDFLoader and PyMuPDFSpanLoader: original_source, then the two PyMuPDF hooks, then
// the five PDF limits.
const KeywordSpec kPyMuPDF = join({kOriginalSource,
                                   KeywordSpec{{"sort_elements", kCallable, "None", "a function ordering each page's elements"},
                                               {"hyperlink_as_markdown", "bool", "True", "links written as [text](address)"}},
                                   kPdfLimits});

// The table-reading PDF loaders: original_source, then the two merge keywords they pass to
// merge_loaded_elements_by_coordinates, then the PDF limits.
const KeywordSpec kPdfPlumber = join({kOriginalSource, kMerge, kPdfLimits});

// The per-call settings of the remote OCR raw loaders, which the structured loaders hand on.
const KeywordSpec kVyrexRaw{
    {"username", kTextOrNone, "None", "the service's user; default: the loader's"},
    {"password", kTextOrNone, "None", "the service's password; default: the loader's"},
    {"api_key", kTextOrNone, "None", "the service's key; default: the loader's"},
    {"endpoint", kTextOrNone, "None", "the service's address; default: the loader's"},
    {"timeout", "Optional[float]", "None", "seconds a request may take; default: the loader's"},
};
// The caller-facing keywords of the two VYREX OCR loaders built on the raw loader. kVyrexRaw is
// included because these loaders pass it on. cache is listed as unused here, while
// VYREXVisionOCRRawLoader declares its own cache keyword that it reads.
const KeywordSpec kVyrexRead = join(
    {kOriginalSource,
     KeywordSpec{{"raw_output", kMap, "None", "the service's answer, read instead of asking the service"},
                 {"raw_cache_kwargs", kMap, "None", "keywords building the cache of raw answers"},
                 unused("cache", "Any", "a cache comes only from the loader's cache class")},
     kVyrexRaw});
// The structured loader merges its tables into its texts; the layout loader places each
// region where the service found it, and merges nothing.
const KeywordSpec kVyrexStructured = join({kVyrexRead, kMerge});

// Only the raw Azure loader takes this list. Its model_id is a plain str defaulting to
// 'prebuilt-layout', unlike the structured loader's Optional model_id below.
const KeywordSpec kAzureRaw{{"model_id", "str", "'prebuilt-layout'", "the service's model"},
                             {"features", "Optional[Sequence[str]]", "None", "the service's add-on features"}};

// Shared by ImageCaptionDataGenerator and, after its own model keywords,
// MultiModelImageCaptionDataGenerator.
const KeywordSpec kImageCaption{
    {"image_format_func", kCallable, "None", "a function answering the captioned element's text"},
    {"element_processing_limit", "Optional[int]", "None", "caption requests in flight at once"},
    {"use_image_text_as_context", "bool", "False", "the page's text as context of an image without a description of its own"},
};

// The store settings every search-store indexer operation reads; a caller passes the same set
// to each operation.
const KeywordSpec kStore{
    {"db_engine", "str", kRequired, "\"sqlite\", \"chroma\", \"elasticsearch\", \"opensearch\", or an engine of data_store_map"},
    {"db_config", "Mapping[str, Any]", kRequired, "the store's settings, such as {\"db_path\": \"my.db\"}"},
};
// The embedding settings come before the store pair. Every VectorDBIndexer operation therefore
// lists em_invoker_kwargs first, then db_engine and db_config.
const KeywordSpec kVectorStore = join(
    {KeywordSpec{{"em_invoker_kwargs", "Mapping[str, Any]", kRequired,
                  "{\"model_id\": \"provider/model\", \"credentials\": ..., \"config\": ...}: a provider registered with "
                  "qavo_vodoziv.indexer.embedding.register_em_invoker_provider, or OpenAI-compatible"}},
     kStore});
// The shape of the writes, read by the operations that write many chunks (the batch size) and
// by those that retry (the count of tries).
const KeywordSpec kBatchSize{{"batch_size", "int", "100", "chunks one write of many sends at once"}};
// kWriteRetries and kDeleteRetries declare the same name, max_retries, with the same default of 3
// but different help texts. The indexer loop gives any one operation at most one of the two.
const KeywordSpec kWriteRetries{{"max_retries", "int", "3", "tries of a write that fails"}};
// Used only for delete_file_chunks, of both the full-text and the vector indexer.
const KeywordSpec kDeleteRetries{{"max_retries", "int", "3", "tries of a delete that other writes got in the way of"}};
// The same settings, which the graph indexer accepts so that a host may hand one map to every
// indexer, and leaves without effect.
const KeywordSpec kStoreUnused{
    unused("db_engine", "Optional[str]", "the graph indexer writes to the graph store it was built with"),
    unused("db_config", kMap, "as db_engine"),
    unused("batch_size", "Optional[int]", "as db_engine"),
    unused("max_retries", "Optional[int]", "as db_engine"),
};

// Each of the nine operations gets one entry for each of the three indexer classes, which makes 27
// entries.
constexpr const char* kIndexerOperations[] = {"index_file_chunks", "get_file_chunks", "delete_file_chunks",
                                              "index_chunks",      "index_chunk",     "get_chunk",
                                              "update_chunk",      "update_chunk_metadata", "delete_chunk"};

// Entries are appended in declaration order. declared_keywords returns the first match, so a class
// and operation pair added twice would answer with its first spec only.
std::vector<KeywordEntry> build_table() {
    std::vector<KeywordEntry> t;
    // The spec is taken by value and moved into the entry. A shared constant such as kPyMuPDF is
    // copied for each entry and stays whole for the next use.
    auto add = [&](const char* cls, const char* op, KeywordSpec spec) { t.push_back({cls, op, std::move(spec)}); };

    // PDF loaders.
    add("PyMuPDFLoader", "load", kPyMuPDF);
    // Same list as PyMuPDFLoader.
    add("PyMuPDFSpanLoader", "load", kPyMuPDF);
    // The PDFMiner loaders and PDFPageLoader take no merge keywords: only original_source and the
    // five PDF limits.
    add("PDFMinerLoader", "load", join({kOriginalSource, kPdfLimits}));
    add("PDFMinerWordLoader", "load", join({kOriginalSource, kPdfLimits}));
    add("PDFPageLoader", "load", join({kOriginalSource, kPdfLimits}));
    // PDFPlumberLoader and TabulaLoader both merge tables into earlier texts, so both read kMerge.
    add("PDFPlumberLoader", "load", kPdfPlumber);
    add("TabulaLoader", "load", kPdfPlumber);
    // font_size_threshold is joined after the plumber set, so it comes last in this loader's list.
    add("TextInjectPDFPlumberLoader", "load",
        join({kPdfPlumber, KeywordSpec{{"font_size_threshold", "Optional[float]", "None",
                                        "larger words are injected as titles; default: twice the paragraph font size"}}}));
    // The raw Azure loader takes no original_source and no limits, only the model and its
    // features.
    add("AzureAIDocumentIntelligenceRawLoader", "load", kAzureRaw);
    // Builds its own model_id and features instead of reusing kAzureRaw, because here model_id is
    // optional and falls back to the loader's default_model_id. The service key is named key, not
    // api_key. kMerge comes last.
    add("AzureAIDocumentIntelligenceLoader", "load",
        join({kOriginalSource,
              KeywordSpec{{"model_id", kTextOrNone, "None", "the service's model; default: the loader's default_model_id"},
                          {"features", "Optional[Sequence[str]]", "None", "the service's add-on features"}},
              KeywordSpec{{"extraction_level", "Optional[str]", "None", "an ExtractionLevel; default: the loader's"},
                          {"raw_output", kMap, "None", "the service's answer, read instead of asking the service"},
                          {"raw_cache_kwargs", kMap, "None", "keywords building the cache of raw answers"},
                          {"endpoint", kTextOrNone, "None", "the service's address; default: the loader's"},
                          {"key", kTextOrNone, "None", "the service's key; default: the loader's"}},
              kMerge}));
    // The raw loader reads a cache keyword of its own, added after the five per-call service
    // settings.
    add("VYREXVisionOCRRawLoader", "load",
        join({kVyrexRaw, KeywordSpec{{"cache", "Any", "None", "a cache of raw answers for this call"}}}));
    // Structured: the read keywords, then kMerge. Layout (next line): the read keywords alone,
    // since it merges nothing.
    add("VYREXVisionOCRLoader", "load", kVyrexStructured);
    add("VYREXVisionOCRLayoutLoader", "load", kVyrexRead);

    // Office and plain-text loaders.
    for (const char* cls : {"DOCX2PythonLoader", "PythonDOCXLoader", "PythonDOCXTableLoader", "OpenpyxlLoader",
                            "TXTLoader"})
        add(cls, "load", kOriginalSource);
    // include_hidden_slides is accepted and has no effect.
    add("PythonPPTXLoader", "load",
        join({kOriginalSource,
              KeywordSpec{unused("include_hidden_slides", "Optional[bool]", "a setting with no per-call form")}}));
    // When sep is None, the delimiter is sniffed from tab, "|", "," and ";". header None means the
    // file has no header row.
    add("PandasLoader", "load",
        join({kOriginalSource,
              KeywordSpec{{"sep", kTextOrNone, "None", "the delimiter; default: sniffed among tab, \"|\", \",\", \";\""},
                          {"encoding", "str", "'utf-8'", "any Python codec name"},
                          {"header", "Optional[int]", "None", "the header row; default: none"}}}));

    // HTML, JSON and Google Docs loaders.
    for (const char* cls : {"HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"}) add(cls, "load", kHtmlLoad);
    // Shared by both Brasko JSON loaders.
    const KeywordParam schema{"schema", "Optional[Sequence[str]]", "None", "the columns kept; default: every one"};
    // This default is written as the literal 67108864, which equals
    // HtmlLimitDefaults::max_output_bytes (64LL << 20). Editing limit_defaults.hpp does not change
    // it.
    const KeywordParam answer_bytes{"max_output_bytes", "int", "67108864", "bytes of text and metadata answered"};
    // This JSON loader takes only file_id; it has no original_source.
    add("JSONElementsLoader", "load",
        KeywordSpec{{"file_id", kTextOrNone, "None", "the file id written into every element's metadata"}});
    // Order: schema, original_source, then max_output_bytes.
    add("BraskoJSONLoader", "load", join({KeywordSpec{schema}, kOriginalSource, KeywordSpec{answer_bytes}}));
    // The scrape form takes schema and max_output_bytes but no original_source.
    add("BraskoScrapeJSONLoader", "load", KeywordSpec{schema, answer_bytes});
    // An entry with an empty spec declares that the operation takes no keyword. A pair missing
    // from the table instead gets KeywordSpec::any() from declared_keywords.
    add("KeldoJSONLoader", "load", KeywordSpec{});
    // The defaults "4096" and "1000000" are literals matching the HTML max_depth and
    // max_table_cells defaults. Here the cell count is described as cells, not grid positions.
    add("GoogleDocsJSONLoader", "load",
        join({kOriginalSource, KeywordSpec{{"max_depth", "int", "4096", "elements nested in one another"},
                                           {"max_table_cells", "int", "1000000", "cells of one table"},
                                           answer_bytes}}));

    // Media loaders.
    const KeywordSpec converter_configs{{"converter_configs", "Optional[Sequence[Mapping[str, Any]]]", "None",
                                         "the speech-to-text converters to try, in order; default: the loader's"}};
    // The audio loader reads converter_configs but no media limits.
    add("AudioLoader", "load", join({kOriginalSource, converter_configs}));
    // The image loader reads the media limits but no converters.
    add("ImageLoader", "load", join({kOriginalSource, kMediaLimits}));
    // The video transcript loader reads both the converter list and the media limits.
    add("VideoTranscriptLoader", "load", join({kOriginalSource, converter_configs, kMediaLimits}));
    // Shared by both video caption loaders, which list it last.
    const KeywordSpec segments{{"segment_level_elements", "Optional[bool]", "None",
                                "one element per segment instead of one for the whole video; default: the loader's"}};
    // The video caption loaders name the file they were given; they accept `original_source`
    // as the other loaders take it, and leave it without effect.
    const KeywordSpec video_source{unused("original_source", kTextOrNone, "the metadata source is the path's base name")};
    // original_source is accepted but has no effect; segment_level_elements follows it.
    add("VideoCaptionLoader", "load", join({video_source, segments}));
    // The multi-model form puts its preset and its two settings maps before the unused
    // original_source and the segment switch.
    add("MultiModelVideoCaptionLoader", "load",
        join({KeywordSpec{{"preset_name", "Any", "None", "the preset of captioner and transcriber; default: the loader's"},
                          {"video_captioner_kwargs", kMap, "None", "settings of the video captioner"},
                          {"video_transcriber_kwargs", kMap, "None", "settings of the transcriber"}},
              video_source, segments}));

    // Parsers.
    add("PDFParser", "parse",
        KeywordSpec{{"header_footer_tolerance", "int", "0", "the tolerance of the running header and footer detection"}});
    // These parsers declare that they take no keyword at all, which is different from being
    // missing from the table.
    for (const char* cls : {"DOCXParser", "PPTXParser", "TXTParser", "XLSXParser", "GoogleDocsJSONParser",
                            "MediaFilterParser", "HTMLFlatParser", "ImagePngRepairParser",
                            "ImageMIMENormalizationParser", "ImagePlainSmallFilterParser", "RAZovivadidaVadadu"})
        add(cls, "parse", KeywordSpec{});
    // The nested HTML parser takes only the nine HTML limits, not removed_components or
    // element_metadata.
    add("HTMLNestedParser", "parse", kHtmlLimits);
    // One help text shared by the upper and lower caption extractors.
    const char* kCut = "a function cutting a caption that is too long";
    // By default only the element above a table is a caption candidate, kept whole up to 400
    // characters, and spanning at most one element.
    add("TableCaptionParser", "parse",
        KeywordSpec{{"upper_element_is_caption", "bool", "True", "the element above a table may be its caption"},
                    {"lower_element_is_caption", "bool", "False", "the element below a table may be its caption"},
                    {"max_caption_length", "int", "400", "characters of a caption kept whole"},
                    {"remove_caption_from_element", "bool", "False", "a caption taken out of the text it came from"},
                    {"max_caption_elements", "int", "1", "elements a caption may span"},
                    {"upper_caption_extractor", kCallable, "None", kCut},
                    {"lower_caption_extractor", kCallable, "None", kCut}});
    // video_levels None keeps the parser's own levels.
    add("VideoCaptionGranularityParser", "parse",
        KeywordSpec{{"video_levels", "Optional[Sequence[str]]", "None", "the levels kept; default: the parser's"}});

    // Chunkers.
    const char* kNoPerCall = "a setting with no per-call form";
    // is_table_need_index is listed as unused here because only TableChunker.chunk reads it. There
    // it is a bool defaulting to True. The other unused names have no per-call form.
    add("StructuredElementChunker", "chunk",
        KeywordSpec{{"excluded_structures", "Optional[Sequence[str]]", "None",
                     "structures dropped before chunking; default: header, footer, footnote, image, video, audio, page"},
                    {"enrich_chunk", kCallable, "None", "the chunk enricher, enrich_chunk(chunk, elements)"},
                    {"file_id", kTextOrNone, "None", "the file the chunks belong to"},
                    {"text_separators", "Optional[Sequence[str]]", "None", "the text splitter's separators"},
                    {"text_chunk_size", "Optional[int]", "None", "the text splitter's chunk size"},
                    {"text_chunk_overlap", "Optional[int]", "None", "the text splitter's chunk overlap"},
                    {"table_chunk_size", "Optional[int]", "None", "the table chunker's chunk size"},
                    {"table_chunk_overlap", "Optional[int]", "None", "the table chunker's chunk overlap"},
                    {"table_format", kTextOrNone, "None", "the table chunker's table format"},
                    {"is_parent_structure_info_included", "Optional[bool]", "None",
                     "the headings above a chunk in its text and id"},
                    unused("text_splitter", "Any", kNoPerCall),
                    unused("table_chunker", "Any", kNoPerCall),
                    unused("enable_smart_bypass", "Optional[bool]", kNoPerCall),
                    unused("small_document_threshold_chars", "Optional[int]", kNoPerCall),
                    unused("medium_document_threshold_chars", "Optional[int]", kNoPerCall),
                    unused("is_table_need_index", "Optional[bool]", "read by TableChunker.chunk only")});
    // Same name as the unused keyword of StructuredElementChunker, but read here.
    add("TableChunker", "chunk",
        KeywordSpec{{"is_table_need_index", "bool", "True", "the renderings show the row index"}});
    // The regulation chunker reads only file_id.
    add("IDRegulationChunker", "chunk", KeywordSpec{{"file_id", kTextOrNone, "None", "the file the chunks belong to"}});

    // Data generators (the metadata enrichment generator reads the names it was built with).
    const char* kOneCall = "for this call; default: the generator's";
    // Reads only file_id.
    add("ChunkRelationMetadataDataGenerator", "generate",
        KeywordSpec{{"file_id", kTextOrNone, "None", "the file the chunks belong to"}});
    // Takes exactly the three shared caption keywords.
    add("ImageCaptionDataGenerator", "generate", kImageCaption);
    // The model and prompt overrides apply for one call; the three shared caption keywords follow
    // them.
    add("MultiModelImageCaptionDataGenerator", "generate",
        join({KeywordSpec{{"model_id", kTextOrNone, "None", kOneCall},
                          {"system_prompt", kTextOrNone, "None", kOneCall},
                          {"user_prompt", kTextOrNone, "None", kOneCall},
                          {"default_hyperparameters", kMap, "None", kOneCall},
                          {"retry_config", kMap, "None", kOneCall},
                          {"api_key", kTextOrNone, "None", "the model service's key"}},
              kImageCaption}));
    // pii_enabled defaults to True. The NER keywords are None by default, and the table states no
    // fallback for them.
    add("PIITextAnonymizationDataGenerator", "generate",
        KeywordSpec{{"pii_enabled", "bool", "True", "masking done at all"},
                    {"ner_api_url", kTextOrNone, "None", "the name recognition service's address"},
                    {"ner_api_key", kTextOrNone, "None", "the name recognition service's key"},
                    {"ner_api_timeout_seconds", "Optional[float]", "None", "seconds a request may take"},
                    {"element_processing_limit", "Optional[int]", "None", "elements in progress at once"}});
    // Every keyword overrides the generator's own setting for one call.
    add("LLMDerivedElementDataGenerator", "generate",
        KeywordSpec{{"enabled", "Optional[bool]", "None", kOneCall},
                    {"target_structures", "Optional[Sequence[str]]", "None", kOneCall},
                    {"derivation_kind", kTextOrNone, "None", kOneCall},
                    {"system_prompt", kTextOrNone, "None", kOneCall},
                    {"user_prompt", kTextOrNone, "None", kOneCall},
                    {"model_id", kTextOrNone, "None", kOneCall},
                    {"credentials", "Any", "None", kOneCall},
                    {"config", kMap, "None", kOneCall},
                    {"max_concurrent_requests", "Optional[int]", "None", kOneCall}});
    // Every keyword except api_key overrides the generator's own setting for one call.
    add("LLMTextRewriteDataGenerator", "generate",
        KeywordSpec{{"model_id", kTextOrNone, "None", kOneCall},
                    {"system_prompt", kTextOrNone, "None", kOneCall},
                    {"user_prompt", kTextOrNone, "None", kOneCall},
                    {"text_rewrite_enabled", "Optional[bool]", "None", kOneCall},
                    {"structures_to_rewrite", "Optional[Sequence[str]]", "None", kOneCall},
                    {"default_hyperparameters", kMap, "None", kOneCall},
                    {"retry_config", kMap, "None", kOneCall},
                    {"include_media_images_as_context", "Optional[bool]", "None", kOneCall},
                    {"max_concurrent_requests", "Optional[int]", "None", kOneCall},
                    {"api_key", kTextOrNone, "None", "the model service's key"}});
    // The only entry in the table built with refuse_others(); the next entry has the same empty
    // spec without it.
    add("IDRegulationComplianceDataGenerator", "generate", KeywordSpec{}.refuse_others());
    // An empty spec, so this generator declares no keyword.
    add("IDRegulationGraphDataGenerator", "generate", KeywordSpec{});

    // The pipeline loader hands every keyword to its loaders, and reads the lifetime of what its
    // cache stores.
    add("PipelineLoader", "load",
        KeywordSpec{{"ttl", "Optional[int]", "None",
                     "the lifetime of the answer the cache stores, as the cache counts it; default: the cache's own"}}
            .open_up());

    // Downloaders (the page downloaders built on the crawler and on Firecrawl hand every keyword
    // on, and take every name; they read a few themselves).
    const char* kAsked = "sent to the service under the same name";
    // One help text shared by the four credential keywords of GoogleDriveDownloader.
    const char* kCredential = "the connector's credentials for this call; default: the downloader's";
    // If extension is None, the saved file takes the extension the answer indicates.
    add("DirectFileURLDownloader", "download",
        KeywordSpec{{"ca_certs_path", kPathOrNone, "None", "a file of CA certificates to trust"},
                    {"extension", kTextOrNone, "None", "the saved file's extension; default: the one the answer tells"}});
    // export_format applies to Google documents; the last four keywords are per-call credentials.
    add("GoogleDriveDownloader", "download",
        KeywordSpec{{"export_format", kTextOrNone, "None", "the format a Google document is exported as"},
                    {"api_base_url", kTextOrNone, "None", kCredential},
                    {"api_key", kTextOrNone, "None", kCredential},
                    {"identifier", kTextOrNone, "None", kCredential},
                    {"secret", kTextOrNone, "None", kCredential}});
    // start_date and end_date have no default, and every keyword is sent to the service under its
    // own name.
    add("BraskoDownloader", "download",
        KeywordSpec{{"start_date", "str", kRequired, kAsked},
                    {"end_date", "str", kRequired, kAsked},
                    {"queries", "Any", "None", kAsked},
                    {"schema", "Any", "None", kAsked},
                    {"page", "Optional[int]", "None", kAsked},
                    {"page_size", "Optional[int]", "None", kAsked},
                    {"after_timestamp", "Any", "None", kAsked}});
    // use_general_scraper has no default. url is accepted with no effect because the address comes
    // from source.
    add("BraskoScrapeDownloader", "download",
        KeywordSpec{{"use_general_scraper", "bool", kRequired, "the general scraper instead of the domain's own"},
                    {"response_type", kTextOrNone, "None", kAsked},
                    {"schema", "Any", "None", kAsked},
                    {"prompt", kTextOrNone, "None", kAsked},
                    {"cache", "Any", "None", "a cache of answers"},
                    unused("url", kTextOrNone, "the address is `source`")});
    // return_html defaults to False, which asks for cleaned text.
    add("KeldoDownloader", "download",
        KeywordSpec{{"return_html", "bool", "False", "the page's raw HTML asked for instead of cleaned text"}, {"schema", "Any", "None", kAsked}});
    // headers is accepted with no effect; the other three fall back to the downloader's settings.
    add("RequestsDownloader", "download",
        KeywordSpec{{"timeout", "Optional[float]", "None", "seconds a request may take; default: the downloader's"},
                    {"max_retries", "Optional[int]", "None", "tries of a failed request; default: the downloader's"},
                    {"proxies", kMap, "None", "proxies by scheme; default: the downloader's"},
                    unused("headers", kMap, "the downloader sends its own headers")});
    // include_markdown is read by all four HTMLDownloader operations; spider_type is read only by
    // the two single-source ones.
    const KeywordParam include_markdown{"include_markdown", "bool", "False", "each saved page also as Markdown"};
    const KeywordParam spider_type{"spider_type", "Any", "None", "the spider class to run; default: the operation's own"};
    // download and download_from_multiple_urls take both keywords.
    for (const char* op : {"download", "download_from_multiple_urls"})
        add("HTMLDownloader", op, KeywordSpec{include_markdown, spider_type}.open_up());
    // The crawl and sitemap operations take include_markdown but not spider_type.
    for (const char* op : {"download_crawl", "download_sitemap"})
        add("HTMLDownloader", op, KeywordSpec{include_markdown}.open_up());
    // formats defaults to ['html']; the page's HTML is what gets saved.
    add("HTMLFirecrawlDownloader", "download",
        KeywordSpec{{"formats", "Sequence[str]", "['html']", "the formats the service answers; the page's HTML is saved"}}
            .open_up());
    // Only the wait keywords are read per call; max_retries and timeout are accepted with no
    // effect.
    add("PlaywrightDownloader", "download",
        KeywordSpec{{"wait_for_selector", kTextOrNone, "None", "a CSS selector the page must show"},
                    {"wait_timeout", "Optional[float]", "None", "seconds to wait for it"},
                    unused("max_retries", "Optional[int]", kNoPerCall),
                    unused("timeout", "Optional[float]", kNoPerCall)});

    // Indexers (the graph-RAG indexers hand their keywords to the host's graph library). Only
    // the operations that write many chunks read the batch size, and only those that retry the
    // count of tries.
    for (const char* op : kIndexerOperations) {
        // Copied into a std::string so that == compares the text. Comparing two const char* values
        // would compare addresses.
        const std::string name = op;
        // For example, index_file_chunks gives Fulltext db_engine, db_config, batch_size and
        // max_retries. get_chunk gives the store pair alone to both classes.
        const bool bulk = name == "index_file_chunks" || name == "index_chunks";
        const bool deletes_file = name == "delete_file_chunks";
        // index_chunk and update_chunk retry only in the vector indexer; for Fulltext they read
        // the store pair alone.
        const bool vector_retries = name == "index_chunk" || name == "update_chunk";
        add("FulltextDBIndexer", op,
            join({kStore, bulk ? join({kBatchSize, kWriteRetries}) : deletes_file ? kDeleteRetries : KeywordSpec{}}));
        // Same choice as Fulltext, plus kWriteRetries for the two single-chunk writes. The
        // embedding settings lead the list.
        add("VectorDBIndexer", op,
            join({kVectorStore, bulk ? join({kBatchSize, kWriteRetries})
                                     : deletes_file ? kDeleteRetries : vector_retries ? kWriteRetries : KeywordSpec{}}));
        // The four store names are accepted by all nine graph operations and have no effect.
        add("GraphIndexer", op, kStoreUnused);
    }

    // Routers, the converter and the virus scanner.
    for (const char* cls : {"LoaderRouter", "ParserRouter", "ConverterRouter", "IDRegulationLoaderRouter",
                            "IDRegulationChunkerRouter"})
        add(cls, "route", KeywordSpec{});
    // The router declares only input_type and ca_certs_path.
    add("DownloaderRouter", "route",
        KeywordSpec{{"input_type", kTextOrNone, "None", "the kind of source, when the caller knows it"},
                    {"ca_certs_path", kPathOrNone, "None", "a file of CA certificates to trust"}});
    // The converters and the scanner declare no keyword.
    for (const char* cls : {"UnoserverConverter", "UnoserverDocToDocxConverter"}) add(cls, "convert", KeywordSpec{});
    add("ClamAVVirusScanner", "scan", KeywordSpec{});
    // The finished table is returned by value and becomes keyword_table's static.
    return t;
}

}  // namespace

const std::vector<KeywordEntry>& keyword_table() {
    // A function-local static, built by build_table on the first call. C++ runs this
    // initialization once, even under concurrent first calls. The returned reference stays valid
    // for the life of the program.
    static const std::vector<KeywordEntry> table = build_table();
    return table;
}

KeywordSpec declared_keywords(std::string_view class_name, std::string_view operation) {
    // A linear scan in declaration order that compares std::string with string_view; the first
    // match's spec is copied out.
    for (const auto& entry : keyword_table())
        if (entry.class_name == class_name && entry.operation == operation) return entry.keywords;
    // A pair missing from the table, such as a caller's own stage, gets the open set instead of an
    // error.
    return KeywordSpec::any();
}

}  // namespace qavo_vodoziv::keywords
