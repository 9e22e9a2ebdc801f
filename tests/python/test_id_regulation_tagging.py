"""Python contract of the regulation structure tagging: the parser stage, its helpers and the
tagging records."""
import pytest

from qavo_vodoziv import UnusedKeywordWarning


def test_stage_module_path_and_contract():
    from qavo_vodoziv.parser.base_parser import BaseParser
    from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu
    import qavo_vodoziv.parser.id_regulation as package

    assert RAZovivadidaVadadu.__module__ == "qavo_vodoziv.parser.id_regulation.id_regulation_parser"
    assert isinstance(RAZovivadidaVadadu(), BaseParser)
    assert package.__all__ == ["RegulationStructure"]
    assert not hasattr(package, "RAZovivadidaVadadu")


def test_parse_tags_elements_and_keeps_input_unchanged():
    from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu
    from qavo_vodoziv.utils.id_regulation_constants import RegulationStructure

    elements = [
        {"text": "PERATURAN PEMERINTAH REPUBLIK INDONESIA\nNOMOR 5 TAHUN 2020", "metadata": {"source": "/d/pp.pdf"}},
        {"text": "BAB I KETENTUAN UMUM Pasal 1 Dalam Peraturan ini:", "structure": "paragraph"},
        {"text": "- 2 -"},
        {"text": "Ditetapkan di Jakarta"},
    ]
    before = [dict(e) for e in elements]
    out = RAZovivadidaVadadu().parse(elements)
    assert elements == before
    with pytest.warns(UnusedKeywordWarning, match="'anything' that it does not read"):  # it reads none
        assert RAZovivadidaVadadu().parse(elements, anything="ignored") == out
    tags = [e["metadata"]["regulation_structure"] for e in out]
    assert tags == ["front_matter", "chapter_header", "article_header", "body", "unknown", "enactment_tail"]
    assert RegulationStructure(tags[1]) is RegulationStructure.CHAPTER_HEADER
    assert out[1]["structure"] == "paragraph" and out[1]["text"] == "BAB I KETENTUAN UMUM"
    assert out[2]["metadata"]["regulation_article_number"] == "1"
    assert out[0]["metadata"]["source"] == "/d/pp.pdf"
    assert out[0]["metadata"]["regulation_legislation_type"] == "PP"
    assert out[0]["metadata"]["regulation_year"] == 2020
    assert RAZovivadidaVadadu().parse([]) == []


def test_parse_rejects_elements_of_the_wrong_kind():
    from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu

    with pytest.raises(TypeError):
        RAZovivadidaVadadu().parse([{"text": 5}])


def test_parser_utils_helpers():
    from qavo_vodoziv.parser.id_regulation import parser_utils as u

    assert u.is_page_boilerplate("- 12 -") and not u.is_page_boilerplate("PRESIDEN REPUBLIK INDONESIA,")
    assert u.is_enactment_tail_start("ditetapkan di Jakarta")
    assert u.num_to_str(None) is None and u.num_to_str(12) == "12"
    split = u.presplit_at_article_boundaries([{"text": "Pasal 1\nisi\nPasal 2\nisi"}])
    assert [e["text"] for e in split] == ["Pasal 1\nisi", "Pasal 2\nisi"]
    assert all(e["metadata"] == {} for e in split)
    assert [e["text"] for e in u.presplit_at_annex_headings([{"text": "akhir\nLAMPIRAN I"}])] == ["akhir", "LAMPIRAN I"]
    assert u.collect_content_texts([{"text": " a "}, {"text": "- 1 -"}, {}]) == ["a", ""]
    assert u.count_structural_anchors([{"metadata": {"regulation_structure": "annex_header"}}, {}]) == 1
    assert u.read_point_marker("12. Bla") == 12 and u.read_point_marker("a. Bla") is None
    assert u.read_ordinal_marker("KEDUA PULUH SATU") == 21
    # The marker kind each legislation type prefers, as the tagger reads it, and only it.
    from qavo_vodoziv.parser.id_regulation.models import LegislationType
    assert list(u.PREFERRED_MARKER_KIND.items()) == [(LegislationType.KEP, "ordinal"), (LegislationType.INPRES, "ordinal"),
                                                     (LegislationType.SE, "point")]
    assert u.PREFERRED_MARKER_KIND.get(LegislationType.UU) is None
    with pytest.raises(TypeError):
        u.PREFERRED_MARKER_KIND[LegislationType.UU] = "point"


def test_state_records_have_fresh_defaults_and_transitions():
    from qavo_vodoziv.parser.id_regulation import states as s

    a, b = s.HierarchyContext(), s.HierarchyContext()
    a.part_title_parts.append("x")
    assert b.part_title_parts == []
    a.collecting_part_title = True
    assert s.is_collecting_title(a)
    s.stop_title_collection(a)
    assert not s.is_collecting_title(a) and a.part_title_parts == ["x"]
    e = s.ExplanationState()
    s.start_nested_angka(e, 1)
    s.record_nested_angka(e, 2)
    assert e.in_nested_angka and e.nested_angka_seen == {1, 2}
    s.clear_nested_angka(e)
    assert not e.in_nested_angka and e.nested_angka_seen == set()
    amend = s.AmendmentState(amendment_item_number=3, amendment_target="7", skipping_tetap=True)
    s.clear_amendment_item_context(amend)
    assert amend.amendment_item_number == 3 and amend.amendment_target is None and amend.skipping_tetap


