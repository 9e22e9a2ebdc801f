// Filters as SQL over an index's table, and the values statements bind.
#include "platform/qavo_datastore/sqlite/filter_sql.hpp"

#include <cstdlib>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "support/json/value_write.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

// Callers see one error type, ValueError, carrying the writer's message after a note that the
// metadata could not be stored.
std::string json_text(const Value& v) {
    try {
        return support::write_value(v);
    } catch (const std::exception& e) {
        throw support::ValueError(std::string("metadata cannot be stored: ") + e.what());
    }
}

std::string json_path(const std::string& key) {
    // A quote or backslash would end or escape the quoted member name, so such keys are refused
    // rather than written into the path.
    if (key.find('"') != std::string::npos || key.find('\\') != std::string::npos)
        throw support::ValueError("metadata key cannot be used in a filter: " + key);
    // Example: key a.b gives $."a.b", so a dot names one member, not a nested path.
    return "$.\"" + key + "\"";
}

std::string metadata_field_sql(const std::string& path) {
    return "json_extract(CASE WHEN json_valid(metadata) THEN metadata END, " + path + ")";
}

std::string metadata_key_sql(const std::string& key) {
    std::string literal = "'";
    // The path goes into the SQL as a string literal, each single quote doubled: key it's gives
    // '$."it''s"'.
    for (char ch : json_path(key)) {
        literal += ch;
        if (ch == '\'') literal += ch;
    }
    literal += '\'';
    return metadata_field_sql(literal);
}

void bind_value(sqlite3* db, sqlite3_stmt* s, int index, const Value& v, std::string_view what) {
    int rc = SQLITE_OK;
    // Booleans bind as 0 or 1, unsigned values as doubles, strings as text, and maps and lists as
    // their JSON text.
    if (v.is_null()) rc = sqlite3_bind_null(s, index);
    else if (v.is_boolean()) rc = sqlite3_bind_int(s, index, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer()) rc = sqlite3_bind_int64(s, index, v.get<int64_t>());
    else if (v.is_number_unsigned()) rc = sqlite3_bind_double(s, index, static_cast<double>(v.get<uint64_t>()));
    else if (v.is_number_float()) rc = sqlite3_bind_double(s, index, v.get<double>());
    // Past 64 bits as SQLite's JSON functions read such an integer: the nearest double.
    else if (support::is_big_integer(v))
        rc = sqlite3_bind_double(s, index, std::strtod(std::string(support::big_integer_digits(v)).c_str(), nullptr));
    else if (v.is_string()) return bind_text(db, s, index, v.get_ref<const std::string&>(), what, SQLITE_TRANSIENT);
    else return bind_text(db, s, index, json_text(v), what, SQLITE_TRANSIENT);
    // Only the non-text branches reach this check; the text branches return early because
    // bind_text checks its own result.
    check_bound(db, rc, what);
}

void bind_values(sqlite3* db, sqlite3_stmt* s, int first, const std::vector<Value>& params) {
    // Parameter numbers start at first: with first 3 and two values, they bind to ?3 and ?4.
    for (size_t i = 0; i < params.size(); ++i) bind_value(db, s, first + static_cast<int>(i), params[i]);
}

void bind_identity(sqlite3* db, sqlite3_stmt* s, int first, const Value& metadata, std::string_view what) {
    // These bind to three consecutive parameters in this order, so the statement must list its
    // columns the same way.
    static const char* keys[] = {"file_id", "chunk_id", "order"};
    for (int i = 0; i < 3; ++i) {
        auto it = metadata.find(keys[i]);
        if (it == metadata.end() || it->is_structured()) check_bound(db, sqlite3_bind_null(s, first + i), what);
        else bind_value(db, s, first + i, *it, what);
    }
}

std::string where(const Filter& filter, std::vector<Value>& params) {
    if (filter.kind == Filter::Kind::And) {
        std::string out = "(";
        for (size_t i = 0; i < filter.operands.size(); ++i) {
            if (i) out += " AND ";
            out += where(filter.operands[i], params);
        }
        // An And with no operands leaves only "(", which becomes "1", true for every row.
        return out.size() == 1 ? "1" : out + ")";
    }
    std::string column;
    if (filter.field == "metadata.file_id") column = "file_id";
    else if (filter.field == "metadata.chunk_id") column = "chunk_id";
    else if (filter.field == "metadata.order") column = "ord";
    else if (filter.field == CHUNK_KEYS::ID) column = "id";
    else if (filter.field == CHUNK_KEYS::CONTENT) column = "content";
    else {
        std::string key = metadata_key(filter.field);
        if (key.empty()) throw support::ValueError("unsupported filter field: " + filter.field);
        // The path is pushed before the filter's value, matching the order of the two placeholders
        // in the returned SQL.
        params.push_back(json_path(key));
        column = metadata_field_sql("?");
        // Metadata that is not JSON has no key; it is not taken for metadata without this one.
        if (filter.value.is_null()) return "(" + column + " IS NULL AND json_valid(metadata))";
    }
    // A null value is matched with IS NULL because = NULL matches no row, and nothing is pushed
    // for it.
    if (filter.value.is_null()) return column + " IS NULL";
    params.push_back(filter.value);
    return column + " = ?";
}

std::string where_clause(const std::optional<Filter>& filter, std::vector<Value>& params) {
    // Parameters are appended to params, so it may already hold earlier ones; no filter leaves it
    // unchanged.
    return filter ? " WHERE " + where(*filter, params) : std::string();
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
