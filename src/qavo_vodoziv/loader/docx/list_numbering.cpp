// List-numbering prefixes of DOCX paragraphs.
#include "qavo_vodoziv/loader/docx/list_numbering.hpp"

#include <cstdlib>

namespace qavo_vodoziv::loader::docx {

namespace ns = ooxml::ns;

namespace {

// Letter numbering without a zero digit: 1 gives "a", 26 gives "z", 27 gives "aa" (r=0, n=1, then
// r=0, n=0), 28 gives "ab". Zero or a negative number gives "".
std::string letters(long n) {
    std::string out;
    while (n > 0) {
        long r = (n - 1) % 26;
        n = (n - 1) / 26;
        out.insert(out.begin(), static_cast<char>('a' + r));
    }
    return out;
}

// Greedy subtraction over the table, largest value first, so the subtractive pairs are taken
// before their single letters: 1994 gives "m", "cm", "xc", "iv", that is "mcmxciv". Zero or less
// gives "", and 4000 gives "mmmm".
std::string roman(long n) {
    static const std::pair<long, const char*> kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                           {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                           {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string out;
    for (const auto& [value, digits] : kDigits)
        for (; n >= value; n -= value) out += digits;
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/// Parses a whole decimal number; false for anything else.
bool parse_long(const std::string& s, long& out) {
    // Empty text is refused first because strtol would report it with the end pointer already on
    // the terminator. strtol still skips leading whitespace, so " 2" parses as 2, while "2 " and
    // "2a" fail.
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

ListNumbering::ListNumbering(const ooxml::Package& package, const std::string& main_part) {
    // Without a numbering relationship or its part, formats_ stays empty and prefix answers "" for
    // every paragraph.
    const ooxml::Relationship* rel = package.relationship_by_type(main_part, "numbering");
    if (rel == nullptr || !package.has_part(rel->part_name)) return;
    ooxml::XmlDocument numbering = package.read_xml(rel->part_name);
    std::map<std::string, std::vector<std::string>> abstract;
    for (xmlNode* a : ooxml::children(numbering.root(), ns::W, "abstractNum")) {
        // A repeated abstractNumId keeps only its last definition, because clear drops the earlier
        // levels.
        auto& levels = abstract[ooxml::attr(a, ns::W, "abstractNumId")];
        levels.clear();
        // Levels are stored in the order of their lvl elements, not by their ilvl attribute. A
        // level without numFmt is skipped, so the levels after it move up one index.
        for (xmlNode* lvl : ooxml::children(a, ns::W, "lvl"))
            if (xmlNode* fmt = ooxml::child(lvl, ns::W, "numFmt")) levels.push_back(ooxml::attr(fmt, ns::W, "val"));
    }
    for (xmlNode* num : ooxml::children(numbering.root(), ns::W, "num")) {
        xmlNode* a = ooxml::child(num, ns::W, "abstractNumId");
        if (a == nullptr) continue;
        auto it = abstract.find(ooxml::attr(a, ns::W, "val"));
        // A list naming a format set that does not exist has no levels: every level a bullet.
        formats_[ooxml::attr(num, ns::W, "numId")] = it == abstract.end() ? std::vector<std::string>{} : it->second;
    }
}

std::string ListNumbering::format_number(const std::string& num_fmt, long n) {
    if (num_fmt == "decimal") return std::to_string(n);
    if (num_fmt == "lowerLetter") return letters(n);
    if (num_fmt == "upperLetter") return upper(letters(n));
    if (num_fmt == "lowerRoman") return roman(n);
    if (num_fmt == "upperRoman") return upper(roman(n));
    return "--";
}

// Counters live only for this call, so each part numbers its lists from 1 on its own.
void ListNumbering::number_part(const xmlNode* root, std::unordered_map<const xmlNode*, std::string>& out) {
    std::map<std::string, std::map<long, long>> counters;  // list id -> level -> count
    auto visit = [&](const xmlNode* p) {
        xmlNode* num_pr = ooxml::child(ooxml::child(p, ns::W, "pPr"), ns::W, "numPr");
        xmlNode* num_id = ooxml::child(num_pr, ns::W, "numId");
        xmlNode* ilvl = ooxml::child(num_pr, ns::W, "ilvl");
        if (num_id == nullptr || ilvl == nullptr || !ooxml::has_attr(num_id, ns::W, "val") ||
            !ooxml::has_attr(ilvl, ns::W, "val"))
            return;
        auto fmts = formats_.find(ooxml::attr(num_id, ns::W, "val"));
        long level = 0;
        if (fmts == formats_.end() || !parse_long(ooxml::attr(ilvl, ns::W, "val"), level) || level < 0) return;
        // A level index past the list's format entries falls back to "bullet", which format_number
        // turns into "--".
        const std::string fmt = level < static_cast<long>(fmts->second.size()) ? fmts->second[level] : "bullet";
        auto& levels = counters[fmts->first];
        // Advance this level, then drop every deeper counter so those levels restart at 1.
        // Example: with level 0 at 2 and level 1 at 3, a new level-0 item counts 3 and the next
        // level-1 item counts 1.
        long n = ++levels[level];
        levels.erase(levels.upper_bound(level), levels.end());
        std::string number = format_number(fmt, n);
        if (number != "--") number += ")";
        // The second item at level 1 in lowerLetter gives "\tb)\t". A bullet at level 0 gives
        // "--\t".
        out[p] = std::string(static_cast<size_t>(level), '\t') + number + "\t";
    };
    // Every paragraph of the part in document order, nested ones (cells, text boxes) included.
    std::vector<const xmlNode*> stack{root};
    while (!stack.empty()) {
        const xmlNode* node = stack.back();
        stack.pop_back();
        if (ooxml::is_elem(node, ns::W, "p")) visit(node);
        std::vector<const xmlNode*> kids;
        for (const xmlNode* c = node->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE) kids.push_back(c);
        // Children are pushed in reverse so the first child is popped first, which keeps document
        // order without recursion.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

const std::string& ListNumbering::prefix(const xmlNode* p) {
    static const std::string kNone;
    if (p == nullptr || p->doc == nullptr || formats_.empty()) return kNone;
    // Results are cached per xmlDoc: the first paragraph asked for from a part numbers the whole
    // part, and later calls only look it up.
    auto [it, fresh] = parts_.try_emplace(p->doc);
    if (fresh) number_part(xmlDocGetRootElement(p->doc), it->second);
    auto found = it->second.find(p);
    return found == it->second.end() ? kNone : found->second;
}

}  // namespace qavo_vodoziv::loader::docx
