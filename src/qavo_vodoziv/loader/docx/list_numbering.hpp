// List numbering as the DOCX2Python loader writes it in front of a numbered paragraph.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "qavo_vodoziv/loader/ooxml/package.hpp"

namespace qavo_vodoziv::loader::docx {

/// The text put before each numbered paragraph: one tab per indentation level, the
/// paragraph's counter in its level's format ("1", "a", "A", "i", "I"; "--" for bullets
/// and any other format), ")" after a number, then a tab. Only a paragraph's own numbering
/// properties count (a list id and a level). Counters run per list and level, through each
/// part in document order, start at 1 whatever the list declares, and a deeper level starts
/// again when a shallower one advances. A list id that the numbering part does not know
/// gives no prefix; a level it does not describe counts as a bullet.
class ListNumbering {
public:
    ListNumbering(const ooxml::Package& package, const std::string& main_part);

    /// The prefix of paragraph `p` ("" when it is not numbered); the paragraphs of its part
    /// are numbered on first use.
    const std::string& prefix(const xmlNode* p);

    /// `n` (1 or more) in a numbering format, as written in a prefix (without the ")").
    static std::string format_number(const std::string& num_fmt, long n);

private:
    void number_part(const xmlNode* root, std::unordered_map<const xmlNode*, std::string>& out);

    std::map<std::string, std::vector<std::string>> formats_;  // list id -> numFmt of each level
    std::unordered_map<const xmlDoc*, std::unordered_map<const xmlNode*, std::string>> parts_;
};

}  // namespace qavo_vodoziv::loader::docx
