"""Python contract of the regulation vocabulary, the regulation metadata record and extraction."""
import datetime
import logging
import re
import warnings

import pytest


def test_vocabulary_module_exports_enumerations_tables_and_patterns():
    from qavo_vodoziv.utils import id_regulation_constants as c

    assert c.RegulationStructure("annex") is c.RegulationStructure.ANNEX
    assert c.RegulationStructure.ANNEX == "annex"
    keys = c.RegulationParserMetadataKey.structural_keys()
    assert isinstance(keys, tuple) and len(keys) == 23
    assert keys[0] is c.RegulationParserMetadataKey.CHAPTER_NUMBER
    assert keys[-1] is c.RegulationParserMetadataKey.INSTRUCTION_NUMBER
    assert c.STRUCTURAL_METADATA_KEYS == keys
    assert c.RegulationParserMetadataKey.VERSION_TAG == "version_tag"
    assert c.RelationType("HAS_PART") is c.RelationType.HAS_PART
    assert list(c.OPERATION_MAP) == ["diubah", "disisipkan", "ditambahkan", "dihapus"]
    assert c.OPERATION_MAP["ditambahkan"] is c.AmendmentOperation.INSERT
    assert c.GROUP_LEVEL_DEPTH[c.AmendmentGroupLevel.SUBPARAGRAPH] == 3
    assert list(c.GROUP_LEVEL_DEPTH.items()) == [(level, depth) for depth, level in enumerate(c.AmendmentGroupLevel)]
    # The sets, keys, words and limits are the library's own, with their Python types.
    S = c.RegulationStructure
    assert c.DOCUMENT_TAIL_STRUCTURES == frozenset({S.ENACTMENT_TAIL, S.ANNEX_HEADER, S.ANNEX})
    assert S.EXPLANATION_ARTICLE_HEADER in c.STRUCTURAL_ANCHOR_STRUCTURES and len(c.STRUCTURAL_ANCHOR_STRUCTURES) == 7
    assert all(type(s) is S for s in c.STRUCTURAL_ANCHOR_STRUCTURES)
    R = c.RelationType
    assert c.OWNED_RELATION_TYPES == frozenset({R.CITES, R.MENTIONS_CONCEPT, R.CONTAINS_OBLIGATION})
    assert c.AMENDMENT_GROUP_EXTRAS_KEYS[0] == "amendment_group_level" and len(c.AMENDMENT_GROUP_EXTRAS_KEYS) == 6
    assert type(c.AMENDMENT_GROUP_EXTRAS_KEYS) is tuple
    assert (c.AMENDMENT_ITEM_NUMBER_KEY, c.CHUNK_ELEMENT_JSON_KEY, c.POINT_MARKER_KIND, c.FIRST_ORDINAL_WORD) == (
        "amendment_item_number", "element_json", "point", "pertama")
    assert (c.MIN_LIST_RUN, c.MAX_MARKER_GAP, c.EFFECTIVE_DATE_ESTABLISHED_INDEX) == (3, 2, 4)
    assert c.INDONESIAN_NUMBER_MAP["duabelas"] == 12 and len(c.INDONESIAN_NUMBER_MAP) == 19
    assert c.MONTH_ID["mei"] == 5
    with pytest.raises(TypeError):
        c.MONTH_ID["x"] = 13
    assert isinstance(c.ARTICLE_HEADER_RE, re.Pattern)
    assert c.ARTICLE_HEADER_RE.match("Pasal 5A").group(1) == "5A"
    assert c.PART_RE.flags & re.IGNORECASE
    assert c._ORDINAL_WORD.startswith("(?:pertama|")
    assert len(c.INSERT_SECTION_HEADER_RES) == 3
    for name in c.__all__:
        assert hasattr(c, name), name
    assert sum(isinstance(getattr(c, n), re.Pattern) for n in c.__all__) == 88


def test_heading_readers():
    from qavo_vodoziv.utils import id_regulation_constants as c
    from qavo_vodoziv.utils import id_regulation_utils as u

    assert u.parse_indonesian_part_number("Kedua Puluh Satu") == 21
    assert u.parse_indonesian_part_number("puluh") is None
    assert u.parse_roman_numeral(" xiv ") == 14
    assert u.parse_roman_numeral(5) is None
    assert u.is_known_regulation_structure(c.RegulationStructure.UNKNOWN) is False
    assert u.is_known_regulation_structure(None) is True
    assert u.resolve_inline_title("  Ketentuan Umum ") == "Ketentuan Umum"
    assert u.resolve_inline_title(None) is None
    m = u.match_article_structural_trailing_re("BAB II KETENTUAN UMUM Pasal 2")
    assert isinstance(m, re.Match) and m.group("pasal") == "Pasal 2"
    assert u.match_article_structural_trailing_re("BAB II Ketentuan umum dan Pasal 2") is None
    assert u.match_ordinal_header_re(c.DECISION_CLAUSE_HEADER_RE, "clause_number", "KESATU:Menetapkan")
    assert u.match_ordinal_header_re(c.DECISION_CLAUSE_HEADER_RE, "clause_number", "Kesatu:menetapkan") is None


