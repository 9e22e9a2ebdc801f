// Prints what the regulation road makes of PDFs, for the end-to-end scripts beside it: per file
// one JSON line with the tagged elements' structural keys and the document's identity. The road
// loads with the line starts of the text layer; --blocks loads the blocks only (lines joined with
// blanks), as a host that calls PyMuPDFLoader itself does.
//
// usage: id_regulation_road_dump [--blocks] PDF...
#include <iostream>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "support/json/pyjson.hpp"

using qavo::support::Value;

int main(int argc, char** argv) {
    bool blocks = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--blocks") blocks = true;
        else files.push_back(a);
    }
    static const char* kKeys[] = {"regulation_structure", "regulation_article_number", "regulation_amendment_target",
                                  "regulation_amendment_item_number", "regulation_is_amendment"};
    static const char* kIdentity[] = {"regulation_id", "regulation_legislation_type", "regulation_number",
                                      "regulation_year", "regulation_date", "regulation_enacted_on",
                                      "regulation_amends_regulations", "regulation_revokes_regulations"};
    for (const std::string& path : files) {
        qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
        loader.keep_line_starts = !blocks;
        Value out = Value::object();
        out["file"] = path;
        try {
            Value tagged = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(loader.load(path), {});
            Value rows = Value::array();
            for (const Value& e : tagged) {
                Value row = Value::object();
                for (const char* k : kKeys) row[k] = e["metadata"].value(k, Value());
                rows.push_back(std::move(row));
            }
            out["tagged"] = std::move(rows);
            Value identity = Value::object();
            if (!tagged.empty())
                for (const char* k : kIdentity) identity[k] = tagged[0]["metadata"].value(k, Value());
            out["identity"] = std::move(identity);
        } catch (const std::exception& e) {
            out["error"] = e.what();
        }
        std::cout << qavo::support::pyjson::dumps(out) << "\n";
    }
    return 0;
}
