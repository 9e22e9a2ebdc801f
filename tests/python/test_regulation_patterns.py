"""The regulation patterns offered to Python answer what the library's own engine answers, on the
interpreter running the tests (CPython 3.11.2 mishandles some possessive repeats, which the
offered texts therefore write as atomic groups)."""
import re

import pytest

import qavo_vodoziv.utils.id_regulation_constants as constants
from qavo_vodoziv._core.utils import id_regulation_constants as core

# (name, text): the samples the patterns are specified with, and the cases that differed on 3.11.2.
SAMPLES = [
    ("_ORDINAL_WORD", "Kesatu"), ("_ORDINAL_WORD", "Pertama"), ("_ORDINAL_WORD", "KEDUA PULUH SATU"),
    ("_ORDINAL_WORD", "Kesembilanbelas"),
    ("ARTICLE_SPLIT_RE", "Pasal 6 isi\nPasal 7 (1) isi\nPasal 8 ayat (2) jo"),
    ("ARTICLE_STRUCTURAL_TRAILING_RE", "Paragraf 2A Pasal 9"),
    ("ARTICLE_STRUCTURAL_TRAILING_RE", "Subparagraf 1 Judul Pasal 5"),
    ("ARTICLE_STRUCTURAL_TRAILING_RE", "Bagian Kedua Puluh Satu Pengawasan Pasal 40"),
    ("CHAPTER_RE", "BAB IV"), ("CHAPTER_RE", "BAB IV KETENTUAN UMUM"),
    ("EXPLANATION_AMENDMENT_ITEM_RE", "Pasal I Angka 3"), ("EXPLANATION_AMENDMENT_ITEM_RE", "Pasal I Angka 3 Cukup jelas"),
    ("PART_RE", "Bagian Kedua Puluh Satu Pengawasan"), ("PART_RE", "Bagian Kesatu"),
    ("PART_RE", "Bagian Ketiga pengawasan"),
    ("OFFICIAL_MEMORANDUM_POINT_HEADER_RE", "12.\tA"),
    ("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE", "x; dan lain-lain"),
    ("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE", "x; dan B. y"),
    ("DECISION_CLAUSE_HEADER_RE", "KEDUA : isi\nlanjut"), ("DECISION_CLAUSE_HEADER_RE", "KESATU :"),
    ("DECISION_CLAUSE_HEADER_RE", "KEDUA PULUH : x"),
    ("INSTRUCTION_HEADER_RE", "Untuk  PERTAMA:"), ("INSTRUCTION_HEADER_RE", "KETIGA PULUH SATU :"),
    ("INSTRUCTION_DECLARATION_RE", "... MENGINSTRUKSIKAN :"), ("INSTRUCTION_DECLARATION_RE", "menginstruksikan:\n"),
    ("LEADING_PAGE_NUMBER_RE", "-2- x"), ("SCANNER_WATERMARK_BOILERPLATE_RE", "scanned with X"),
    ("ANNEX_HEADING_RE", "Lampiran I.A"), ("ANNEX_HEADING_RE", "LAMPIRAN"),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I FORMULIR"), ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN INI"),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I.A"), ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN II PERATURAN"),
    ("PASAL_DEMI_PASAL_RE", "Pasal demi Pasal"),
    ("AMENDMENT_DIRECTIVE_SUBJECT_RE", "pasal ii"), ("AMENDMENT_DIRECTIVE_SUBJECT_RE", "Paragraf 3 dan Subparagraf 2"),
    ("GROUP_INSERT_KIND_RE", "1 (satu) pasal, yakni Pasal 6A"),
    ("TETAP_ONLY_ITEM_RE", "5. Ketentuan ayat (1) Pasal 8 tetap"),
    ("AMENDMENT_GROUP_SUBJECT_RE", "3. Judul Bagian Kedua Puluh Satu diubah"),
    ("AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE", "Judul Bagian Ketiga Belas diubah"),
    ("AMENDMENT_GROUP_LOCATIVE_RE", "dalam Bagian Kedua Puluh Satu disisipkan"),
    ("EFFECTIVE_DATE_RE", "Peraturan ini mulai berlaku pada tanggal diundangkan."),
    ("EFFECTIVE_DATE_RE", "Peraturan ini berlaku pada tanggal 1 Januari 2022"),
    ("TENTANG_RE", "PERATURAN PEMERINTAH\nTENTANG\nPENYELENGGARAAN X\nDENGAN RAHMAT TUHAN"),
    ("RATIFICATION_RE", "PENETAPAN X\nMENJADI UNDANG"),
    ("LEGAL_BASIS_BLOCK_RE", "Mengingat : 1. UU 1\n2. PP 2\nMEMUTUSKAN:"),
    ("STATE_GAZETTE_CONTEXT_RE", "TAMBAHAN LEMBARAN NEGARA NOMOR 6"),
    ("DITETAPKAN_RE", "Ditetapkan di Jakarta pada tanggal 02 Februari 2021"),
    ("REGULATION_CITATION_RE", "Keputusan Menteri Nomor KEP-12/MK/2020"),
    ("REVOCATION_SCOPE_UNIT_LEADING_RE", "Pasal 5 Peraturan"), ("REVOCATION_SCOPE_UNIT_LEADING_RE", "Subbagian Kesatu x"),
    ("REVOCATION_SCOPE_CONNECTOR_RE", "Pasal 5 dan/atau"), ("REVOCATION_SCOPE_CONNECTOR_RE", "x;"),
    ("CITATION_ARTICLE_CLAUSE_RE", "sebagaimana dimaksud dalam Pasal 5 ayat (1) dan ayat (2a)"),
    ("CITATION_COORDINATED_CLAUSE_RE", "sebagaimana dimaksud dalam Pasal 5 ayat (1) dan ayat (2a)"),
    ("CITATION_TAX_TERM_PREFIX_RE", "dikenai PPh  "),
    ("CITATION_ARTICLE_RE", "Pasal 12 ayat (1)"), ("CITATION_ARTICLE_RE", "Pasal 5A ayat (1)"),
    ("CITATION_ARTICLE_RE", "Pasal 5 ayat (1)"),
]


def offered(name):
    """The pattern offered to Python; a piece is compiled as the patterns that use it are."""
    value = getattr(constants, name)
    return value if isinstance(value, re.Pattern) else re.compile(value, re.IGNORECASE)


@pytest.mark.parametrize("name, text", SAMPLES, ids=[f"{n}:{t[:30]}" for n, t in SAMPLES])
def test_offered_patterns_answer_as_the_library(name, text):
    pattern = offered(name)
    ours = [(m.span(), m.groups(), m.groupdict()) for m in pattern.finditer(text)]
    library = [(tuple(span), tuple(groups), groupdict)
               for span, groups, groupdict in core._library_finditer(name, text, pattern.flags & ~re.UNICODE)]
    assert ours == library


def test_the_cases_older_interpreters_got_wrong():
    assert constants.ANNEX_LOOSE_HEADING_RE.match("LAMPIRAN INI") is None
    assert constants.PART_RE.match("Bagian Kedua Puluh Satu Pengawasan").group("part_number") == "Kedua Puluh Satu"
    assert constants.DECISION_CLAUSE_HEADER_RE.match("KESATU :").group("clause_number") == "KESATU"
    # Every offered text is free of possessive repeats, pieces included.
    texts = [p.pattern for p in vars(constants).values() if isinstance(p, re.Pattern)]
    texts += [text for _, text in core.PIECES] + [p.pattern for p in constants.INSERT_SECTION_HEADER_RES]
    assert not [t for t in texts if re.search(r"(?<!\\)[*+?}]\+", t)]
