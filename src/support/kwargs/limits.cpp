// Per-document limits (see limits.hpp).
#include "support/kwargs/limits.hpp"

#include <vector>

#include "support/json/pyfmt.hpp"
#include "support/system/per_thread.hpp"

namespace qavo::support::limits {

// Leaves `into` as it was when the keyword is absent or null, so the caller's default limit
// stands.
void read_limit(const Kwargs& kwargs, const char* name, long long& into) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_number_integer() || v->is_boolean())
        throw TypeError(std::string(name) + " must be an integer, got " + pyfmt::type_name(*v));
    // An unsigned value above the largest long long is clamped to that maximum, so a huge limit
    // means "practically none" and never wraps to a negative number that would fail the check
    // below.
    const long long n = v->is_number_unsigned() && v->get<unsigned long long>() > 9223372036854775807ULL
                            ? 9223372036854775807LL
                            : v->get<long long>();
    if (n <= 0) throw ValueError(std::string(name) + " must be greater than 0, got " + std::to_string(n));
    into = n;
}

size_t approximate_bytes(const Value& value) {
    // A text costs its length plus 2, and any other scalar costs 8; neither needs the stack.
    if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
    if (!value.is_structured()) return 8;
    size_t total = 0;
    // One stack per thread, kept between calls: a value measured per element costs no allocation.
    static PerThread<std::vector<const Value*>> stacks;
    std::vector<const Value*>& pending = stacks.get();
    // The per-thread stack is reused from the last call, so it is emptied first.
    pending.clear();
    pending.push_back(&value);
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            total += v->get_ref<const std::string&>().size() + 2;
        } else if (v->is_object()) {
            total += 2;
            for (const auto& [key, item] : v->items()) {
                // Each key costs its length plus 4 on top of its value: {"ab": 1} gives 2 + (2 +
                // 4) + 8 = 16.
                total += key.size() + 4;
                pending.push_back(&item);
            }
        } else if (v->is_array()) {
            total += 2;
            for (const auto& item : *v) pending.push_back(&item);
        } else {
            total += 8;
        }
    }
    // A stack grown past 4096 slots by one large value is released, so the thread does not hold
    // that memory afterwards.
    if (pending.capacity() > 4096) std::vector<const Value*>().swap(pending);
    return total;
}

// Counts like a map inside a value, 2 plus key length plus 4 per entry, measuring each entry with
// its own call.
size_t approximate_bytes(const Value::object_t& map) {
    size_t total = 2;
    for (const auto& [key, item] : map) total += key.size() + 4 + approximate_bytes(item);
    return total;
}

void throw_limit(const std::string& subject, const std::string& what, const std::string& keyword, long long limit) {
    // The message names the keyword and its current limit, so the caller knows what to pass to
    // allow the document.
    throw LimitError("Cannot load '" + subject + "': " + what + " (limit " + keyword + "=" + std::to_string(limit) +
                     "; pass a larger " + keyword + " to allow it)");
}

}  // namespace qavo::support::limits
