"""The README and the pages of docs/ link to pages and headings that exist, and say nothing twice."""
import glob
import os
import re

import pytest

SOURCE = os.environ.get("QAVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def anchors(page):
    """The anchors of a page's headings, as a Markdown viewer makes them."""
    with open(page, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    found = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        found.add(slug)
    return found


@pytest.mark.parametrize("page", PAGES, ids=lambda p: os.path.relpath(p, SOURCE))
def test_every_link_names_a_page_and_heading_that_exist(page):
    with open(page, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.isfile(linked):
            broken.append(f"{target}: no file {os.path.relpath(linked, SOURCE)}")
        elif anchor and anchor not in anchors(linked):
            broken.append(f"{target}: no heading #{anchor}")
    assert not broken, broken


@pytest.mark.parametrize("page", PAGES, ids=lambda p: os.path.relpath(p, SOURCE))
def test_every_code_block_is_closed_and_holds_code(page):
    """An unclosed fence swallows the prose after it, and an empty block hides the one after it
    from the tests that run the examples."""
    with open(page, encoding="utf-8") as f:
        fences = [(n, line.strip()) for n, line in enumerate(f.read().split("\n"), 1) if line.lstrip().startswith("```")]
    assert len(fences) % 2 == 0, f"an unclosed code block: fences at lines {[n for n, _ in fences]}"
    for (start, opening), (end, closing) in zip(fences[::2], fences[1::2]):
        assert closing == "```", f"line {end}: a block opened at line {start} is not closed before {closing!r}"
        assert end > start + 1, f"lines {start}-{end}: an empty code block"


def paragraphs_and_items(text):
    """The paragraphs and list items of a page outside its code blocks, each as one line of words."""
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    blocks = []
    for block in re.split(r"\n\s*\n|\n(?=\s*(?:[-*]|\d+\.) )", text):
        words = " ".join(block.split())
        if words and not words.startswith(("#", "|")):
            blocks.append(words)
    return blocks


@pytest.mark.parametrize("page", PAGES, ids=lambda p: os.path.relpath(p, SOURCE))
def test_no_page_says_the_same_thing_twice(page):
    """A paragraph or list item copied within a page (a limit listed twice) is a fault of the page."""
    with open(page, encoding="utf-8") as f:
        blocks = paragraphs_and_items(f.read())
    repeated = sorted({b for b in blocks if blocks.count(b) > 1})
    assert not repeated, repeated