def test_document_tagger_takes_the_metadata_record():
    from qavo_vodoziv.parser.id_regulation import document_tagger as t
    from qavo_vodoziv.parser.id_regulation.models import LegislationType, RAZovivadidaVadaduMetadata

    record = RAZovivadidaVadaduMetadata(legislation_type=LegislationType.SE, regulation_number="5", year=2020)
    elements = [{"text": "x"}, {"text": "y"}, {"text": "1. a"}, {"text": "2. b"}, {"text": "3. c"}]
    plain = t.tag_by_legislation_type(elements, record)
    assert [e["metadata"]["regulation_structure"] for e in plain] == ["front_matter"] * 5
    opened = t.tag_official_memorandum_elements(elements, record, opens_at=2)
    assert [e["metadata"]["regulation_point_number"] for e in opened] == [None, None, "1", "2", "3"]
    assert t.retag_without_declaration(elements, record, plain)[2]["metadata"]["regulation_structure"] == "point_header"
    empty = t.tag_elements([{"text": "isi"}], record)
    assert t.retag_without_declaration([{"text": "isi"}], record, empty) is empty
    assert t.is_regulation_article_header("Pasal II") and not t.is_regulation_article_header("pasal 2")


def test_element_classifier_changes_the_callers_records_in_place():
    from qavo_vodoziv.parser.id_regulation import element_classifier as c
    from qavo_vodoziv.parser.id_regulation import states as s
    from qavo_vodoziv.utils.id_regulation_constants import (
        ARTICLE_HEADER_RE, AmendmentOperation, RegulationParserMetadataKey as K, RegulationStructure as S)

    hier, amend, expl, annex = s.HierarchyContext(), s.AmendmentState(), s.ExplanationState(), s.AnnexState()

    def walk(texts, is_amendment=False):
        tags, tail = [], False
        for i, text in enumerate(texts):
            tag, tail = c.classify_element(text, hier, amend, is_amendment, expl, tail, annex, texts[i + 1:])
            tags.append(tag)
        return tags

    # A bare chapter heading, two title lines, then an article ends the collection.
    assert walk(["BAB I", "KETENTUAN", "UMUM", "Pasal 1", "Dalam Undang-Undang ini:"]) == [
        S.CHAPTER_HEADER, S.CHAPTER_TITLE, S.CHAPTER_TITLE, S.ARTICLE_HEADER, S.BODY]
    assert type(walk(["isi"])[0]) is S
    assert (hier.chapter_number, hier.chapter_title, hier.article_number) == ("1", "KETENTUAN UMUM", "1")
    assert hier.chapter_title_parts == ["KETENTUAN", "UMUM"] and not s.is_collecting_title(hier)

    # An amending regulation: Pasal I opens the item body; a directive sets the item's operation
    # and target, a quoted article header becomes the target.
    hier, amend = s.HierarchyContext(), s.AmendmentState()
    tags = walk(["Pasal I", "1. Ketentuan Pasal 3 diubah sehingga berbunyi sebagai berikut:", "Pasal 3"],
                is_amendment=True)
    assert tags == [S.ARTICLE_HEADER, S.AMENDMENT_ITEM_DIRECTIVE, S.AMENDMENT_TARGET_ARTICLE_HEADER]
    assert amend.in_article_i and amend.amendment_item_number == 1 and amend.amendment_target == "3"
    assert amend.amendment_operation is AmendmentOperation.UPDATE and hier.article_number == "I"
    assert c._classify_numeric_article_header(ARTICLE_HEADER_RE.match("Pasal 5"), hier, amend, True) == \
        S.AMENDMENT_TARGET_ARTICLE_HEADER
    assert amend.amendment_target == "5"
    assert c._classify_hierarchy_header("Pasal 5", hier) is None

    # The structural tags: 24 entries keyed by the package's members, the tag first.
    tags = c.build_structural_tags(S.BODY, hier, amend, expl, True, annex)
    assert list(tags)[0] is K.STRUCTURE and tags[K.STRUCTURE] is S.BODY and len(tags) == 24
    assert tags[K.AMENDMENT_OPERATION] == "update" and tags[K.AMENDMENT_TARGET] == "5"

    # The list families: the state record of the list is changed in place.
    decision = s.DecisionState()
    first = c.classify_decision_element("MEMUTUSKAN:", decision, False, annex)
    assert decision.seen_declaration and type(first[0]) is S and first[1] is False
    assert c.classify_decision_element("KESATU : Menetapkan sesuatu.", decision, False, annex)[0] == \
        S.DECISION_CLAUSE_HEADER
    assert decision.clause_number == "1"
