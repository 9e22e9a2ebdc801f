"""One peer road over PDF files, as a Python user would write it: text per file, split by
langchain's RecursiveCharacterTextSplitter (1800/360), written into an SQLite FTS5 table.

    peer_road.py structured STORE FILE...   # pymupdf4llm's rule-based Markdown (no layout model)
    peer_road.py plain STORE FILE...        # pypdfium2's text per page
"""
import sqlite3
import sys

from langchain_text_splitters import RecursiveCharacterTextSplitter


def structured_text(path):
    import pymupdf4llm
    pymupdf4llm.use_layout(False)  # the rule-based road; the default is a layout model
    return pymupdf4llm.to_markdown(path, show_progress=False)


def plain_text(path):
    import pypdfium2
    pdf = pypdfium2.PdfDocument(path)
    try:
        pages = []
        for page in pdf:
            textpage = page.get_textpage()
            pages.append(textpage.get_text_range())
            textpage.close()
            page.close()
        return "\n\n".join(pages)
    finally:
        pdf.close()


def main():
    road, store, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    text_of = structured_text if road == "structured" else plain_text
    splitter = RecursiveCharacterTextSplitter(chunk_size=1800, chunk_overlap=360)
    db = sqlite3.connect(store)
    db.execute("CREATE VIRTUAL TABLE IF NOT EXISTS chunks USING fts5(source, content)")
    chunks = failed = 0
    for path in files:
        try:
            pieces = splitter.split_text(text_of(path))
        except Exception as e:  # a peer road reports a file it cannot read and goes on
            print("%s: error: %s" % (path, e), file=sys.stderr)
            failed += 1
            continue
        with db:
            db.execute("DELETE FROM chunks WHERE source = ?", (path,))
            db.executemany("INSERT INTO chunks(source, content) VALUES (?, ?)", [(path, p) for p in pieces])
        chunks += len(pieces)
    db.close()
    print("%s road: %d files, %d chunks, %d failed" % (road, len(files), chunks, failed))


if __name__ == "__main__":
    main()
