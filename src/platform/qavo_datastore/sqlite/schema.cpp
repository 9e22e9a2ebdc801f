// The schema of a store in one place: the names of an index's tables and the statements that
// create its tables, indexes and triggers, those of the first version as it wrote them and those
// added since.
#include "platform/qavo_datastore/sqlite/schema.hpp"

#include <bit>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// The condition on a kept record `s` of the table of replaced records that the written row
/// replaced it (see `replaced_rids`).
std::string replaced_condition(const std::string& index_name, bool update) {
    std::string out;
    if (update) out.append(kIdentityChanged).append(" AND ");
    out += "(s.rid = new.rid OR NOT EXISTS (SELECT 1 FROM ";
    out += sql_name(index_name);
    out += " WHERE rid = s.rid))";
    return out;
}

/// Copies the records the row may replace into the emptied table, with the text the index read
/// of each; `also` narrows the rows. A text the row holds too is not copied (a file written again
/// mostly writes its records with the texts they have). (A DELETE without WHERE would clear the
/// table's page on every row, empty or not; an OR of the two keys would gather the rows of both
/// through a temporary set.)
std::string keep_replaced(const std::string& index_name, const std::string& also, bool split) {
    const std::string kept = sql_name(replaced_table(index_name));
    const std::string text = indexed_text("", split);
    const std::string copy = "INSERT INTO " + kept + " (rid, content) SELECT rid, CASE WHEN " + text + " IS " +
                             indexed_text("new", split) + " THEN NULL ELSE " + text + " END FROM " + sql_name(index_name);
    return " BEGIN DELETE FROM " + kept + " WHERE rid IS NOT NULL; " + copy + " WHERE rid = new.rid" + also + "; " + copy +
           " WHERE id = new.id AND rid IS NOT new.rid" + also + "; END";
}

/// The SQL expression of the 8 bytes a slot's rowid is written as (the machine's order), for the
/// integer expression `rid`: each byte taken out of a blob of all 256.
std::string rowid_bytes(const std::string& rid) {
    static const std::string all = [] {
        std::string hex = "X'";
        for (int b = 0; b < 256; ++b) {
            static const char* digits = "0123456789ABCDEF";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex + "'";
    }();
    std::string out;
    for (int k = 0; k < 8; ++k) {
        const int shift = 8 * (std::endian::native == std::endian::little ? k : 7 - k);
        out += (k ? " || substr(" : "substr(") + all + ", ((" + rid + " >> " + std::to_string(shift) + ") & 255) + 1, 1)";
    }
    return out;
}

}  // namespace

std::vector<std::string> schema_statements(const std::string& index_name) {
    const std::string t = "\"" + index_name + "\"";
    const std::string f = "\"" + index_name + "_fts\"";
    return {
        "CREATE TABLE IF NOT EXISTS " + t +
            " (rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, content TEXT NOT NULL, metadata TEXT NOT NULL,"
            " vector BLOB, file_id, chunk_id, ord)",
        "CREATE INDEX IF NOT EXISTS \"" + index_name + "_file_id\" ON " + t + " (file_id, ord)",
        "CREATE INDEX IF NOT EXISTS \"" + index_name + "_chunk_id\" ON " + t + " (chunk_id)",
        "CREATE INDEX IF NOT EXISTS \"" + index_name + "_order\" ON " + t + " (ord)",
        "CREATE VIRTUAL TABLE IF NOT EXISTS " + f + " USING fts5(content, content=" + t +
            ", content_rowid='rid', tokenize='unicode61 remove_diacritics 2')",
        "CREATE TRIGGER IF NOT EXISTS \"" + index_name + "_ai\" AFTER INSERT ON " + t + " BEGIN INSERT INTO " + f +
            "(rowid, content) VALUES (new.rid, new.content); END",
        "CREATE TRIGGER IF NOT EXISTS \"" + index_name + "_ad\" AFTER DELETE ON " + t + " BEGIN INSERT INTO " + f + "(" +
            f + ", rowid, content) VALUES ('delete', old.rid, old.content); END",
        "CREATE TRIGGER IF NOT EXISTS \"" + index_name + "_au\" AFTER UPDATE OF content ON " + t + " BEGIN INSERT INTO " +
            f + "(" + f + ", rowid, content) VALUES ('delete', old.rid, old.content); " + "INSERT INTO " + f +
            "(rowid, content) VALUES (new.rid, new.content); END",
    };
}

