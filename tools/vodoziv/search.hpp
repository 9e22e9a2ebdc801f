// Search over the SQLite store, and the hits as the host prints them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records.hpp"

namespace vodoziv {

struct SearchHit {
    std::string text;
    std::string source;
    std::optional<std::string> page;       // first page of the chunk (an integer of any size)
    std::optional<std::string> last_page;  // when it runs over several pages
    std::string excerpt;                 // around the first query word found
    std::vector<std::string> headings;  // title, then heading 1..6 above the chunk
    std::string citation;               // a regulation chunk: "UU 11/2008, Pasal 27 ayat (1)"
    double score = 0;
};

/// The best `limit` chunks as the store's search ranks them (full text, or cosine similarity
/// of embeddings when the store options name an endpoint). The store is opened read-only:
/// FileNotFoundError when there is none, NotFoundError naming the indexes it has when it has
/// no index of that name.
std::vector<SearchHit> search(const StoreOptions& store, const std::string& query, long long limit);
/// "1. name, page 2 - Title > Heading (score 1.23)" and an indented excerpt; a regulation hit
/// shows its regulation, article and clause in place of the headings. The name is the path the
/// file was stored under.
std::string format_hit(size_t rank, const SearchHit& hit);

}  // namespace vodoziv
