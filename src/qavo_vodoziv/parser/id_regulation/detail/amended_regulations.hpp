// The regulations an amending regulation changes, read from its amendment declarations outside
// the quoted text of its change items, and the spans of those items.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qavo_vodoziv::parser::id_regulation::detail {

using Span = std::pair<long long, long long>;  // half-open, in code points

std::vector<Span> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment);
std::vector<Span> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment);
std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment);
bool is_within(long long offset, const std::vector<Span>& spans);
std::optional<std::string> resolve_amended_id(std::string_view window);
std::vector<std::string> extract_amended_regulations(std::string_view text, bool is_amendment);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