std::vector<std::string> later_statements(const std::string& index_name, bool split) {
    std::vector<std::string> out = replaced_statements(index_name, split);
    for (auto& s : article_statements(index_name)) out.push_back(std::move(s));
    for (auto& s : vector_statements(index_name)) out.push_back(std::move(s));
    for (auto& s : source_stamp_statements(index_name)) out.push_back(std::move(s));
    out.push_back(stale_statement(index_name));
    return out;
}

// The records a write replaces, and the full-text index.

std::string own_writes_table(const std::string& index_name) { return index_name + "_fts_own_writes"; }

std::string replaced_table(const std::string& index_name) { return index_name + "_fts_replaced"; }

std::string replaced_rids(const std::string& index_name, bool update) {
    return "(SELECT s.rid FROM " + sql_name(replaced_table(index_name)) + " AS s WHERE " + replaced_condition(index_name, update) +
           ")";
}

// The texts the full-text index reads.

std::string split_text_view(const std::string& index_name) { return index_name + "_fts_text"; }

std::string indexed_text(const std::string& row, bool split) {
    const std::string prefix = row.empty() ? "" : row + ".";
    return split ? "coalesce(" + prefix + kSplitColumn + ", " + prefix + "content)" : prefix + "content";
}

std::vector<std::string> tokenizer(WordMarks marks) {
    std::vector<std::string> out = {"unicode61", "remove_diacritics", "2"};
    if (marks == WordMarks::Kept) {
        out.emplace_back("tokenchars");
        out.push_back(word_marks());
    }
    return out;
}

std::vector<std::string> split_statements(const std::string& index_name, WordMarks marks) {
    const std::string t = sql_name(index_name);
    // FTS5 reads the tokenizer's words apart at spaces, a word holding other bytes quoted; the
    // whole is then quoted as SQL.
    std::string tokenize;
    for (const std::string& word : tokenizer(marks)) {
        if (!tokenize.empty()) tokenize += ' ';
        tokenize += word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos ? word : "''" + word + "''";
    }
    return {
        "ALTER TABLE " + t + " ADD COLUMN " + kSplitColumn + " TEXT",
        "CREATE VIEW IF NOT EXISTS " + sql_name(split_text_view(index_name)) + " AS SELECT rid, " + indexed_text("", true) +
            " AS content FROM " + t,
        "CREATE VIRTUAL TABLE IF NOT EXISTS " + sql_name(index_name + "_fts") + " USING fts5(content, content=" +
            sql_name(split_text_view(index_name)) + ", content_rowid='rid', tokenize='" + tokenize + "')",
    };
}

std::vector<std::string> replaced_statements(const std::string& index_name, bool split) {
    const std::string t = sql_name(index_name);
    return {
        "CREATE TABLE IF NOT EXISTS " + sql_name(replaced_table(index_name)) + " (rid INTEGER PRIMARY KEY, content)",
        "CREATE TABLE IF NOT EXISTS " + sql_name(own_writes_table(index_name)) + " (one INTEGER PRIMARY KEY)",
        kCreateTrigger + sql_name(replaced_table(index_name) + "_bi") + " BEFORE INSERT ON " + t + " WHEN NOT EXISTS (SELECT 1 FROM " +
            sql_name(own_writes_table(index_name)) + ")" + keep_replaced(index_name, "", split),
        kCreateTrigger + sql_name(replaced_table(index_name) + "_bu") + " BEFORE UPDATE OF " + kIdentityColumns + " ON " + t + " WHEN " +
            kIdentityChanged + keep_replaced(index_name, " AND rid <> old.rid", split),
    };
}