def test_legacy_key_warns_and_logs_once(caplog):
    from qavo_vodoziv.utils.id_regulation_legacy_metadata import read_amends_regulations

    stored = ["a", "b"]
    result = read_amends_regulations({"amends_regulations": stored}, "amends_regulations", "amends_regulation")
    assert result == stored and result is not stored
    with caplog.at_level(logging.WARNING, logger="qavo_vodoziv.utils.id_regulation_legacy_metadata"):
        with pytest.warns(DeprecationWarning, match="'amends_regulation' is deprecated") as record:
            assert read_amends_regulations({"amends_regulation": "PP 1/2020"}, "amends_regulations", "amends_regulation") == ["PP 1/2020"]
            assert read_amends_regulations({"amends_regulation": ("x",)}, "amends_regulations", "amends_regulation") == ["x"]
    assert len(record) == 2
    assert record[0].filename == __file__
    assert len([r for r in caplog.records if "amends_regulation" in r.getMessage()]) <= 1
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            read_amends_regulations({"amends_regulation": "PP 1/2020"}, "amends_regulations", "amends_regulation")
    with pytest.raises(TypeError):
        read_amends_regulations({"amends_regulations": 5}, "amends_regulations", "amends_regulation")


def test_metadata_record_reads_stored_metadata():
    from qavo_vodoziv.parser.id_regulation import RegulationStructure
    from qavo_vodoziv.parser.id_regulation.models import (
        LegislationType,
        RAZovivadidaVadaduMetadata,
        port_legacy_legislation_type,
        port_legacy_regulation_id,
    )

    assert RegulationStructure.BODY == "body"
    default = RAZovivadidaVadaduMetadata()
    assert RAZovivadidaVadaduMetadata.from_element_metadata({}) == default
    assert default.legal_bases is not RAZovivadidaVadaduMetadata().legal_bases
    stored = ["UU 1/2020", "PMK 5/2019"]
    r = RAZovivadidaVadaduMetadata.from_element_metadata(
        {
            "regulation_legislation_type": "PMK",
            "regulation_legal_bases": stored,
            "regulation_date": b"2021-03-15",
            "regulation_enacted_on": datetime.date(2021, 3, 16),
            "regulation_effective_date": "2021-W11-1",
            "regulation_year": 2021,
        }
    )
    assert r.legislation_type is LegislationType.PERMEN and r.legislation_sub_type == "KEUANGAN"
    assert r.legal_bases == ["UU 1/2020", "Permen KEUANGAN 5/2019"] and stored == ["UU 1/2020", "PMK 5/2019"]
    assert r.date == datetime.date(2021, 3, 15)
    assert r.enacted_on == datetime.date(2021, 3, 16)
    assert r.effective_date == datetime.date(2021, 3, 15)
    assert RAZovivadidaVadaduMetadata.from_element_metadata({"regulation_legislation_type": "Perda"}).legislation_type == "Perda"
    with pytest.raises(UnicodeDecodeError):
        RAZovivadidaVadaduMetadata.from_element_metadata({"regulation_date": b"\xff"})
    with pytest.warns(DeprecationWarning, match="RegulationParserMetadataKey.AMENDS_REGULATION"):
        legacy = RAZovivadidaVadaduMetadata.from_element_metadata({"regulation_amends_regulation": "PMK 1/2020"})
    assert legacy.amends_regulations == ["Permen KEUANGAN 1/2020"]
    assert port_legacy_legislation_type("Permenaker", None) == ("Permen", "KETENAGAKERJAAN")
    assert port_legacy_regulation_id("PMK 136/2023") == "Permen KEUANGAN 136/2023"
    assert port_legacy_regulation_id(None) is None
    from qavo_vodoziv.parser.id_regulation import models

    assert models._LEGACY_PERMEN_ID_PREFIXES == (("PMK ", "Permen KEUANGAN "), ("Permenaker ", "Permen KETENAGAKERJAAN "))
    assert models._port_legacy_regulation_ids(None) == []
    assert models._parse_iso_date(20210315) == datetime.date(2021, 3, 15)
    moment = datetime.datetime(2021, 3, 15, 8, 30)
    assert models._parse_iso_date(moment) is moment
    assert models._parse_iso_date(" 2021-03-15") is None


def test_extract_regulation_metadata_returns_the_record(tmp_path):
    from qavo_vodoziv.parser.id_regulation.metadata_extractor import extract_regulation_metadata
    from qavo_vodoziv.parser.id_regulation.models import LegislationType, RAZovivadidaVadaduMetadata

    text = (
        "UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 11 TAHUN 2008\nTENTANG\nINFORMASI DAN TRANSAKSI ELEKTRONIK\n"
        "DENGAN RAHMAT TUHAN YANG MAHA ESA\nMengingat : Pasal 5 ayat (1) Undang-Undang Dasar Negara Republik "
        "Indonesia Tahun 1945;\nMEMUTUSKAN:\nPasal 54\nUndang-Undang ini mulai berlaku pada tanggal diundangkan.\n"
        "Disahkan di Jakarta\npada tanggal 21 April 2008\nDiundangkan di Jakarta\npada tanggal 21 April 2008\n"
    )
    r = extract_regulation_metadata(text, tmp_path / "uu.pdf")
    assert isinstance(r, RAZovivadidaVadaduMetadata)
    assert r.legislation_type is LegislationType.UU
    assert (r.regulation_number, r.year, r.regulation_id) == ("11/2008", 2008, "UU 11/2008")
    assert r.date == r.enacted_on == r.effective_date == datetime.date(2008, 4, 21)
    assert r.legal_bases == ["UUD 1945"]
    assert r.version_tag == "2008-04-21"
    assert extract_regulation_metadata("", "UNKNOWN").title == "UNKNOWN"
