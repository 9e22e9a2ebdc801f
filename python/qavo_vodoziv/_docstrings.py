"""Docstrings of the compiled classes and their operations, applied when qavo_vodoziv._core loads.

Keys are the public module path of a class, then the class name, then an operation's name (the
contract operations under ``qavo_vodoziv._contracts``); "*.load" gives the own ``load`` of every
stage class the text of the contract's. One table, so that the binding sources stay free of prose.
"""

DOCSTRINGS = {
    'qavo_vodoziv.utils.html_constants.MetaDataKeys': 'Names of the page metadata the HTML loaders read and write ("charset", "property", "content", "name", "http-equiv", "url", "title", ...), as class attributes.',
    'qavo_vodoziv.utils.html_constants.ContentDataKeys': 'Keys of the content maps of a loaded page (tag, content, source, type, src, placeholder, table, href, ...), as class attributes.',
    'qavo_vodoziv.utils.html_constants.ItemDataKeys': 'Keys of the items the nested HTML walk answers (elements, text, structure, element_id, index, link, formats, ...), as class attributes.',
    'qavo_vodoziv.utils.html_constants.HTMLTags': 'The HTML tag names the HTML loaders treat specially (img, input, svg, source, table, a, video, audio, ...), as class attributes.',
    'qavo_vodoziv.utils.html_constants.ErrorMessage': 'The texts of the errors the HTML loaders and the web scraper raise or log, as class attributes.',
    'qavo_vodoziv.utils.html_constants.TableConstants': 'Keys and limits of table elements read from HTML: the metadata and content keys, the row types (header, body, footer) and the most characters a column keeps.',
    '*.chunk': (
        'Reads parsed element maps and answers chunk element maps with relation metadata (file_id, '
        'chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk, order); `file_id` names the '
        'file the chunks belong to.'
    ),
    '*.delete_chunk': 'Deletes one stored chunk; answers {"success", "error_message"}.',
    '*.delete_file_chunks': 'Deletes every stored chunk of `file_id`; answers {"success", "error_message"}.',
    '*.download': (
        'Fetches `source` (an address or an identifier) into the folder `output` and answers the paths it '
        'wrote.'
    ),
    '*.generate': (
        'Reads element maps (usually chunks) and answers them enriched: captions, rewrites, derived '
        'elements, metadata, anonymised text or graph data, as the generator does.'
    ),
    '*.get_chunk': 'Answers the stored chunk `chunk_id` of `file_id` as an element map, or None.',
    '*.get_file_chunks': (
        'Answers one page of a file\'s stored chunks in their order: {"success", "error_message", '
        '"chunks", "pagination"} with `page` (from 0) and `size`.'
    ),
    '*.index_chunk': 'Writes one chunk map into the store; answers {"success", "error_message", "chunk_id"}.',
    '*.index_chunks': (
        'Writes chunk maps into the store (adding or overwriting by chunk id, without deleting others); '
        'answers {"success", "error_message", "total"}.'
    ),
    '*.index_file_chunks': (
        "Writes a file's chunk maps into the store, replacing the chunks stored for `file_id` before: "
        'answers {"success", "error_message", "total"}. The store comes from the keyword arguments '
        '(`db_engine` such as "sqlite", `db_config` such as {"db_path": "my.db"}; the vector indexer also '
        '`em_invoker_kwargs`); `batch_size` and `max_retries` shape the writes.'
    ),
    '*.load': (
        'Reads `source` (a file path) into a list of element maps {"text", "structure", "metadata"}. '
        '`loaded_elements` is the list an earlier loader of a PipelineLoader answered: a text loader '
        'ignores it, a table or page loader merges its own elements into it. Keyword arguments reach the '
        "loader's own settings."
    ),
    '*.parse': (
        'Reads loaded element maps and answers them rewritten: structures assigned (title, heading 1..6, '
        'paragraph, header, footer, footnote, table, image), elements cleaned, merged or dropped as the '
        "parser's rules say."
    ),
    '*.update_chunk': (
        'Replaces a stored chunk (text and metadata) by the given chunk map; answers {"success", '
        '"error_message"}.'
    ),
    '*.update_chunk_metadata': (
        "Merges the given metadata keys into a stored chunk's metadata (its text stays); answers "
        '{"success", "error_message"}.'
    ),
    'qavo_vodoziv._contracts.BaseChunker.chunk': (
        'Reads parsed element maps and answers chunk element maps with relation metadata (file_id, '
        'chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk, order); `file_id` names the '
        'file the chunks belong to.'
    ),
    'qavo_vodoziv._contracts.BaseDataGenerator.generate': (
        'Reads element maps (usually chunks) and answers them enriched: captions, rewrites, derived '
        'elements, metadata, anonymised text or graph data, as the generator does.'
    ),
    'qavo_vodoziv._contracts.BaseDownloader.download': (
        'Fetches `source` (an address or an identifier) into the folder `output` and answers the paths it '
        'wrote.'
    ),
    'qavo_vodoziv._contracts.BaseIndexer.delete_chunk': 'Deletes one stored chunk; answers {"success", "error_message"}.',
    'qavo_vodoziv._contracts.BaseIndexer.delete_file_chunks': 'Deletes every stored chunk of `file_id`; answers {"success", "error_message"}.',
    'qavo_vodoziv._contracts.BaseIndexer.get_chunk': 'Answers the stored chunk `chunk_id` of `file_id` as an element map, or None.',
    'qavo_vodoziv._contracts.BaseIndexer.get_file_chunks': (
        'Answers one page of a file\'s stored chunks in their order: {"success", "error_message", '
        '"chunks", "pagination"} with `page` (from 0) and `size`.'
    ),
    'qavo_vodoziv._contracts.BaseIndexer.index_chunk': 'Writes one chunk map into the store; answers {"success", "error_message", "chunk_id"}.',
    'qavo_vodoziv._contracts.BaseIndexer.index_chunks': (
        'Writes chunk maps into the store (adding or overwriting by chunk id, without deleting others); '
        'answers {"success", "error_message", "total"}.'
    ),
    'qavo_vodoziv._contracts.BaseIndexer.index_file_chunks': (
        "Writes a file's chunk maps into the store, replacing the chunks stored for `file_id` before: "
        'answers {"success", "error_message", "total"}. The store comes from the keyword arguments '
        '(`db_engine` such as "sqlite", `db_config` such as {"db_path": "my.db"}; the vector indexer also '
        '`em_invoker_kwargs`); `batch_size` and `max_retries` shape the writes.'
    ),
    'qavo_vodoziv._contracts.BaseIndexer.update_chunk': (
        'Replaces a stored chunk (text and metadata) by the given chunk map; answers {"success", '
        '"error_message"}.'
    ),
    'qavo_vodoziv._contracts.BaseIndexer.update_chunk_metadata': (
        "Merges the given metadata keys into a stored chunk's metadata (its text stays); answers "
        '{"success", "error_message"}.'
    ),
    'qavo_vodoziv._contracts.BaseLoader.load': (
        'Reads `source` (a file path) into a list of element maps {"text", "structure", "metadata"}. '
        '`loaded_elements` is the list an earlier loader of a PipelineLoader answered: a text loader '
        'ignores it, a table or page loader merges its own elements into it. Keyword arguments reach the '
        "loader's own settings."
    ),
    'qavo_vodoziv._contracts.BaseParser.parse': (
        'Reads loaded element maps and answers them rewritten: structures assigned (title, heading 1..6, '
        'paragraph, header, footer, footnote, table, image), elements cleaned, merged or dropped as the '
        "parser's rules say."
    ),
    'qavo_vodoziv.chunker.id_regulation.id_regulation_chunker.IDRegulationChunker': (
        'Cuts a tagged Indonesian regulation (the elements RAZovivadidaVadadu answers) into one chunk per '
        'article, amendment item, elucidation article and annex, each with its regulation identity, '
        'chapter and part, clauses and the citations between articles in the metadata. `chunk(elements, '
        'file_id=...)` answers the chunk maps; an article longer than `max_chunk_chars` is split with the '
        "structured chunker's separators."
    ),
    'qavo_vodoziv.chunker.structured_element.structured_element_chunker.StructuredElementChunker': (
        'Cuts parsed elements into text chunks that carry their title and heading context, keeps tables '
        'as table chunks (through its TableChunker), and links the chunks (file_id, chunk_id, '
        'previous/next, parent/children, order). `chunk(elements, file_id=...)` answers the chunk maps.\n\n'
        'Settings (constructor keywords, read back as attributes of the same name):\n'
        '  text_splitter=None: the splitter of text; None is a RecursiveCharacterTextSplitter of '
        'chunk_size 1800 and chunk_overlap 360 code points over the separators "\\n#", "\\n\\n", "\\n", ". ", '
        '"! ", "? ", ", ", " ", "" (`chunker.text_splitter.chunk_size` reads it back).\n'
        '  table_chunker=None: the table chunker; None is a TableChunker(chunk_size=4000, '
        'chunk_overlap=0, table_format="markdown").\n'
        '  is_parent_structure_info_included=True: heading context in chunk text and ids.\n'
        '  enable_smart_bypass=False, small_document_threshold_chars=5000, '
        'medium_document_threshold_chars=25000: small documents kept whole, medium ones cut at headings.\n\n'
        'For one call: `chunk(elements, file_id="a", text_chunk_size=1000, text_chunk_overlap=100)`.'
    ),
    'qavo_vodoziv.chunker.structured_element.text_splitter.RecursiveCharacterTextSplitter': (
        'Splits text at the first separator of the list that occurs in it, keeping each separator at the '
        'start of the split that follows it, and splits again with the later separators every split that '
        'is still too long; neighbouring splits are merged into pieces of at most `chunk_size` code '
        'points with up to `chunk_overlap` code points repeated between pieces. Pieces are stripped of '
        'surrounding whitespace; blank pieces are dropped.\n\n'
        'Settings (read back as attributes): separators=None ("\\n\\n", "\\n", " ", ""), chunk_size=4000, '
        'chunk_overlap=200. The StructuredElementChunker builds its own with chunk_size 1800 and '
        'chunk_overlap 360.'
    ),
    'qavo_vodoziv.chunker.table.table_chunker.TableChunker': (
        'Chunks exactly one table element into pieces of at most `chunk_size` characters, each repeating '
        'the header.\n\nSettings (read back as attributes): chunk_size=4000, chunk_overlap=0, '
        'table_format="markdown" ("markdown", "csv", "html" or "yaml"). Keyword `chunk` reads: '
        'is_table_need_index (default True).'
    ),
    'qavo_vodoziv.converter.unoserver_converter.UnoserverConverter': (
        'Converts an office file to another format (`convert_to`, such as "pdf" or "docx") through a '
        'unoserver service (LibreOffice) at `host`:`port`, over XML-RPC with a time-out (`timeout`, '
        'seconds). `convert(source, output)` answers the written path; the result is moved into place '
        "only when complete and never over its own source. `input_filter` names LibreOffice's import "
        'filter ("writer_pdf_import" to read a PDF back).'
    ),
    'qavo_vodoziv.converter.unoserver_doc_to_docx_converter.UnoserverDocToDocxConverter': (
        'UnoserverConverter fixed to DOCX: turns DOC, RTF, ODT (or, with '
        '`input_filter="writer_pdf_import"`, PDF) files into DOCX through the unoserver service at '
        '`host`:`port`.'
    ),
    'qavo_vodoziv.data_generator.chunk_relation_metadata_data_generator.ChunkRelationMetadataDataGenerator': (
        'Links the chunks of an element list: `generate(elements, file_id=...)` answers them with '
        'file_id, chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk and order in their '
        'metadata.'
    ),
    'qavo_vodoziv.data_generator.image_data_generator.image_caption_data_generator.ImageCaptionDataGenerator': (
        'Captions the pictures of element maps through a model (`image_to_caption`), with the page text '
        'around each picture as context; `generate(elements)` answers the elements with the captions in '
        'their text.'
    ),
    'qavo_vodoziv.data_generator.image_data_generator.multi_model_image_caption_data_generator.MultiModelImageCaptionDataGenerator': (
        'Captions pictures through several models at once (pictures sent as image parts) and keeps the '
        'answers per model; `generate(elements)` answers the captioned elements. Takes the model settings '
        'as keyword arguments.'
    ),
    'qavo_vodoziv.data_generator.llm_derived_element_data_generator.LLMDerivedElementDataGenerator': (
        'Asks a language model about each chunk and inserts the answers as new elements into the chunk '
        'chain (relation keys kept consistent); `generate(elements)` answers the longer list. Takes the '
        'model and prompt settings as keyword arguments.'
    ),
    'qavo_vodoziv.data_generator.metadata_enrichment_data_generator.MetadataEnrichmentDataGenerator': (
        "Adds the caller's metadata to every element: `generate(elements, **kwargs)` answers the "
        'elements with the keys set that the keywords named at construction carry.'
    ),
    'qavo_vodoziv.data_generator.pii_data_generator.pii_text_anonymization_data_generator.PIITextAnonymizationDataGenerator': (
        'Replaces personal data in element text with reversible placeholders ("<PERSON_1>"), language by '
        'language (CLD2 detection; `default_language`, `supported_languages`), keeping "pii_mapping", '
        '"entities" and "unmasked_text" in the metadata; `generate(elements)` answers the masked '
        'elements. Settings: `text_analyzer_factory`, `pii_entities`, `element_processing_limit` '
        '(concurrent elements).'
    ),
    'qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator.IDRegulationComplianceDataGenerator': (
        'Runs the concept and the obligation sub-extractor over every eligible chunk, at most '
        '`max_concurrent_requests` model calls at a time, and answers the chunks in input order, each '
        'carrying its `extractions`. A failed or unusable answer gives that sub-extractor the status '
        '"fallback" with empty lists; the chunk still gains its `extractions`.'
    ),
    'qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator.IDRegulationGraphDataGenerator': (
        'Builds the knowledge graph of a regulation from the chunks IDRegulationChunker answers: '
        '`generate(chunks)` answers them with "nodes" and "edges" in each chunk\'s metadata (the '
        'regulation, chapters, articles and their versions, clauses, citations, amendments), which '
        'GraphIndexer writes. Chunks without a regulation identity get no graph.'
    ),
    'qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator.LLMTextRewriteDataGenerator': (
        "Rewrites (cleans) each element's text through a language model, with the element's pictures as "
        'context; `generate(elements)` answers the elements with the rewritten text. Takes the model and '
        'prompt settings as keyword arguments; requests run concurrently under a limit.'
    ),
    'qavo_vodoziv.downloader.brasko_downloader.BraskoDownloader': (
        'Downloads the crawl result of the Brasko service at `endpoint_url` into a JSON file that '
        'BraskoJSONLoader reads; `download(source, output)` answers the written paths. Settings: '
        '`api_key`, `retry_config`.'
    ),
    'qavo_vodoziv.downloader.brasko_scrape_downloader.BraskoScrapeDownloader': (
        'Downloads the result of the Brasko scrape service for a URL (`scrape_endpoint_url`, or '
        '`general_scrape_endpoint_url` for any page) into a JSON file that BraskoScrapeJSONLoader reads; '
        '`download(source, output)` answers the written paths. Settings: `api_key`, `retry_config`.'
    ),
    'qavo_vodoziv.downloader.direct_file_url_downloader.DirectFileURLDownloader': (
        'Downloads a file from a direct URL, streamed (`stream_buffer_size`), resumed safely after a '
        'broken transfer, refused past `max_file_size`; `download(source, output)` answers the written '
        'path. Retries follow `retry_config`.'
    ),
    'qavo_vodoziv.downloader.google_drive_downloader.GoogleDriveDownloader': (
        'Downloads a Google Drive file (Google documents exported to office formats) into a folder; '
        "`download(source, output)` answers the written paths. Needs the host's client through "
        '`client_factory`, with `identifier` and `secret` (or `api_key`, `api_base_url`).'
    ),
    'qavo_vodoziv.downloader.html.firecrawl_downloader.HTMLFirecrawlDownloader': (
        'Downloads a web page through the Firecrawl scrape API (`api_key`, `api_url`) and saves it as '
        'page JSON; `download(source, output)` answers the written path.'
    ),
    'qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader': (
        'Runs one crawl per call (WebScraperExecutor) and saves each reported page. Keywords given at '
        "construction are the defaults of every call; a call's own keywords replace them. Keywords read "
        'here: "include_markdown" (add a Markdown rendering), "spider_type", and '
        '"allow_private_addresses" (false unless a caller sets it: pages on loopback, private and other '
        'non-public addresses are refused). Everything is handed to the spider.'
    ),
    'qavo_vodoziv.downloader.html.playwright_downloader.PlaywrightDownloader': (
        'Downloads a web page rendered by a headless Chromium (`headless`, `timeout` in ms, `wait_until`, '
        '`user_agent`) with retries (`max_retries`, `backoff_factor`) and saves it as page JSON; '
        '`download(source, output)` answers the written path. Private addresses are refused unless '
        '`allow_private_addresses`.'
    ),
    'qavo_vodoziv.downloader.html.requests_downloader.RequestsDownloader': (
        'Downloads a web page over HTTP (libcurl) with retries (`max_retries`, `timeout`, `proxies`), '
        'decodes its charset and saves it as page JSON; `download(source, output)` answers the written '
        'path. Loopback and private addresses are refused unless `allow_private_addresses`.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Request': (
        'One request of a crawl: its `url`, the spider `callback` that handles the answer, `meta` carried '
        'along, and `dont_filter` to fetch it even when already seen.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Response': (
        "One answer of a crawl, as a spider's callback sees it: URL, status, headers, body and text, and "
        'helpers to follow links.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Spider': (
        'Base of every spider. Keyword arguments are kept as attributes; operations are reached by name, '
        'as the crawl names them in requests.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.LinkExtractor': (
        'Picks the links of an HTML page. A link is kept when it matches one of `allow` (or `allow` is '
        'empty), matches none of `deny`, its host is in one of `allow_domains` (or that is empty) and in '
        'none of `deny_domains`; with `restrict_xpaths`, only links inside the elements those expressions '
        'select count. Patterns are regular expressions searched in the absolute address. Links to files '
        'that are no web pages (documents, media, archives) and to schemes other than http, https, ftp '
        'and file are never kept.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.Rule': (
        'One crawl rule: the links its extractor keeps become requests; each response goes to the spider '
        'operation `callback` names (none: nothing reports it) and, when the rule follows, the rules are '
        'applied to it again. `process_request` names the spider operation each new request passes '
        'through before it is scheduled.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_pdf_spider.CrawlPDFSpider': (
        '`CrawlBaseSpider` whose browser pages stay open until printed. The files go to the folder of the '
        'keyword "pdf_output" (the working folder by default, created when missing), named by the first '
        '60 characters of the cleaned address + ".pdf", with "_1", "_2", ... added before the extension '
        'when that name is taken; each path is told to `file_saved`.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider.CrawlSitemapLinkSpider': (
        "Crawl spider that reads a site's sitemaps and follows the links of the pages they list, within "
        "the start hosts (or `allowed_domains`) and the crawl's limits; its pages are saved as downloaded "
        'HTML JSON.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider.CrawlSitemapSpider': (
        'The sitemap crawl spider. Without "allowed_domains" it keeps to the hosts of its sitemap '
        'addresses; an empty list puts no limit on hosts.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_spider.CrawlBaseSpider': (
        'The crawl spider. Without "allowed_domains" the crawl keeps to the hosts of its start addresses; '
        'DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it further when set. Its rules decide which links of '
        'a page are requested: the class rule takes every link of a start page to `parse_web`, which '
        'reports the page and requests all of its links in turn. A "rules" keyword (a list of rule maps, '
        'see `Rule::from_value`) replaces the class rules; the crawl then goes only where those rules '
        'lead: `parse_web` reports the pages but follows no links itself, and a rule continues from the '
        'pages it reaches only when it follows.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.playwright_scrape_spider.PlaywrightScrapeSpider': '`ScrapeSpider` with browser-rendered start pages.',
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.scrape_spider.ScrapeSpider': (
        'Reports each start page: its body when it is HTML, empty bytes otherwise, the error when reading '
        'its type fails.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.zyte_scrape_spider.ZyteScrapeSpider': (
        'Reports each start page with the rendered HTML the service answers, whatever its type. The '
        "service address is the setting ZYTE_API_URL (Zyte's own by default)."
    ),
    'qavo_vodoziv.downloader.html.scraper.web_scraper_executor.WebScraperExecutor': (
        'Runs one crawl per `get_url_content_pairs` call in a child process (the crawl helper program) '
        'and answers the (address, item) pairs its spider reported. Keywords read here (all are handed to '
        'the spider as well): "spider_type", the spider class name (default "ScrapeSpider"); '
        '"zyte_api_key"; "crawl_timeout", seconds after which the crawl is stopped and CrawlProcessDied '
        'raised (none by default); "connectivity_check_url", an address probed with one GET (5 s) before '
        'the crawl, ScraperConnectivityError when it fails (no probe by default).'
    ),
    'qavo_vodoziv.downloader.keldo_downloader.KeldoDownloader': (
        'Downloads the answer of the Keldo search service (`base_url`, `token`) for a request into a JSON '
        "file that KeldoJSONLoader reads, through the host's `client`; `download(source, output)` answers "
        'the written paths.'
    ),
    'qavo_vodoziv.downloader.retryable_downloader.RetryConfig': 'Retry settings of downloaders and model clients.',
    'qavo_vodoziv.downloader.retryable_downloader.RetryableDownloader': 'Base of the retrying downloaders.',
    'qavo_vodoziv.indexer.fulltext.fulltext_db_indexer.FulltextDBIndexer': (
        'Writes chunk element maps into the full-text capability of the store that the keyword arguments '
        '`db_engine` and `db_config` name, and reads, updates and deletes them there. Stores are built '
        'once per distinct setting and kept in a least-recently-used cache of `cache_size` entries (no '
        'limit when absent; 0 or less keeps none).'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter': (
        "Contract of the strategies that delete a chunk's subgraph (its nodes and edges, keeping nodes "
        'other chunks still use) from a graph store, per chunk or per file.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.neo4j_chunk_subgraph_deleter.Neo4jChunkSubgraphDeleter': (
        "Deletes a chunk's or a file's regulation subgraph from Neo4j in Cypher through the graph "
        '`capability`, leaving nodes that other chunks still reference; answers the counts of removed '
        'nodes and edges.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.base_chunk_reader.BaseChunkReader': "Reads a chunk's retrievable payload back from one graph backend.",
    'qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader.Neo4jChunkReader': (
        'Reads the regulation chunks GraphIndexer wrote back out of Neo4j, per file or per chunk id, '
        'through the graph `capability`; with `use_namespaced_id` ids carry the index namespace.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer.BaseChunkSubgraphWriter': 'Writes the nodes and edges of one chunk or a batch of chunks into a graph store.',
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.generic_chunk_subgraph_writer.GenericChunkSubgraphWriter': (
        'Writes a chunk\'s "nodes" and "edges" item by item through any graph `capability` (upserting '
        'nodes, then edges); the writer for graph stores other than Neo4j.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer.Neo4jChunkSubgraphWriter': (
        'Writes a chunk\'s "nodes" and "edges" into Neo4j in batched Cypher through the graph '
        '`capability`, merging nodes by id (namespaced by the index when `use_namespaced_id`).'
    ),
    'qavo_vodoziv.indexer.graph.regulation.graph_indexer.GraphIndexer': (
        'Every insert validates the chunks, stamps their nodes and edges in memory, and then deletes the '
        'scope it replaces and writes the new subgraph; on a Neo4j store the delete and the write run in '
        'one transaction, so a failed write leaves the old subgraph in place.'
    ),
    'qavo_vodoziv.indexer.vector.vector_db_indexer.VectorDBIndexer': (
        'Writes chunk element maps with their embeddings into the vector capability of the store that '
        '`em_invoker_kwargs`, `db_engine` and `db_config` name. Errors after the store lookup are '
        'answered as result maps ("success" false and the error\'s text).'
    ),
    'qavo_vodoziv.loader.audio.audio_loader.AudioLoader': (
        'Transcribes `source` with converters built from an ordered list of configurations (built on '
        'first use, cached by configuration digest) and makes one element per transcript segment, with '
        '"start_time", "end_time" and "lang_id" in its metadata.'
    ),
    'qavo_vodoziv.loader.csv.pandas_loader.PandasLoader': (
        'Reads a delimited text file (CSV, TSV, PSV, SSV; the dialect sniffed, any text encoding by its '
        'Python codec name) into one table element per file; `load(source)` answers the element maps. '
        'Bounds: `max_columns`, `max_cells`.'
    ),
    'qavo_vodoziv.loader.docx.docx2python_loader.DOCX2PythonLoader': (
        'Reads a DOCX file into element maps: paragraphs with their styles, headers and footers, '
        'footnotes, tables (merged cells repeated when `duplicate_merged_cells`) and images. Bounds: '
        '`max_table_cells`, `max_image_bytes`.'
    ),
    'qavo_vodoziv.loader.docx.python_docx_loader.PythonDOCXLoader': (
        'Reads a DOCX file paragraph by paragraph with its styles, and its tables: `load(source)` answers '
        'element maps with style names, list levels and table grids. `max_table_cells` bounds what a '
        'table may expand to.'
    ),
    'qavo_vodoziv.loader.docx.python_docx_table_loader.PythonDOCXTableLoader': (
        'Replaces the table texts that an earlier DOCX loader gave with table elements (cell grids and '
        'Markdown): `load(source, loaded_elements)` answers the merged list.'
    ),
    'qavo_vodoziv.loader.google.google_docs_json_loader.GoogleDocsJSONLoader': (
        'Reads a Google Docs API document export (JSON): `load(source)` answers its paragraphs, lists, '
        'tables, footnotes and images (tab by tab) as element maps with their named styles, which '
        'GoogleDocsJSONParser reads.'
    ),
    'qavo_vodoziv.loader.html.flat.html_flat_loader.HTMLFlatLoader': (
        "Reads an HTML page (a file, or saved page JSON) with libxml2's HTML parser into a flat list of "
        'element maps in reading order: texts with their tag, headings, tables (spans kept) and images '
        '(inline SVG rasterised); legacy charsets are decoded. Run HTMLFlatParser on its answer for '
        'titles and headings.'
    ),
    'qavo_vodoziv.loader.html.html_base_loader.HTMLBaseLoader': (
        'Base of the HTML loaders: reads the page from a file or from page JSON and hands its HTML to '
        "`load_from_html_string`; `load(source)` answers that function's element maps."
    ),
    'qavo_vodoziv.loader.html.nested.dictionary_utils.DictionaryUtils': (
        'Map helpers of the nested HTML walk, each changing the caller\'s dict in place and answering it: '
        '`add_or_skip_value` sets a key unless the value is None, `append_value` appends to the list under a '
        'key (starting one where the key is absent or None), `put_key_to_bottom` moves a key to the end.'
    ),
    'qavo_vodoziv.loader.html.nested.html_nested_loader.HTMLNestedLoader': (
        'Reads an HTML page as a tree of tag elements (sections holding their children) instead of a flat '
        'list; `load(source)` answers the nested element maps that HTMLNestedParser reads.'
    ),
    'qavo_vodoziv.loader.html.nested.table_utils.TableUtils': (
        'Helpers of the nested HTML loader for tables: cell grids with row and column spans, header rows '
        'and Markdown rendering.'
    ),
    'qavo_vodoziv.loader.html.utils.flat_table_utils.FlatTableUtils': 'The table grid builder of one table.',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents': (
        'The description of page parts to drop. The defaults drop "script" and "style"; a caller '
        'describes other parts by deriving and overriding the three operations.'
    ),
    'qavo_vodoziv.loader.html.utils.string_utils.StringUtils': 'Text helpers of the HTML loaders: whitespace collapsing and cleaning of texts taken from a page.',
    'qavo_vodoziv.loader.image.image_loader.ImageLoader': (
        "One element for a single-frame picture (the file's own bytes), one per frame for a multi-frame "
        "one (each frame encoded alone in the picture's format). Files are recognised by their content, "
        'never by their extension.'
    ),
    'qavo_vodoziv.loader.json.brasko_json_loader.BraskoJSONLoader': (
        'Reads the JSON result of a Brasko crawl: `load(source)` answers one element per crawled page '
        'with its URL and title in the metadata.'
    ),
    'qavo_vodoziv.loader.json.brasko_scrape_json_loader.BraskoScrapeJSONLoader': (
        "Reads the JSON result of a Brasko scrape: `load(source)` answers the page's content as element "
        'maps with its URL in the metadata.'
    ),
    'qavo_vodoziv.loader.json.json_elements_loader.JSONElementsLoader': (
        'Reads a saved element list (a JSON file of element maps, as `save_to_json` writes it) back: '
        '`load(source)` answers the element maps.'
    ),
    'qavo_vodoziv.loader.json.keldo_json_loader.KeldoJSONLoader': (
        'Reads the JSON answer of the Keldo search service: `load(source)` answers its results as element '
        'maps, with the raw JSON (`include_json`) and a Markdown rendering (`include_markdown`).'
    ),
    'qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader.AzureAIDocumentIntelligenceLoader': (
        'Turns an Azure analysis (from the service, or handed in as "raw_output") into element maps: '
        'texts with roles, positions and word confidences, tables merged into the texts by position, and '
        'figures cropped from the PDF placed in reading order.'
    ),
    'qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader.AzureAIDocumentIntelligenceRawLoader': (
        "Sends one PDF to the analyze operation and answers the service's analysis result as a plain map "
        'under its camel-case names. The analysis is a long-running operation: the submission answers 202 '
        'with an "Operation-Location" that is polled, honouring "Retry-After", until the status is '
        '"succeeded" (the "analyzeResult" is the answer), "failed" or "canceled" (an HttpResponseError), '
        'or `poll_timeout` seconds have passed (a TimeoutError). Throttling (429), server errors (5xx) '
        'and broken transfers are tried again, at most `max_retries` times per request, after "Retry- '
        'After" seconds or a doubling pause.'
    ),
    'qavo_vodoziv.loader.pdf.pdf_miner_loader.PDFMinerLoader': (
        'One element per text box, in reading order: page by page, top edge downward, then left to right. '
        'Metadata: font_size, font_family, coordinates, layout_width, layout_height, page_number, '
        'sorted_element_format.'
    ),
    'qavo_vodoziv.loader.pdf.pdf_miner_word_loader.PDFMinerWordLoader': (
        "One element per word of each text box: a word ends at a blank character or where the box's text "
        'has a blank at the walk position (an inserted word or line break).'
    ),
    'qavo_vodoziv.loader.pdf.pdf_page_loader.PDFPageLoader': (
        'Renders every page at `dpi` into a `PAGE` element. Given earlier elements, each page element '
        "collects the texts and media of its page's elements and stands before them."
    ),
    'qavo_vodoziv.loader.pdf.pdf_plumber_loader.PDFPlumberLoader': (
        'Ruled tables of every page (rectangles that cover an area give no cell borders). Cell text comes '
        'from the characters whose centre lies in the cell; line breaks in a cell become spaces; blank '
        'tables are left out.'
    ),
    'qavo_vodoziv.loader.pdf.pymupdf_loader.PyMuPDFLoader': (
        'One text element per text block, one image element per image block; a page without any element '
        'becomes one image of the whole page when `fallback_to_image` is set. With `keep_line_starts` '
        '(default False) each text element\'s metadata also holds "line_starts", the character offsets '
        'into its text at which the lines of its block begin (after the first): the regulation parser '
        '(`RAZovivadidaVadadu`) reads its headings there, as `vodoziv ingest --regulation` does, and '
        'leaves the key out of the elements it answers.'
    ),
    'qavo_vodoziv.loader.pdf.pymupdf_span_loader.PyMuPDFSpanLoader': 'Reads a PDF like `PyMuPDFLoader` but answers one element per span of each text block.',
    'qavo_vodoziv.loader.pdf.tabula_loader.TabulaLoader': (
        'Tables that tabula finds on each page (its own choice of lattice or stream extraction). Needs '
        "Java (Debian's default-jre-headless) and the tabula-java jar, found through the environment "
        "variable QAVO_TABULA_JAR or the build's tools folder (scripts/fetch-tools); without them `load` "
        'raises ImportError naming what to install.'
    ),
    'qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader': (
        'Finds ruled tables and fills each cell with the words whose centre point lies in it (words in '
        'reading order, joined by spaces). Words larger than "font_size_threshold" (default: twice the '
        'most frequent word size) are left out. A table whose grid comes out empty is not emitted.'
    ),
    'qavo_vodoziv.loader.pdf.vyrex_vision_ocr_layout_loader.VYREXVisionOCRLayoutLoader': (
        'Regions of the general-document-layout service ("read.elements"): texts keep their class name '
        "and word confidences, figures carry the service's image, tables their cell grids."
    ),
    'qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader.VYREXVisionOCRLoader': (
        'Texts ("read.all_texts") and tables ("read.tables") of the general-document service; the tables '
        'take the place of the texts they cover.'
    ),
    'qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader.VYREXVisionOCRRawLoader': (
        'Submits one PDF (multipart "image", "table", "callback_url") with Basic authorization, an '
        '"x-api-key" and a fresh "x-request-id", and answers the finished result: the submission answer '
        'when it is already "SUCCESS", else the job\'s `data` once a poll finds it successful. Polls back '
        'off from 2 to 30 seconds until `timeout` has passed; network errors, 429 and 5xx answers of a '
        'poll are tried again, anything else ends the call with a ValueError.'
    ),
    'qavo_vodoziv.loader.pipeline_loader.PipelineLoader': (
        "Chains loaders through `loaded_elements`. With a cache, a run's result is kept under a key made "
        "of the source and a prefix describing the loaders and the call's keyword arguments."
    ),
    'qavo_vodoziv.loader.pptx.python_pptx_loader.PythonPPTXLoader': (
        'Reads a PPTX presentation slide by slide: titles, texts, tables, charts (as tables) and '
        'pictures, with the slide number in the metadata; `load(source)` answers the element maps. '
        'Settings: `include_hidden_slides`, `max_image_bytes`.'
    ),
    'qavo_vodoziv.loader.txt.txt_loader.TXTLoader': (
        'Reads a UTF-8 text file line by line into element maps (one per line, blank lines kept as '
        'separators), which TXTParser groups into titles and paragraphs. No settings.'
    ),
    'qavo_vodoziv.loader.video.multi_model_video_caption_loader.MultiModelVideoCaptionLoader': (
        'Captions a video with `HybridVideoToCaption.from_preset`; defaults from construction apply only '
        'when a call brings no configuration at all, and then as one set.'
    ),
    'qavo_vodoziv.loader.video.video_caption_loader.VideoCaptionLoader': (
        'One element for the whole video (text: the summary), or one per segment (text: its captions '
        'joined by blanks), carrying the caption record: `video_summary`, `segments` and `media`.'
    ),
    'qavo_vodoziv.loader.video.video_transcript_loader.VideoTranscriptLoader': (
        'Extracts the sound track (16 kHz mono WAV), hands its base64 text to an ordered list of speech- '
        'recognition converters until one succeeds, and makes one element per segment.'
    ),
    'qavo_vodoziv.loader.xlsx.openpyxl_loader.OpenpyxlLoader': (
        'Reads an XLSX workbook sheet by sheet into table elements (cell values as Excel shows them, '
        'merged cells, sheet names in the metadata); `load(source)` answers the element maps. Bounds: '
        '`max_cells` (the whole workbook), `max_text_bytes`.'
    ),
    'qavo_vodoziv.model.element.Element': 'One piece of a document. Elements built from one metadata record share it.',
    'qavo_vodoziv.model.element_metadata.ElementMetadata': (
        '`source`, `source_type` and `loaded_datetime` first; extra keys in first-set order. Setting an '
        'existing key keeps its place.'
    ),
    'qavo_vodoziv.orx_router.converter_router.ConverterRouter': (
        'Says which converter a file needs before loading: `route(source)` answers {"converter_type": '
        '...} (a DOC to DOCX conversion, ... or "uncategorized").'
    ),
    'qavo_vodoziv.orx_router.downloader_router.DownloaderRouter': (
        'Says which downloader fits an address: `route(source)` answers {"downloader_type": ...} (a '
        'direct file, a Google Drive file, a web page, ...).'
    ),
    'qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router.IDRegulationChunkerRouter': (
        'Says whether parsed elements go to the regulation chunker: `route(elements)` answers '
        '{"chunker_type": "id_regulation_chunker"} for elements the regulation parser tagged, else '
        '"uncategorized".'
    ),
    'qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router.IDRegulationLoaderRouter': (
        "Decides whether a regulation PDF's text layer can be read locally or needs the cloud PDF loader: "
        '`route(source)` runs a trial parse through the `assessor` (five gates: no structure, unknown '
        'legislation type, an amendment, a damaged text layer, holes in the article numbers) and answers '
        '{"loader_type": ..., "route_decision": {route, reasons, metrics}}. `config` sets the gates\' '
        'thresholds.'
    ),
    'qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor.IDRegulationRouteAssessor': (
        'The trial parse behind IDRegulationLoaderRouter: loads a regulation PDF with `pymupdf_loader`, '
        'tags it with the regulation parser and answers the RouteDecision of the gates set by `config`.'
    ),
    'qavo_vodoziv.orx_router.loader_router.LoaderRouter': (
        "Says which loader fits a file: `route(source)` reads the file's extension and content and "
        'answers {"loader_type": ...} ("pdf_loader", "docx_loader", "html_loader", ... or '
        '"uncategorized").'
    ),
    'qavo_vodoziv.orx_router.parser_router.ParserRouter': (
        'Says which parser fits loaded elements: `route(elements)` reads the source type of the first '
        'element and answers {"parser_type": ...} ("pdf_parser", "html_parser", ... or "uncategorized").'
    ),
    'qavo_vodoziv.parser.document.docx_parser.DOCXParser': (
        'Gives each uncategorized element a title, header, footer, heading or paragraph structure from '
        'its `style_name`, then drops elements whose text is blank.'
    ),
    'qavo_vodoziv.parser.document.google_docs_json_parser.GoogleDocsJSONParser': (
        'Parser of the elements GoogleDocsJSONLoader reads from a Google Docs API export: assigns titles, '
        "headings, paragraphs, lists and tables from the document's named styles and answers the "
        'rewritten element list. No settings.'
    ),
    'qavo_vodoziv.parser.document.pdf_parser.PDFParser': (
        "Gives PDF elements title, heading, paragraph, header, footer, footnote and the service loaders' "
        'structures. Keeps no state between calls.'
    ),
    'qavo_vodoziv.parser.document.pptx_parser.PPTXParser': (
        'Gives uncategorized slide texts title, paragraph or footer structures by placeholder type, then '
        'drops elements without text. Logs under its class name.'
    ),
    'qavo_vodoziv.parser.document.txt_parser.TXTParser': 'Turns every "uncategorized" element into a paragraph; nothing else changes.',
    'qavo_vodoziv.parser.document.xlsx_parser.XLSXParser': (
        'Cuts the empty outer rows and columns off each sheet table, renders its Markdown text again, '
        'puts a user-chosen sheet name above it as its caption and drops sheets that hold nothing.'
    ),
    'qavo_vodoziv.parser.html.flat.html_flat_parser.HTMLFlatParser': (
        'The innermost tag decides when it is "img", "svg", "video" or "audio"; otherwise the outermost '
        'tag that has a structure; otherwise "paragraph". Changes the maps in place. KeyError "metadata" '
        'for a map without metadata.'
    ),
    'qavo_vodoziv.parser.html.nested.html_json_processor.HTMLJsonProcessor': (
        'Turns the tag tree that HTMLNestedLoader answers into flat element maps: reads the nested JSON '
        'of a page, answers its texts, headings, tables and media in reading order. No settings.'
    ),
    'qavo_vodoziv.parser.html.nested.html_nested_parser.HTMLNestedParser': 'One processor per call: ids start at 1 on every page; calls share nothing.',
    'qavo_vodoziv.parser.id_regulation.id_regulation_parser.RAZovivadidaVadadu': (
        'Structure identification for Indonesian regulations: pre-splits fused blocks, reads the document '
        'metadata once, tags the elements with the tagger of the legislation type and falls back to the '
        'numbered-list recovery when no section was recognised. Keeps no state.'
    ),
    'qavo_vodoziv.parser.image.image_mime_normalization_parser.ImageMIMENormalizationParser': (
        "Detects each base64 image's real MIME type (libmagic) and re-encodes every image whose type is "
        'not accepted into the target format; images no converter can read keep their bytes.'
    ),
    'qavo_vodoziv.parser.image.image_plain_small_filter_parser.ImagePlainSmallFilterParser': (
        'Keeps every element that is not an image, and each image element whose first medium shows '
        'contrast above the threshold (or cannot be analysed) and whose box is at least the minimum.'
    ),
    'qavo_vodoziv.parser.image.image_png_repair_parser.ImagePngRepairParser': (
        'Replaces every base64 PNG image in the media lists that the image reader cannot identify by the '
        'same PNG without its zTXt chunks; every other medium is left as it is.'
    ),
    'qavo_vodoziv.parser.media_filter_parser.MediaFilterParser': (
        'Filters the "media" lists of element metadata, erases the removed media\'s "[id]" references from '
        'the text, and drops image, audio and video elements left without media.'
    ),
    'qavo_vodoziv.parser.pipeline_parser.PipelineParser': "A parsing road: each parser receives the previous one's result as `loaded_elements`.",
    'qavo_vodoziv.parser.table.table_caption_parser.TableCaptionParser': (
        'Finds the caption of each table among the texts just before or after it ("Table 3. ...") and '
        "keeps it in the table's metadata; reads and answers element maps of any source. No settings."
    ),
    'qavo_vodoziv.platform.qavo_core.graph.Edge': (
        'A directed relationship of `type` from the node `source_id` to the node `target_id`. The '
        "endpoint labels are optional; `metadata` holds the relationship's properties."
    ),
    'qavo_vodoziv.platform.qavo_core.graph.Node': 'A graph node: `type` is its label, `metadata` its properties.',
    'qavo_vodoziv.platform.qavo_core.schema.Chunk': 'A chunk as search stores keep it: id, content text and a metadata map.',
    'qavo_vodoziv.platform.qavo_core.schema.Media': 'A medium attached to an element. The id is the media type, "_" and 32 hex digits.',
    'qavo_vodoziv.platform.qavo_datastore.data_store.BaseDataStore': (
        'The base of every search store: a store class (`SQLiteDataStore`, `ChromaDataStore`, '
        '`ElasticsearchDataStore`, `OpenSearchDataStore`) is built from its settings, by keyword '
        '(`SQLiteDataStore(db_path="my.db")`), or by an indexer from `db_config`; an indexer\'s '
        '`data_store_map` maps engine names to such classes. `search(query, limit)` answers scored chunks; '
        '`fulltext` and `vector` are its capabilities.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.FulltextCapability': (
        "A store's full-text capability (`store.fulltext`): writes records and ranks them for a question."
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.VectorCapability': (
        "A store's vector capability (`store.vector`, set up by a vector indexer with its embedding model): "
        'writes records with their vectors and finds the nearest.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.SQLiteDataStore': (
        'An embedded search store in one SQLite file (`db_path`), holding one or more indexes '
        '(`index_name`): full text ranked by bm25, vectors beside the records. The default store of the '
        '`vodoziv` command.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.ChromaDataStore': (
        'A collection (`collection_name`) of a Chroma server, reached over its HTTP API.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.ElasticsearchDataStore': (
        'An index (`index_name`) of an Elasticsearch cluster, reached over its REST API.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.OpenSearchDataStore': (
        'An index (`index_name`) of an OpenSearch cluster, reached over its REST API.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.data_store.BaseDataStore.search': (
        'The best `limit` chunks for `query`, best first, as {"text", "metadata", "score"} maps. On the '
        "SQLite store: chunks holding all of the query's words first, then those holding fewer (English "
        'and Indonesian stop words left out, each word matched by its stem), bm25 ordering chunks that '
        'hold as many, and the chunks of a regulation article the query names ("Pasal 27 ayat (1)", "UU '
        '11/2008 Pasal 27") before all others. With `em_invoker_kwargs` (as VectorDBIndexer takes them) '
        'the query is embedded and the nearest vectors answer instead.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.cache.BaseHybridCache': 'A key-value cache of JSON values with an optional lifetime per entry.',
    'qavo_vodoziv.platform.qavo_datastore.cache.InMemoryCache': 'Entries in process memory; safe to share between threads.',
    'qavo_vodoziv.platform.qavo_datastore.cache.SQLiteCache': (
        'Entries in an SQLite database file, kept across processes. One connection guarded by a mutex; '
        'values are stored as JSON text, so key order and number kinds survive.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.graph.BaseGraphCapability': (
        'Any graph store that can create-or-update a node by id and store a relationship between two '
        'existing nodes.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.graph.Neo4jGraphCapability': (
        'Neo4j through its HTTP transactional Cypher API. `query` and `retrieve` run one statement each '
        'as one transaction (whole or not at all); inside a `Transaction` opened on the same thread they '
        "join that transaction instead. Rows come back as maps keyed by the statement's RETURN names, "
        'values as JSON (nodes and relationships as their property maps).'
    ),
    'qavo_vodoziv.platform.qavo_inference.BaseLMInvoker': 'Sends messages to a model. Implementations must allow concurrent calls; errors pass out.',
    'qavo_vodoziv.platform.qavo_inference.BaseLMRequestProcessor': (
        'Answers one model output for a map of named template variables. Implementations must allow '
        'concurrent calls; errors pass out.'
    ),
    'qavo_vodoziv.platform.qavo_inference.LMOutput': (
        'What a model call answers. `structured_output` is null when the answer carried none; it is a map '
        'when the model answered JSON, and `structured_is_record` marks a typed schema record handed over '
        'by a host (already valid, dumped under its JSON names). Any other value (a text, a list, a '
        'number) is kept as given.'
    ),
    'qavo_vodoziv.platform.qavo_inference.LMRequestProcessor': "The prompt builder's messages, sent through the invoker.",
    'qavo_vodoziv.platform.qavo_inference.PromptBuilder': (
        'A system and a user template. `format` answers the system message (when its template is not '
        'empty) and the user message.'
    ),
    'qavo_vodoziv.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.HybridVideoToCaption': (
        'A captioner built from a preset. Captioner settings: `lm_invoker_kwargs` {`model_id` '
        'provider/model, `credentials`, optional `base_url`} and optional `segment_duration` (seconds, '
        'default 10) and `prompt`. Transcriber settings: flat speech-recognition settings (`model_id`, '
        '`api_key`, ...), as the converter builder takes them.'
    ),
    'qavo_vodoziv.platform.qavo_multimodal.schema.AudioTranscript': 'One timed transcript segment. Times and language are kept as the converter gave them.',
    'qavo_vodoziv.platform.qavo_multimodal.schema.AudioTranscriptMetadata': 'What speech recognition answers in `TextResult.metadata`.',
    'qavo_vodoziv.platform.qavo_multimodal.schema.KeyFrame': (
        'A keyframe of a video segment: `time_offset` seconds from the start and its caption; other keys '
        'are kept after these two.'
    ),
    'qavo_vodoziv.platform.qavo_multimodal.schema.TextResult': "A converter's answer: a text and metadata that may be a transcript record, a map or null.",
    'qavo_vodoziv.platform.qavo_multimodal.schema.VideoCaptionMetadata': "A video's summary and its segments, validated.",
    'qavo_vodoziv.platform.qavo_multimodal.schema.VideoSegment': (
        'One time span of a video: its start and end, its captions and its keyframes, plus any other keys '
        'the converter gave (kept after the declared ones).'
    ),
    'qavo_vodoziv.platform.qavo_privacy.BaseTextAnalyzer': 'Finds PII. Implementations must allow concurrent calls.',
    'qavo_vodoziv.platform.qavo_privacy.PatternTextAnalyzer': (
        'Deterministic patterns: e-mail addresses, phone numbers (Indonesian mobile and "+" country '
        'forms), 16-digit identity numbers and 10- to 20-digit account-like numbers with separators, and '
        'person names from a given list (whole words, case-sensitive).'
    ),
    'qavo_vodoziv.platform.qavo_privacy.RecognizerResult': 'One finding: the entity kind and its UTF-8 byte span [start, end) in the analysed text.',
    'qavo_vodoziv.platform.qavo_privacy.TextAnonymizer': (
        'Replaces the PII that a text analyzer finds in a text with numbered placeholders ("<PERSON_1>") '
        'and keeps the mapping needed to undo it; the engine under PIITextAnonymizationDataGenerator. '
        'Takes the `text_analyzer` that finds entities.'
    ),
    'qavo_vodoziv.validator.base_validator.BaseValidator': (
        'Contract of the validators: `validate(input)` judges a ValidatorInput and answers a '
        'ValidatorResult; `applicable_extensions` limits the files judged and `stop_on_failure` stops a '
        'pipeline at a failure.'
    ),
    'qavo_vodoziv.validator.character_count_validator.CharacterCountValidator': (
        'Judges a file by the characters of its text: `validate(input)` answers a ValidatorResult that '
        'fails past `max_character_length`. `applicable_extensions` limits the files it judges; '
        '`stop_on_failure` stops a PipelineValidator at its failure.'
    ),
    'qavo_vodoziv.validator.file_size_validator.FileSizeValidator': (
        'Judges a file by its size in bytes: `validate(input)` answers a ValidatorResult that fails past '
        '`max_file_size` (default 10 MB). `applicable_extensions` limits the files it judges; '
        '`stop_on_failure` stops a PipelineValidator at its failure.'
    ),
    'qavo_vodoziv.validator.media_duration_validator.MediaDurationValidator': (
        'Judges an audio or video file by its play time: `validate(input)` answers a ValidatorResult that '
        'fails past `max_duration_seconds`. `applicable_extensions` limits the files it judges; '
        '`stop_on_failure` stops a PipelineValidator at its failure.'
    ),
    'qavo_vodoziv.validator.model.validator_input.ValidatorInput': (
        "What a validator judges: the file's `name`, `extension`, `size` in bytes, the `file` itself (a "
        'path or an open binary file) and its `content_type`.'
    ),
    'qavo_vodoziv.validator.model.validator_result.ValidatorResult': (
        "A validator's verdict: `is_valid`, the `source_validator` that gave it, a `message` saying why, "
        'and the `params` it judged by.'
    ),
    'qavo_vodoziv.validator.page_count_validator.PageCountValidator': (
        'Judges a document by its pages: `validate(input)` answers a ValidatorResult that fails past '
        '`max_pages`. `applicable_extensions` limits the files it judges; `stop_on_failure` stops a '
        'PipelineValidator at its failure.'
    ),
    'qavo_vodoziv.validator.pipeline_validator.PipelineValidator': (
        'Runs validators (`add_validator`) over one ValidatorInput in order and answers their '
        'ValidatorResults, stopping after a failure of a validator set to `stop_on_failure`.'
    ),
    'qavo_vodoziv.virus_scanner.clamav_virus_scanner.ClamAVVirusScanner': (
        'Asks a ClamAV daemon (`host`, `port`, `timeout`) whether a file is clean: `scan(source)` streams '
        'the file (`scan_mode` "instream") or names its path, and raises MaliciousSourceError for a '
        'finding and ScanFailedError whenever no clean verdict came.'
    ),
    # Operations every record of the package shares.
    '*.model_validate': 'Builds a record from a map (or a record of the same kind), checking its fields as the record declares them.',
    '*.model_dump': 'Answers the record as a new plain map, fields in their declared order (nested records as maps).',
    '*.model_dump_json': 'Answers the record as JSON text, fields in their declared order; `indent` as json.dumps takes it.',
    '*.model_copy': 'Answers a copy of the record, with the fields of `update` set over it; `deep` copies nested values too.',
    '*.model_json_schema': 'Answers the JSON schema of the record: its fields with their types, as a map.',
    '*.route': (
        'Reads `source` (and the call\'s keyword arguments) and answers a new map naming the stage type that '
        'fits it, such as {"loader_type": ...}; nothing is fetched and no stage is run.'
    ),
    '*.resolve_entities': 'Merges entities that name the same thing after an indexing run; this store needs none, so it does nothing.',
    'qavo_vodoziv.model.element.Element.to_list_dict': 'Answers the element records of `elements` as element maps, in order.',
    'qavo_vodoziv.model.element.Element.from_dict': 'Builds one element record from an element map ("text", "structure", "metadata").',
    'qavo_vodoziv.model.element.Element.from_list_dict': 'Builds element records from a list of element maps, in order; the first map that does not convert raises.',
    'qavo_vodoziv.model.element.Element.to_chunk': 'Answers the element as a `Chunk` record: its text as content, its metadata map and its chunk id.',
    'qavo_vodoziv.model.element.Element.from_chunk': 'Builds an element record from a `Chunk` record (content as text, metadata, structure from the metadata).',
    'qavo_vodoziv.model.element.Element.to_list_chunk': 'Answers `Chunk` records for a list of element records, in order.',
    'qavo_vodoziv.model.element.Element.from_list_chunk': 'Builds element records from a list of `Chunk` records, in order.',
    'qavo_vodoziv.platform.qavo_core.schema.Media.create': (
        'Builds a media record with a new id ("<media_type>_" and 32 hexadecimal digits) from its type, content '
        'and content type.'
    ),
    'qavo_vodoziv.chunker.structured_element.text_splitter.RecursiveCharacterTextSplitter.split_text': (
        'Reads one text and answers its pieces in text order, each at most `chunk_size` characters where the '
        'separators allow, neighbours sharing up to `chunk_overlap` characters.'
    ),
    'qavo_vodoziv.converter.unoserver_converter.UnoserverConverter.convert': (
        'Converts the office file `source` through the LibreOffice service into the folder `output` and answers '
        'the path of the new file; raises when the service fails, is unreachable or leaves no file.'
    ),
    'qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader.download_from_multiple_urls': (
        'Fetches every page of `urls` with the chosen spider into the folder `output` and answers the saved file '
        'paths; a page that fails is logged and skipped.'
    ),
    'qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader.download_crawl': (
        'Crawls a whole site from its start addresses (spider CrawlBaseSpider unless another is named) and saves '
        'every page into `output`; answers the saved file paths.'
    ),
    'qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader.download_sitemap': (
        'Fetches the pages that the sitemaps at `urls` list (spider CrawlSitemapSpider unless another is named) '
        'into `output`; answers the saved file paths.'
    ),
    'qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader.download_sitemap_links': (
        'Writes the page addresses that the sitemaps at `urls` list into one text file in `output` (named by the '
        'time) and answers its path.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Response.urljoin': 'Answers `url` resolved against the address of this response, as Python\'s urljoin does.',
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Spider.callback': 'Reports one result of the crawl: `callback(url, item)` with the page\'s bytes or the error met on it.',
    'qavo_vodoziv.downloader.html.scraper.scraper.crawler.Spider.from_crawler': (
        'Binds the spider to its crawl: the class settings, then the "custom_settings" keyword, each at priority '
        '"spider" (and what the spider class adds, such as its API key).'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.LinkExtractor.extract_links': (
        'Answers the links of a page response that pass the extractor\'s filters (patterns, domains, tags and '
        'attributes), each once in document order.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.LinkExtractor.matches': 'Answers whether an address passes the extractor\'s address filters (patterns and domains).',
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.LinkExtractor.to_dict': 'Answers the extractor\'s settings as a plain map (how it crosses to the crawl process).',
    'qavo_vodoziv.downloader.html.scraper.scraper.rules.Rule.to_dict': 'Answers the rule as a plain map: its link extractor\'s settings and the names of its callbacks.',
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_spider.CrawlBaseSpider.add_playwright': (
        'The rule\'s request hook: adds the browser settings and the error handler to a link request and '
        'answers it.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_spider.CrawlBaseSpider.follow_selected_urls': 'Answers plain requests for the page\'s selected links, each with `parse_web` as its callback.',
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_spider.CrawlBaseSpider.parse_web': 'The rule\'s page callback: reports the page through `callback`, then answers the requests for its links.',
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_pdf_spider.CrawlPDFSpider.add_playwright': (
        'The rule\'s request hook: adds the browser settings and the error handler to a link request and '
        'answers it.'
    ),
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_pdf_spider.CrawlPDFSpider.parse_web': 'The rule\'s page callback: saves or reports the PDF documents the page leads to and answers the requests for its links.',
    'qavo_vodoziv.downloader.html.scraper.scraper.spiders.scrape_spider.ScrapeSpider.get_content_type': 'Answers the Content-Type header of a response as text (UnicodeDecodeError for bytes that are not UTF-8).',
    'qavo_vodoziv.downloader.html.scraper.web_scraper_executor.WebScraperExecutor.get_url_content_pairs': (
        'Runs one crawl over the executor\'s addresses in a child process and answers (address, item) pairs: '
        'each reported address once, in the order of its first report, with the page\'s bytes or the error '
        'met on it.'
    ),
    'qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer.index': (
        'Writes chunk maps of one document into the Graphiti store (through `index_file_chunks`, with the '
        '`document_id` keyword as the file id); answers {"success", "error_message", "total"}.'
    ),
    'qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer.GraphitiGraphRAGIndexer.delete': (
        'Deletes what the store keeps under `file_id` or `chunk_id` (`entity_id` is not supported); answers '
        '{"success", "error_message"}.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter.delete_chunk_subgraph': (
        'Deletes one chunk\'s node of the index `index_name` with the nodes and edges only it holds; answers the '
        'counts of deleted nodes and relationships.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter.delete_chunks_subgraph': 'Deletes several chunks\' subgraphs of one index in one go; answers the counts of deleted nodes and relationships.',
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter.delete_file_subgraph': 'Deletes every chunk subgraph of `file_id` in one index; answers the counts of deleted nodes and relationships.',
    'qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter.BaseChunkSubgraphDeleter.check_chunk_exists': 'Answers whether the index `index_name` holds a node for the chunk `chunk_id`.',
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer.BaseChunkSubgraphWriter.upsert_subgraph': (
        'Writes graph nodes and edges (creating or merging by id) and answers (nodes written, edges written); '
        'an edge whose endpoint does not exist is skipped.'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer.BaseChunkSubgraphWriter.patch_chunk_payload': (
        'Rewrites the stored payload and sort key of one chunk\'s node without creating it, and answers how many '
        'nodes matched (the generic writer raises NotImplementedError).'
    ),
    'qavo_vodoziv.indexer.graph.regulation.chunk_write.neo4j_chunk_subgraph_writer.Neo4jChunkSubgraphWriter.ensure_schema': 'Creates the constraints and indexes the writer relies on, where they are missing (the constructor calls it).',
    'qavo_vodoziv.loader.pipeline_loader.PipelineLoader.add_loader': 'Appends a loader to the pipeline (run in the order added) and answers the pipeline.',
    'qavo_vodoziv.parser.pipeline_parser.PipelineParser.add_parser': 'Appends a parser to the pipeline (run in the order added) and answers the pipeline.',
    'qavo_vodoziv.loader.html.nested.dictionary_utils.DictionaryUtils.add_or_skip_value': 'Sets `key` of `dictionary` to `value` unless the value is None (an empty text is set); answers the dictionary.',
    'qavo_vodoziv.loader.html.nested.dictionary_utils.DictionaryUtils.append_value': 'Appends `value` to the list under `key`, starting a list where the key is absent or None; answers the dictionary.',
    'qavo_vodoziv.loader.html.nested.dictionary_utils.DictionaryUtils.put_key_to_bottom': 'Moves `key`, when present, to the end of `dictionary`; answers the dictionary.',
    'qavo_vodoziv.loader.html.nested.table_utils.TableUtils.convert_to_texts': 'Reads a table map of the nested walk and answers its Markdown text form: one text per header group.',
    'qavo_vodoziv.loader.html.nested.table_utils.TableUtils.print_row': 'Answers one Markdown table row of the cells of `row`, padded to `col_size` where given.',
    'qavo_vodoziv.loader.html.nested.table_utils.TableUtils.print_table_separator': 'Answers the Markdown separator line under a header row for the column widths `row`.',
    'qavo_vodoziv.loader.html.utils.flat_table_utils.FlatTableUtils.filter_table': 'Splits a table\'s element records into (its row elements, the others): rows are those whose "html_tags" hold "tr".',
    'qavo_vodoziv.loader.html.utils.flat_table_utils.FlatTableUtils.find_and_update_table_media': (
        'Answers (a copy of the table element with the media of the images it refers to appended, those image '
        'elements), looking at the elements that carry media.'
    ),
    'qavo_vodoziv.loader.html.utils.flat_table_utils.FlatTableUtils.generate_tables': 'Reads the row elements of a page\'s tables and answers the tables as grids of cell texts, each header row first.',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents.check_list_in_substring': 'Answers whether an entry of `check_list` equals one of the white-space separated words of `message`.',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents.get_full_class': 'Answers the whole "class" attribute values that remove a node from a page (none by default).',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents.get_html_tags': 'Answers the tag names that remove a node from a page ("script" and "style" by default).',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents.get_partial_class': 'Answers the class words of which one among a node\'s classes removes the node (none by default).',
    'qavo_vodoziv.loader.html.utils.removed_components.RemovedComponents.is_removed_component': 'Answers whether a node of tag `tag` and class value `class_` is dropped by the description `removed_components`.',
    'qavo_vodoziv.loader.html.utils.string_utils.StringUtils.append_character': 'Answers `text` with a blank and `new_char` added, before one final line feed when the text ends with one.',
    'qavo_vodoziv.loader.html.utils.string_utils.StringUtils.clean_text': 'Answers the text with every run of white space made one blank and both ends trimmed ("" for None).',
    'qavo_vodoziv.loader.html.utils.string_utils.StringUtils.remove_extension': 'Answers the file name without its last extension (the text before the last full stop).',
    'qavo_vodoziv.loader.image.image_loader.ImageLoader.is_image_file': 'Answers whether the file at `source` is a picture this loader reads (by its content); errors count as no.',
    'qavo_vodoziv.loader.txt.txt_loader.TXTLoader.is_text_file': 'Answers whether the file at `source` reads as UTF-8 text (its first 8192 characters); errors count as no.',
    'qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor.IDRegulationRouteAssessor.assess': (
        'Reads a regulation PDF with the local loader, parses it and answers the routing decision (local or '
        'cloud loader, with its reasons) together with the parsed elements.'
    ),
    'qavo_vodoziv.parser.html.nested.html_json_processor.HTMLJsonProcessor.add_index': 'Gives a nested element its index in the page walk and answers it.',
    'qavo_vodoziv.parser.html.nested.html_json_processor.HTMLJsonProcessor.add_link': 'Gives a nested element the link it stands under and answers it.',
    'qavo_vodoziv.parser.html.nested.html_json_processor.HTMLJsonProcessor.add_result': 'Adds a nested element to the elements the walk answers.',
    'qavo_vodoziv.parser.html.nested.html_json_processor.HTMLJsonProcessor.process_item': (
        'Reads one saved page map and answers its element maps, the title first when the page has one; a walk '
        'that fails is logged and answers an empty list.'
    ),
    'qavo_vodoziv.platform.qavo_datastore.cache.BaseHybridCache.retrieve': 'Answers the value stored under `key`, or None when there is none or it has expired.',
    'qavo_vodoziv.platform.qavo_datastore.cache.BaseHybridCache.store': 'Stores `value` under `key`, for `ttl` seconds where given (else the cache\'s own lifetime).',
    'qavo_vodoziv.platform.qavo_datastore.cache.SQLiteCache.purge_expired': 'Deletes the expired entries and answers how many went.',
    'qavo_vodoziv.platform.qavo_datastore.graph.BaseGraphCapability.upsert_node': 'Creates the node with its label and properties, or updates the node that has the same id.',
    'qavo_vodoziv.platform.qavo_datastore.graph.BaseGraphCapability.upsert_relationship': (
        'Stores a relationship between two nodes; answers None when an endpoint node does not exist (nothing is '
        'stored).'
    ),
    'qavo_vodoziv.platform.qavo_datastore.graph.Neo4jGraphCapability.query': 'Runs one read-write statement with its parameters and answers the list of records.',
    'qavo_vodoziv.platform.qavo_datastore.graph.Neo4jGraphCapability.retrieve': 'Runs one read-only statement and answers its rows (at most `max_results` where given).',
    'qavo_vodoziv.platform.qavo_inference.BaseLMInvoker.invoke': 'Sends the messages to the language model and answers its output (text, and any tool calls).',
    'qavo_vodoziv.platform.qavo_inference.BaseLMRequestProcessor.process': (
        'Fills the prompt with the variables, sends it (with `extra_contents` pictures where given) and answers '
        'the model\'s output.'
    ),
    'qavo_vodoziv.platform.qavo_inference.PromptBuilder.format': 'Answers the prompt\'s messages with the variables filled in.',
    'qavo_vodoziv.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.HybridVideoToCaption.convert': 'Reads a video and answers its captions: the segments with their texts and key frames.',
    'qavo_vodoziv.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.HybridVideoToCaption.from_preset': (
        'Builds a converter for a `HybridPreset` with the model settings it needs; ValueError for an unknown '
        'preset or missing settings.'
    ),
    'qavo_vodoziv.platform.qavo_privacy.PatternTextAnalyzer.analyze': 'Answers the personal data found in `text` (kind, span, score); only the kinds of `entities` when given.',
    'qavo_vodoziv.platform.qavo_privacy.TextAnonymizer.anonymize': 'Answers the text with each finding of the analyzer replaced by a placeholder the anonymizer remembers.',
    'qavo_vodoziv.platform.qavo_privacy.TextAnonymizer.deanonymize': 'Answers the text with every placeholder of this anonymizer replaced by its value.',
    'qavo_vodoziv.validator.pipeline_validator.PipelineValidator.add_validator': 'Appends a validator (run in the order added) and answers the pipeline.',
    'qavo_vodoziv.validator.pipeline_validator.PipelineValidator.validate': (
        'Runs every validator on the input in order and answers the first failing result, or a passing one when '
        'all pass.'
    ),
    'qavo_vodoziv.validator.base_validator.BaseValidator.validate': 'Checks one `ValidatorInput` and answers a `ValidatorResult` (passed or not, with a message and parameters).',
    'qavo_vodoziv.validator.model.validator_input.ValidatorInput.close': 'Closes the input\'s file object.',
    'qavo_vodoziv.validator.model.validator_input.ValidatorInput.from_path': 'Builds an input from a file path: name, size, extension and type from the path, and the file opened for reading.',
    'qavo_vodoziv.virus_scanner.clamav_virus_scanner.ClamAVVirusScanner.scan': (
        'Has the ClamAV daemon scan the file `source` and answers its verdict; raises MaliciousSourceError for a '
        'finding and ScanFailedError whenever no clean verdict came.'
    ),
    'qavo_vodoziv.parser.id_regulation.element_classifier.classify_element': (
        'Reads one stripped element text of a chapter-and-article regulation and answers (its RegulationStructure '
        'tag, the enactment-tail flag to carry to the next element); the hierarchy, amendment and elucidation '
        'records given are changed in place. `following_texts` are the later content texts (the look-ahead).'
    ),
    'qavo_vodoziv.parser.id_regulation.element_classifier.build_structural_tags': (
        'Answers the 24 structural metadata entries of one element (RegulationParserMetadataKey to value, the tag '
        'first) from the tagging records as its classification left them; changes nothing.'
    ),
    'qavo_vodoziv.parser.id_regulation.element_classifier.classify_official_memorandum_element': (
        'Reads one stripped element text of a circular and answers (its tag, the enactment-tail flag); the point '
        'record is changed in place.'
    ),
    'qavo_vodoziv.parser.id_regulation.element_classifier.classify_decision_element': (
        'Reads one stripped element text of a decision and answers (its tag, the enactment-tail flag); the '
        'decision record (declaration seen, clause number) is changed in place.'
    ),
    'qavo_vodoziv.parser.id_regulation.element_classifier.classify_instruction_element': (
        'Reads one stripped element text of a presidential instruction and answers (its tag, the enactment-tail '
        'flag); the instruction record is changed in place.'
    ),
}


# What the keyword table (qavo_vodoziv._core._keyword_table) cannot say: operations whose
# keywords are not in it, and notes on settings; added to the class's text above.
NOTES = {
    'qavo_vodoziv.loader.pipeline_loader.PipelineLoader': (
        'Keywords `load` reads: ttl (seconds a cached result lives, default: the cache\'s own), and those '
        'of its loaders; every keyword reaches each loader as it is.'),
    'qavo_vodoziv.data_generator.metadata_enrichment_data_generator.MetadataEnrichmentDataGenerator': (
        'Settings (also read back as attributes): kwargs_to_unpack_into_metadata=None (names of `generate` '
        'keywords holding a map whose entries go into every element\'s metadata), '
        'kwargs_to_keep_as_metadata_value=None (names of `generate` keywords whose value goes into the '
        'metadata under the keyword\'s own name). Keywords `generate` reads: the names configured, any other '
        'being ignored without a word; for example MetadataEnrichmentDataGenerator(["extra"], '
        '["tenant"]).generate(elements, extra={"lang": "id"}, tenant="t1").'),
    'qavo_vodoziv.data_generator.llm_derived_element_data_generator.LLMDerivedElementDataGenerator': (
        'The constructor\'s keywords read back as default_<name>; derivation_kind, system_prompt and '
        'user_prompt are required when enabled, the user prompt holding "{text}"; target_structures None '
        'is every structure. Each may be given to `generate` for one call (a keyword given as None '
        'counts).'),
    'qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator.LLMTextRewriteDataGenerator': (
        'The constructor\'s keywords read back as attributes of the same name (max_concurrent_requests as '
        'default_max_concurrent_requests); default_structures_to_rewrite None is every structure.'),
}
for _name, _text in NOTES.items():
    DOCSTRINGS[_name] = DOCSTRINGS[_name] + "\n\n" + _text

DOCSTRINGS['qavo_vodoziv.indexer.embedding.register_em_invoker_provider'] = (
    'Registers `factory` for the model ids "<provider>/<model>" of `em_invoker_kwargs["model_id"]`. The '
    'factory is called as factory(model, credentials, config): the model name after "provider/", and the '
    '"credentials" and "config" of em_invoker_kwargs (None when absent). It answers an object whose '
    'invoke(texts) (plain or async) answers one vector, a list of floats, per text in order. A factory '
    'that cannot take those three arguments is refused here with a TypeError.')
DOCSTRINGS['qavo_vodoziv.indexer.embedding.unregister_em_invoker_provider'] = (
    'Forgets the factory registered for `provider`.')


def _keyword_text(name, default, doc):
    """One keyword as the help lists it: "max_pages (pages read from one document; default 100000)"."""
    parts = [doc] if doc else []
    if default is None:
        parts.insert(0, "required")
    elif default != "None":
        parts.append(f"default {default}")
    return name + (f" ({'; '.join(parts)})" if parts else "")


OWN_KEYWORDS = (
    'Any other keyword is accepted and handed on (to the steps of a subclass, or the other stages of a '
    'pipeline); one that no stage of the call reads warns, once per calling line, with '
    'qavo_vodoziv.UnusedKeywordWarning. A type checker takes keywords of your own given as **options, '
    'options being a dict[str, Any].')


def keyword_paragraphs(table):
    """The paragraph each stage class's help gets from the keyword table (rows of
    `_core._keyword_table()`: class, operation, takes any, [(name, type, default or None when
    required, text, read)], refuses others): what each operation reads, what it accepts without
    effect, and what becomes of any other keyword. Operations that read the same keywords share a
    sentence."""
    by_class = {}
    for cls, op, takes_any, params, refuses in table:
        by_class.setdefault(cls, []).append((op, takes_any, tuple(params), refuses))
    out = {}
    for cls, rows in by_class.items():
        groups = {}
        for op, takes_any, params, refuses in rows:
            groups.setdefault((takes_any, params, refuses), []).append(op)
        sentences = []
        refusing = False
        for (takes_any, params, refuses), ops in groups.items():
            refusing = refusing or refuses
            named = (", ".join(f"`{op}`" for op in ops) if len(ops) < 3 else "every operation")
            read = [_keyword_text(n, d, t) for n, _, d, t, r in params if r]
            unused = [_keyword_text(n, None if d is None else "None", t) for n, _, d, t, r in params if not r]
            if read:
                sentences.append(f"Keywords {named} reads: " + ", ".join(read) + ".")
            elif refuses:
                sentences.append(f"{named[0].upper() + named[1:]} takes no keyword: any is a TypeError.")
            elif not takes_any:
                sentences.append(f"{named[0].upper() + named[1:]} reads no keyword.")
            if unused:
                sentences.append("Accepted without effect: " + ", ".join(unused) + ".")
        out[cls] = " ".join(sentences + ([] if refusing else [OWN_KEYWORDS]))
    return out


def add_keyword_paragraphs(core):
    """Adds to the help of every stage class of the compiled module the paragraph of its keywords."""
    from qavo_vodoziv._signatures import _classes

    paragraphs = keyword_paragraphs(core._keyword_table())
    for cls in _classes(core):
        text = paragraphs.get(cls.__name__)
        if text and cls.__flags__ & _HEAP_TYPE:
            cls.__doc__ = (cls.__doc__ + "\n\n" if cls.__doc__ else "") + text


_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE: a class whose __doc__ may be written


def settings_of(init_doc):
    """The "Settings" paragraph of a class from its compiled constructor's signature
    ("__init__(self: X, chunk_size: int = 4000, ...) -> None"): each keyword with its default,
    or None when the constructor names none."""
    first = (init_doc or "").split("\n", 1)[0]
    if not first.startswith("__init__(") or "Overloaded function" in (init_doc or ""):
        return None
    inner = first[len("__init__("):first.rfind(")")]
    params, depth, current = [], 0, ""
    for ch in inner:
        depth += ch in "[(" and 1 or (ch in "])" and -1 or 0)
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    params.append(current.strip())
    shown = []
    for param in params[1:]:
        if not param or param.startswith("*"):
            continue
        name, _, rest = param.partition(":")
        default = rest.split("=", 1)[1].strip() if "=" in rest else None
        shown.append(f"{name.strip()}={default}" if default is not None else f"{name.strip()} (required)")
    if not shown:
        return None
    return "Settings (constructor keywords, with their defaults): " + ", ".join(shown) + "."