std::vector<std::string> fulltext_triggers(const std::string& index_name, bool split) {
    const std::string t = sql_name(index_name);
    const std::string f = sql_name(index_name + "_fts");
    const std::string kept = sql_name(replaced_table(index_name));
    const std::string new_text = indexed_text("new", split), old_text = indexed_text("old", split);
    auto take_out_replaced = [&](bool update) {
        return "INSERT INTO " + f + "(" + f + ", rowid, content) SELECT 'delete', s.rid, coalesce(s.content, " + new_text + ") FROM " +
               kept + " AS s WHERE " + replaced_condition(index_name, update) + "; ";
    };
    const std::string moved = new_text + " IS NOT " + old_text + " OR new.rid IS NOT old.rid";
    const std::string columns = split ? std::string("content, ") + kSplitColumn + ", " : "content, ";
    std::vector<std::string> out = {
        kCreateTrigger + sql_name(index_name + "_ai") + " AFTER INSERT ON " + t + " BEGIN " + take_out_replaced(false) +
            "INSERT INTO " + f + "(rowid, content) VALUES (new.rid, " + new_text + "); END",
        kCreateTrigger + sql_name(index_name + "_ad") + " AFTER DELETE ON " + t + " BEGIN INSERT INTO " + f + "(" + f +
            ", rowid, content) VALUES ('delete', old.rid, " + old_text + "); DELETE FROM " + kept + " WHERE rid = old.rid; END",
        kCreateTrigger + sql_name(index_name + "_au") + " AFTER UPDATE OF " + columns + kIdentityColumns + " ON " + t + " WHEN " + moved +
            " OR new.id IS NOT old.id BEGIN " + take_out_replaced(true) + "INSERT INTO " + f + "(" + f + ", rowid, content) SELECT 'delete', old.rid, " +
            old_text + " WHERE " + moved + "; INSERT INTO " + f + "(rowid, content) SELECT new.rid, " + new_text + " WHERE " + moved + "; END",
    };
    if (split) {
        // A record whose text another program wrote, leaving its split text as it was, is read by
        // its text from then on (the store's own writes write both). Whichever of this and the
        // trigger above runs first, the index follows: the update here is a write of the column,
        // which the trigger above takes up.
        const std::string column = kSplitColumn;
        out.push_back(kCreateTrigger + sql_name(split_text_view(index_name) + "_au") + " AFTER UPDATE OF content ON " + t +
                      " WHEN new." + column + " IS NOT NULL AND new." + column + " IS old." + column +
                      " AND new.content IS NOT old.content AND NOT EXISTS (SELECT 1 FROM " + sql_name(own_writes_table(index_name)) +
                      ") BEGIN UPDATE " + t + " SET " + column + " = NULL WHERE rid = new.rid; END");
    }
    return out;
}

// The article references.

std::string article_table(const std::string& index_name) { return index_name + "_fts_articles"; }

std::string article_rows_of(const std::string& rid, const std::string& meta, const std::string& from) {
    auto field = [&](const char* key) { return "json_extract(" + meta + ", '$.\"" + std::string(key) + "\"')"; };
    return "SELECT " + rid + ", upper(CAST(j.value AS TEXT)), " + field("section_type") + " IS 'body', " +
           field("legislation_type") + ", " + field("regulation_number") + ", " + field("regulation_year") +
           " FROM " + from + "json_each(CASE WHEN instr(" + meta + ", 'article\"') > 0 AND json_valid(" + meta + ") THEN " + meta +
           " END) AS j WHERE j.key IN ('article', 'target_article') AND j.value IS NOT NULL";
}

std::string insert_article_rows(const std::string& index_name) {
    return "INSERT INTO " + sql_name(article_table(index_name)) +
           " (rid, article, body, legislation_type, regulation_number, regulation_year) ";
}

