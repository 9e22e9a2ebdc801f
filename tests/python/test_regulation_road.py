"""Python contract of qavo_vodoziv.chunker.id_regulation and qavo_vodoziv.orx_router.id_regulation."""

import json
import os
import pathlib

import pytest

# The regulation packages are imported by the tests themselves, not at collection: another
# test checks that importing qavo_vodoziv.orx_router leaves them unloaded.

SOURCE_DIR = os.environ.get("QAVO_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))


def _packages():
    import types

    from qavo_vodoziv.chunker.base_chunker import BaseChunker
    from qavo_vodoziv.chunker.id_regulation import IDRegulationChunker
    from qavo_vodoziv.chunker.id_regulation.citation_extractor import extract_citations
    from qavo_vodoziv.chunker.id_regulation.grouper import extract_clauses
    from qavo_vodoziv.chunker.id_regulation.models import ChunkArticleMetadata, ClauseData
    from qavo_vodoziv.model.chunker_type import ChunkerType
    from qavo_vodoziv.model.loader_type import LoaderType
    from qavo_vodoziv.orx_router.base_orx_router import BaseORXRouter
    from qavo_vodoziv.orx_router.id_regulation import IDRegulationChunkerRouter, IDRegulationLoaderRouter
    from qavo_vodoziv.orx_router.id_regulation.id_regulation_corruption_checker import find_corruption
    from qavo_vodoziv.orx_router.loader_router import LoaderRouter

    return types.SimpleNamespace(**{k: v for k, v in locals().items() if k != "types"})


def _element(text, tag, **extra):
    metadata = {
        "source": "uu.pdf",
        "source_type": "pdf",
        "loaded_datetime": "2024-01-01T00:00:00",
        "page_number": 1,
        "regulation_structure": tag,
        "regulation_number": "11",
        "regulation_year": 2008,
        "regulation_title": "UNDANG-UNDANG TENTANG INFORMASI",
        "regulation_legislation_type": "UU",
        "regulation_is_amendment": False,
        "regulation_id": "UU 11/2008",
    }
    metadata.update(extra)
    return {"text": text, "structure": "paragraph", "metadata": metadata}


def test_chunker_gives_one_chunk_per_article_with_clauses_and_citations():
    p = _packages()
    elements = [
        _element("UNDANG-UNDANG NOMOR 11 TAHUN 2008", "front_matter"),
        _element("Pasal 27", "article_header", regulation_article_number="27"),
        _element("(1) Setiap Orang dilarang.\n(2) Sebagaimana dimaksud pada ayat (1).", "body"),
    ]
    chunker = p.IDRegulationChunker()
    assert isinstance(chunker, p.BaseChunker)
    chunks = chunker.chunk(elements, file_id="f")
    assert [c["metadata"]["article"] for c in chunks] == [None, "27"]
    meta = chunks[1]["metadata"]
    assert [c["clause"] for c in meta["clauses"]] == ["1", "2"]
    assert meta["citations"][0]["raw"] == "ayat (1)"
    assert meta["chunk_id"] == "f-IDRegulationChunker-UU 11/2008-27-None-2"
    assert elements[1]["metadata"]["regulation_article_number"] == "27"  # input unchanged


def test_clauses_and_citations_as_records():
    p = _packages()
    text = "Pasal 9\n(1) Menteri menetapkan tarif sebagaimana dimaksud pada ayat (2).\n(2) Tarif."
    clauses = p.extract_clauses(text)
    assert clauses[0] == p.ClauseData("1", "Menteri menetapkan tarif sebagaimana dimaksud pada ayat (2).")
    citations = p.extract_citations(text, clauses)
    assert [(c.raw, c.article, c.clause, c.source_clause) for c in citations] == [
        ("Pasal 9", "9", None, None),
        ("ayat (2)", None, "2", "1"),
    ]
    a = p.ChunkArticleMetadata(*([None] * 10), [], "body")
    b = p.ChunkArticleMetadata(*([None] * 10), [], "body")
    a.citations.append(citations[0])
    assert b.citations == [] and a.operation is None


def test_routers(tmp_path):
    p = _packages()
    router = p.IDRegulationLoaderRouter()
    assert isinstance(router, p.LoaderRouter) and isinstance(router, p.BaseORXRouter)
    text = tmp_path / "a.txt"
    text.write_text("plain")
    assert router.route(str(text)) == {"loader_type": p.LoaderType.TXT_LOADER}
    sample = os.path.join(SOURCE_DIR, "samples", "UU_11_2008_ITE.pdf")
    answer = router.route(sample)
    assert answer["loader_type"] == p.LoaderType.ID_REGULATION_LOCAL_PDF_LOADER
    assert list(answer["route_decision"]) == ["route", "reasons", "metrics"]
    json.dumps(answer)

    chunker_router = p.IDRegulationChunkerRouter()
    tagged = [_element("Pasal 1", "article_header")]
    assert chunker_router.route(tagged) == {"chunker_type": p.ChunkerType.ID_REGULATION_CHUNKER}
    path = tmp_path / "elements.json"
    path.write_text(json.dumps(tagged))
    assert chunker_router.route(str(path))["chunker_type"] == p.ChunkerType.ID_REGULATION_CHUNKER
    assert chunker_router.route(pathlib.Path(path))["chunker_type"] == p.ChunkerType.UNCATEGORIZED
    assert chunker_router.route([])["chunker_type"] == p.ChunkerType.UNCATEGORIZED


def test_find_corruption_answers_six_lists():
    p = _packages()
    found = p.find_corruption([], None, None)
    assert list(found) == [
        "corrupted_chapters",
        "chapter_gaps",
        "glued_pasal_roman",
        "glued_pasal_numeral",
        "keyword_scan_error",
        "corrupt_title_chars",
    ]


def test_route_decision_and_assessor_records():
    import copy
    import dataclasses

    import pytest

    from qavo_vodoziv.model.loader_type import LoaderType
    from qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor import (
        _STRUCTURAL_SIGNAL_STRUCTURES,
        IDRegulationRouteAssessor,
        RouteAssessment,
        RouteAssessorConfig,
    )
    from qavo_vodoziv.orx_router.id_regulation.route_decision import RouteDecision, RouteReason

    a = RouteDecision(route=LoaderType.ID_REGULATION_CLOUD_PDF_LOADER)
    b = RouteDecision(route=LoaderType.ID_REGULATION_CLOUD_PDF_LOADER)
    assert a == b and a.reasons is not b.reasons and a.metrics is not b.metrics
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.route = LoaderType.ID_REGULATION_LOCAL_PDF_LOADER
    d = RouteDecision(route=LoaderType.ID_REGULATION_CLOUD_PDF_LOADER, reasons=[RouteReason.IS_AMENDMENT],
                      metrics={"nested": {"n": 1}})
    first, second = d.to_dict(), d.to_dict()
    first["metrics"]["nested"]["n"] = 2
    assert second == d.to_dict() and d.metrics["nested"]["n"] == 1
    assert json.dumps(second) == ('{"route": "id_regulation_cloud_pdf_loader", "reasons": ["is_amendment"], '
                                  '"metrics": {"nested": {"n": 1}}}')
    assert RouteReason("corruption_chapter_gaps") is RouteReason.CORRUPTION_CHAPTER_GAPS
    with pytest.raises(ValueError):
        RouteReason("bad")
    assert "annex_header" not in _STRUCTURAL_SIGNAL_STRUCTURES and len(_STRUCTURAL_SIGNAL_STRUCTURES) == 6
    assert copy.deepcopy(d) == d

    assessor = IDRegulationRouteAssessor(config=RouteAssessorConfig())

    def headers(*numbers):
        return [{"text": "Pasal", "metadata": {"regulation_structure": "article_header",
                                                "regulation_article_number": n}} for n in numbers]

    assert assessor._get_article_number_gaps(headers("1", "2", "8", "9")) == [3, 4, 5, 6, 7]
    assert assessor._get_article_number_gaps(headers("1", "2", "3", "10", "20", "30", "40")) == []
    parsed = [{"text": "a", "metadata": {"regulation_legislation_type": "UNKNOWN"}},
              {"text": "b", "metadata": {"regulation_legislation_type": "PP", "regulation_is_amendment": True,
                                         "regulation_structure": "point_header"}}]
    assert assessor._get_first_resolved_element_metadata(parsed) is parsed[1]["metadata"]
    verdict = assessor._evaluate(parsed)
    assert verdict.reasons == [RouteReason.IS_AMENDMENT] and list(verdict.metrics) == [
        "structural_signal_count", "legislation_type", "is_amendment"]
    assert assessor._evaluate([]).to_dict()["metrics"] == {"structural_signal_count": 0}

    sample = os.path.join(SOURCE_DIR, "samples", "UU_11_2008_ITE.pdf")
    assessment = assessor.assess(sample)
    assert isinstance(assessment, RouteAssessment) and assessment.parsed_elements
    assert assessment.decision.route == LoaderType.ID_REGULATION_LOCAL_PDF_LOADER


def test_loader_router_takes_any_assessor_and_fails_closed(caplog):
    from qavo_vodoziv.model.loader_type import LoaderType
    from qavo_vodoziv.orx_router.id_regulation import IDRegulationLoaderRouter
    from qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor import RouteAssessment
    from qavo_vodoziv.orx_router.id_regulation.route_decision import RouteDecision, RouteReason

    sample = os.path.join(SOURCE_DIR, "samples", "UU_11_2008_ITE.pdf")
    seen = []

    class Scripted:
        def assess(self, source):
            seen.append(source)
            return RouteAssessment(decision=RouteDecision(route=LoaderType.ID_REGULATION_CLOUD_PDF_LOADER,
                                                          reasons=[RouteReason.ARTICLE_NUMBER_GAPS],
                                                          metrics={"article_number_gaps": [4]}),
                                   parsed_elements=[])

    answer = IDRegulationLoaderRouter(assessor=Scripted()).route(sample)
    assert seen == [sample]
    assert answer == {"loader_type": "id_regulation_cloud_pdf_loader",
                      "route_decision": {"route": "id_regulation_cloud_pdf_loader",
                                         "reasons": ["article_number_gaps"],
                                         "metrics": {"article_number_gaps": [4]}}}
    assert answer["route_decision"]["reasons"][0] is RouteReason.ARTICLE_NUMBER_GAPS

    class Failing:
        def assess(self, source):
            raise RuntimeError("trial parse failed")

    answer = IDRegulationLoaderRouter(assessor=Failing()).route(sample)
    assert answer["route_decision"] == {"route": "id_regulation_cloud_pdf_loader", "reasons": ["assessor_error"],
                                        "metrics": {}}
    assert "Assessment failed; falling back to Azure: trial parse failed" in caplog.text
    # The warning carries the assessor's traceback.
    assert "Traceback (most recent call last)" in caplog.text and "RuntimeError: trial parse failed" in caplog.text

    # A request to stop is no failed assessment: it reaches the caller as raised.
    for stop in (KeyboardInterrupt(), SystemExit(3)):
        class Stopping:
            def assess(self, source, stop=stop):
                raise stop

        with pytest.raises(type(stop)) as raised:
            IDRegulationLoaderRouter(assessor=Stopping()).route(sample)
        assert raised.value is stop


def test_groupers_answer_groups_over_the_callers_element_maps():
    from qavo_vodoziv.chunker.id_regulation.grouper import (
        ArticleGroup,
        group_by_article,
        group_by_article_amendment,
        join_text,
        page_of,
        positions_of,
    )
    from qavo_vodoziv.chunker.id_regulation.grouper.annex_grouper import group_annex
    from qavo_vodoziv.chunker.id_regulation.grouper.explanation_grouper import group_explanation
    from qavo_vodoziv.chunker.id_regulation.grouper.utils import _STOP_TAGS

    elements = [
        _element("Pasal 1", "article_header", regulation_article_number="1"),
        _element("Isi pasal satu.", "body", regulation_article_number="1"),
        _element("PENJELASAN", "explanation"),
        _element("Pasal 1", "explanation_article_header", regulation_article_number="1"),
        _element("Cukup jelas.", "explanation_body", regulation_article_number="1"),
        _element("LAMPIRAN I", "annex_header", regulation_annex_number="I"),
    ]
    groups = group_by_article(elements)
    assert all(isinstance(g, ArticleGroup) for g in groups)
    article = next(g for g in groups if g.article_number == "1" and g.section_type is None)
    assert article.elements[0] is elements[0] and len(article.elements) == 2
    assert [g.section_type for g in group_explanation(elements)][-1] == "explanation"
    annex = group_annex(elements)
    assert annex[0].section_type == "annex" and annex[0].annex_number == "I"
    assert group_by_article_amendment([]) == []
    assert "annex" in _STOP_TAGS and len(_STOP_TAGS) == 7
    assert join_text([{"text": " a "}, {"text": ""}, {"text": None}, {}, {"text": "b\n"}]) == "a\n\nb"
    assert page_of([{}, {"metadata": {"page_number": None}}, {"metadata": {"page_number": 3}}]) == 3
    assert positions_of([{"metadata": {"coordinates": [1], "page_number": None}}]) == []


def _regulation_pdf(path):
    """One page: the title, then a block whose Title Case section title, article heading and body
    stand on lines of their own (joined with blanks, the title runs into "Pasal 115")."""
    from test_loader_pdf_pymupdf import tiny_pdf

    lines = [(700, b"UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 1 TAHUN 2020 TENTANG JALAN"),
             (500, b"Kecepatan"), (486, b"Pasal 115"), (472, b"Pengemudi Kendaraan di Jalan dilarang:")]
    return tiny_pdf(path, b" ".join(b"BT /F1 12 Tf 72 %d Td (%s) Tj ET" % line for line in lines))


def test_loader_keeps_line_starts_for_the_regulation_parser_only_when_asked(tmp_path):
    from qavo_vodoziv.chunker.id_regulation import IDRegulationChunker
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader
    from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu

    pdf = _regulation_pdf(tmp_path / "uu.pdf")
    plain = PyMuPDFLoader().load(pdf)
    loader = PyMuPDFLoader(keep_line_starts=True)
    assert (PyMuPDFLoader().keep_line_starts, loader.keep_line_starts) == (False, True)
    kept = loader.load(pdf)
    assert all("line_starts" not in e["metadata"] for e in plain)
    block = kept[1]
    assert block["text"] == "Kecepatan Pasal 115 Pengemudi Kendaraan di Jalan dilarang:"
    assert block["metadata"].pop("line_starts") == [10, 20]
    assert kept[0]["metadata"].pop("line_starts") == []
    assert kept == plain  # nothing else differs

    tagged = RAZovivadidaVadadu().parse(PyMuPDFLoader(keep_line_starts=True).load(pdf))
    assert [e["text"] for e in tagged][1:] == ["Kecepatan", "Pasal 115 Pengemudi Kendaraan di Jalan dilarang:"]
    headers = [e for e in tagged if e["metadata"]["regulation_structure"] == "article_header"]
    assert [e["metadata"]["regulation_article_number"] for e in headers] == ["115"]
    chunks = IDRegulationChunker().chunk(tagged, file_id="uu")
    assert [c["metadata"]["article"] for c in chunks if c["metadata"].get("article")] == ["115"]
    for e in tagged + chunks:
        assert "line_starts" not in e["metadata"]
