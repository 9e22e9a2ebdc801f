"""The stage routers, and the regulation routers with their decision, checks and assessor."""

REG = "qavo_vodoziv.orx_router.id_regulation."
ROUTE = "(self, source, *args, **kwargs)"

ROWS = [
    ("qavo_vodoziv.orx_router.base_orx_router", "BaseORXRouter.route", "(self, *args, **kwargs)"),
    ("qavo_vodoziv.orx_router.loader_router", "LoaderRouter", "()"),
    ("qavo_vodoziv.orx_router.loader_router", "LoaderRouter.route", ROUTE),
    ("qavo_vodoziv.orx_router.parser_router", "ParserRouter", "()"),
    ("qavo_vodoziv.orx_router.parser_router", "ParserRouter.route", ROUTE),
    ("qavo_vodoziv.orx_router.converter_router", "ConverterRouter", "()"),
    ("qavo_vodoziv.orx_router.converter_router", "ConverterRouter.route", ROUTE),
    ("qavo_vodoziv.orx_router.downloader_router", "DownloaderRouter", "()"),
    ("qavo_vodoziv.orx_router.downloader_router", "DownloaderRouter.route", ROUTE),
    (REG + "route_decision", "RouteReason", None),
    (REG + "route_decision", "RouteDecision", "(route, reasons=<factory>, metrics=<factory>)"),
    (REG + "route_decision", "RouteDecision.to_dict", "(self)"),
    (REG + "id_regulation_corruption_checker", "find_corruption", "(elements, title, about)"),
    (REG + "id_regulation_corruption_checker", "classify_glued_pasal", "(text)"),
    (REG + "id_regulation_corruption_checker", "match_scan_error_keyword", "(word)"),
    (REG + "id_regulation_route_assessor", "RouteAssessorConfig",
     "(max_article_step=5, min_trusted_run_length=2, min_trusted_set_size=3)"),
    (REG + "id_regulation_route_assessor", "RouteAssessment", "(decision, parsed_elements)"),
    (REG + "id_regulation_route_assessor", "IDRegulationRouteAssessor", "(pymupdf_loader=None, config=None)"),
    (REG + "id_regulation_route_assessor", "IDRegulationRouteAssessor.assess", "(self, source)"),
    (REG + "id_regulation_loader_router", "IDRegulationLoaderRouter", "(assessor=None, config=None)"),
    (REG + "id_regulation_loader_router", "IDRegulationLoaderRouter.route", ROUTE),
    (REG + "id_regulation_chunker_router", "IDRegulationChunkerRouter", "()"),
    (REG + "id_regulation_chunker_router", "IDRegulationChunkerRouter.route", ROUTE),
]