std::vector<std::string> article_statements(const std::string& index_name) {
    const std::string t = sql_name(index_name);
    const std::string a = sql_name(article_table(index_name));
    return {
        "CREATE TABLE IF NOT EXISTS " + a +
            " (rid INTEGER NOT NULL, article TEXT NOT NULL, body INTEGER NOT NULL, legislation_type, regulation_number,"
            " regulation_year)",
        // An article's rows are read from this index alone, never from the table: it holds every
        // column a look-up reads. A question naming the regulation too seeks the rows of its year
        // and type (in any case), not every regulation's, and reads the number beside them.
        kCreateIndex + sql_name(article_table(index_name) + "_article") + " ON " + a +
            " (article, regulation_year, legislation_type COLLATE NOCASE, regulation_number, body, rid)",
        kCreateIndex + sql_name(article_table(index_name) + "_rid") + " ON " + a + " (rid)",
        // A record's rows are written anew whole, so that the triggers need no order among
        // them; rows of records a write replaced go with them. (The conditions that hold for
        // most writes come first, so that a subquery's temporary table is made only where it
        // is read.)
        "CREATE TRIGGER IF NOT EXISTS " + sql_name(article_table(index_name) + "_ai") + " AFTER INSERT ON " + t +
            " WHEN instr(new.metadata, 'article\"') > 0 OR EXISTS (SELECT 1 FROM " + sql_name(replaced_table(index_name)) +
            ") BEGIN DELETE FROM " + a + " WHERE rid = new.rid; DELETE FROM " + a + " WHERE EXISTS (SELECT 1 FROM " +
            sql_name(replaced_table(index_name)) + ") AND rid IN " + replaced_rids(index_name, false) + "; " +
            insert_article_rows(index_name) + article_rows_of("new.rid", "new.metadata") + "; END",
        "CREATE TRIGGER IF NOT EXISTS " + sql_name(article_table(index_name) + "_au") + " AFTER UPDATE OF metadata, " +
            kIdentityColumns + " ON " + t +
            " WHEN new.metadata IS NOT old.metadata OR " + kIdentityChanged + " BEGIN DELETE FROM " + a +
            " WHERE rid = old.rid; DELETE FROM " + a + " WHERE " + kIdentityChanged + " AND (rid = new.rid OR rid IN " +
            replaced_rids(index_name, true) + "); " + insert_article_rows(index_name) + article_rows_of("new.rid", "new.metadata") + "; END",
        "CREATE TRIGGER IF NOT EXISTS " + sql_name(article_table(index_name) + "_ad") + " AFTER DELETE ON " + t +
            " BEGIN DELETE FROM " + a + " WHERE rid = old.rid; END",
    };
}

std::vector<std::string> retired_indexes(const std::string& index_name) { return {article_table(index_name) + "_regulation"}; }

// The packed vectors.

std::string vector_blocks_table(const std::string& index_name) { return index_name + "_fts_vector_blocks"; }

std::string vector_slots_table(const std::string& index_name) { return index_name + "_fts_vector_slots"; }

std::string vector_free_table(const std::string& index_name) { return index_name + "_fts_vector_free"; }

std::string vector_rows_table(const std::string& index_name) { return index_name + "_fts_vectors"; }

std::string vector_codes_table(const std::string& index_name) { return index_name + "_fts_vector_codes"; }

std::vector<std::string> vector_tables(const std::string& index_name) {
    return {
        "CREATE TABLE IF NOT EXISTS " + sql_name(vector_blocks_table(index_name)) +
            " (block INTEGER PRIMARY KEY, dim INTEGER NOT NULL, entries BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + sql_name(vector_slots_table(index_name)) +
            " (rid INTEGER PRIMARY KEY, dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + sql_name(vector_free_table(index_name)) +
            " (dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL, PRIMARY KEY (dim, block, slot)) WITHOUT ROWID",
        "CREATE TABLE IF NOT EXISTS " + sql_name(vector_codes_table(index_name)) + " (block INTEGER PRIMARY KEY, codes BLOB NOT NULL)",
    };
}

std::vector<std::string> vector_triggers(const std::string& index_name) {
    const std::string t = sql_name(index_name);
    const std::string slots = sql_name(vector_slots_table(index_name));
    const std::string free = sql_name(vector_free_table(index_name));
    const std::string blocks = sql_name(vector_blocks_table(index_name));
    // The slots of the records `which` (a condition on the slots table) are given up.
    auto give_up = [&](const std::string& which) {
        return "INSERT OR IGNORE INTO " + free + " (dim, block, slot) SELECT dim, block, slot FROM " + slots + " WHERE " + which +
               "; DELETE FROM " + slots + " WHERE " + which + "; ";
    };
    auto name = [&](const char* suffix) { return sql_name(vector_slots_table(index_name) + suffix); };
    const std::string offset = "(SELECT slot * (" + std::to_string(kVectorSlotHead) + " + " + std::to_string(sizeof(float)) +
                               " * dim) FROM " + slots + " WHERE rid = new.rid)";
    return {
        // A record written again (its `vector` column is set, to NULL, by every write) or deleted
        // gives its slot up; the write puts the new vector in after. A record that moved to
        // another rowid in the same update gives up the slot it took along.
        "CREATE TRIGGER IF NOT EXISTS " + name("_au") + " AFTER UPDATE OF vector ON " + t + " BEGIN " +
            give_up("rid = old.rid") + give_up("new.rid IS NOT old.rid AND rid = new.rid") + "END",
        "CREATE TRIGGER IF NOT EXISTS " + name("_ad") + " AFTER DELETE ON " + t + " BEGIN " + give_up("rid = old.rid") + "END",
        // The records a write replaced give their slots up.
        "CREATE TRIGGER IF NOT EXISTS " + name("_ai") + " AFTER INSERT ON " + t + " WHEN EXISTS (SELECT 1 FROM " +
            sql_name(replaced_table(index_name)) + ") BEGIN " + give_up("rid IN " + replaced_rids(index_name, false)) + "END",
        // A record that moves to another rowid takes its slot along, the rowid in the slot
        // written anew.
        "CREATE TRIGGER IF NOT EXISTS " + name("_am") + " AFTER UPDATE OF " + kIdentityColumns + " ON " + t + " WHEN " +
            kIdentityChanged + " BEGIN " +
            give_up("rid IN " + replaced_rids(index_name, true)) + "UPDATE " + slots + " SET rid = new.rid WHERE rid = old.rid AND new.rid IS NOT old.rid; " +
            "UPDATE " + blocks + " SET entries = CAST(substr(entries, 1, " + offset + ") || " + rowid_bytes("new.rid") +
            " || substr(entries, " + offset + " + 9) AS BLOB) WHERE new.rid IS NOT old.rid AND block = (SELECT block FROM " +
            slots + " WHERE rid = new.rid); END",
    };
}

std::vector<std::string> vector_statements(const std::string& index_name) {
    std::vector<std::string> out = vector_tables(index_name);
    for (auto& s : vector_triggers(index_name)) out.push_back(std::move(s));
    return out;
}

// The full-text index's upkeep.

std::string stale_table(const std::string& index_name) { return index_name + "_fts_stale"; }

std::string stale_statement(const std::string& index_name) {
    return "CREATE TABLE IF NOT EXISTS " + sql_name(stale_table(index_name)) +
           " (one INTEGER PRIMARY KEY CHECK (one = 1), records INTEGER NOT NULL)";
}

// The stamps of the sources.

std::string source_stamps_table(const std::string& index_name) { return index_name + "_fts_sources"; }

std::vector<std::string> source_stamp_statements(const std::string& index_name) {
    const std::string t = sql_name(index_name);
    const std::string stamps = sql_name(source_stamps_table(index_name));
    auto name = [&](const char* suffix) { return sql_name(source_stamps_table(index_name) + suffix); };
    auto drop = [&](const std::string& which) { return "DELETE FROM " + stamps + " WHERE file_id " + which + "; "; };
    // The records a REPLACE is about to take out (which fires no delete trigger) are those
    // holding the new row's rowid or id (looked up one key at a time); the store's own upsert,
    // which replaces nothing, is marked and passed by.
    auto replaced = [&](const std::string& also) {
        return drop("IN (SELECT file_id FROM " + t + " WHERE rid = new.rid" + also + ")") +
               drop("IN (SELECT file_id FROM " + t + " WHERE id = new.id" + also + ")");
    };
    return {
        "CREATE TABLE IF NOT EXISTS " + stamps + " (file_id TEXT PRIMARY KEY, stamp TEXT NOT NULL) WITHOUT ROWID",
        kCreateTrigger + name("_bi") + " BEFORE INSERT ON " + t + " WHEN NOT EXISTS (SELECT 1 FROM " +
            sql_name(own_writes_table(index_name)) + ") BEGIN " + replaced("") + "END",
        kCreateTrigger + name("_bu") + " BEFORE UPDATE OF " + kIdentityColumns + " ON " + t + " WHEN " + kIdentityChanged +
            " BEGIN " + replaced(" AND rid <> old.rid") + "END",
        kCreateTrigger + name("_ai") + " AFTER INSERT ON " + t + " BEGIN " + drop("= new.file_id") + "END",
        kCreateTrigger + name("_au") + " AFTER UPDATE ON " + t + " BEGIN " + drop("IN (old.file_id, new.file_id)") + "END",
        kCreateTrigger + name("_ad") + " AFTER DELETE ON " + t + " BEGIN " + drop("= old.file_id") + "END",
    };
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
