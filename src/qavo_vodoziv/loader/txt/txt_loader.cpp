// The text file loader: one element per line of a UTF-8 file, and the text-file test.
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"

#include <algorithm>
#include <limits>

#include <exception>
#include <optional>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/codec/codec_utf8_check.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::txt {

using qavo::platform::qavo_core::LoggerManager;

namespace {

/// Why the text test fails, as the text of the error (nullopt when the file reads as text).
std::optional<std::string> text_test_failure(const std::string& source, size_t sample_chars,
                                             std::exception_ptr* error = nullptr) {
    try {
        qavo::support::fs::InputFile in(source);
        std::string buf = in.read(sample_chars * 4);
        const bool at_end = buf.size() < sample_chars * 4 || in.read(1).empty();
        if (auto fail = qavo::support::find_utf8_failure(buf, sample_chars, at_end)) {
            if (error != nullptr) {
                try {
                    qavo::support::raise_decode_error(*fail, std::move(buf));
                } catch (...) {
                    *error = std::current_exception();
                }
            }
            return fail->text;
        }
        return std::nullopt;
    } catch (const qavo::support::OSError& e) {
        // Missing, unreadable, a folder, or no regular file (a FIFO or a device could block
        // or never end).
        if (error != nullptr) *error = std::current_exception();
        return e.message();
    }
}

}  // namespace

TXTLoader::TXTLoader() : logger(LoggerManager().get_logger("TXTLoader")) {}

bool TXTLoader::is_text_file(const std::string& source) const {
    if (auto why = text_test_failure(source, TEXT_SAMPLE_SIZE)) {
        logger->info("File " + source + " is not readable as text: " + *why);
        return false;
    }
    return true;
}

Value TXTLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    model::ElementList all;
    load_records(source, kwargs, std::numeric_limits<size_t>::max(), [&](model::ElementList&& records) {
        if (all.empty()) all = std::move(records);
        else std::move(records.begin(), records.end(), std::back_inserter(all));
    });
    return model::Element::to_list_dict(std::move(all));
}

void TXTLoader::load_in_batches(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs,
                                const BatchSink& sink) {
    bool handed = false;
    load_records(source, kwargs, kLinesPerBatch, [&](model::ElementList&& records) {
        handed = true;
        sink(model::Element::to_list_dict(std::move(records)));
    });
    if (!handed) sink(Value::array());
}

void TXTLoader::load_records(const std::string& source, const Kwargs& kwargs, size_t per_batch,
                             const RecordSink& sink) {
    load_records(source, kwargs, per_batch, sink, std::numeric_limits<size_t>::max(), nullptr);
}

void TXTLoader::load_records(const std::string& source, const Kwargs& kwargs, size_t per_batch,
                             const RecordSink& sink, size_t long_line_bytes, const LongLineSink& long_line) {
    if (!is_text_file(source)) {
        logger->error("File " + source + " is not a text file.");
        // The error the test met goes along as the cause, so that the caller sees what is
        // wrong (missing, a folder, no permission, not UTF-8).
        std::exception_ptr cause;
        text_test_failure(source, TEXT_SAMPLE_SIZE, &cause);
        throw qavo::support::ValueError("File is not a text file.", cause);
    }
    auto metadata = std::make_shared<model::ElementMetadata>(
        create_base_element_metadata(office::reported_source(source, kwargs), model::TXT));

    qavo::support::fs::InputFile in(source);
    std::string block, line, cut;
    model::ElementList out;
    out.reserve(std::min<size_t>(per_batch, 4096));
    size_t made = 0;
    auto hand_on = [&] {
        sink(std::move(out));
        out = model::ElementList();
        out.reserve(std::min<size_t>(per_batch, 4096));
    };
    auto add = [&](std::string&& text) {
        out.emplace_back(std::move(text), model::UNCATEGORIZED_TEXT, metadata);
        if ((++made & 0xFFFF) == 0) qavo::support::check_interrupt();
        if (out.size() == per_batch) hand_on();
    };
    // A line grown past `long_line_bytes` goes on in parts: what was held of it first.
    bool long_open = false;
    auto add_long_part = [&](std::string_view part, bool last) {
        if (!long_open) {
            if (!out.empty()) hand_on();
            long_open = true;
            if (!line.empty()) long_line(metadata, line, false);
            std::string().swap(line);
        }
        if (!part.empty() || last) long_line(metadata, part, last);
        if (last) {
            long_open = false;
            if ((++made & 0xFFFF) == 0) qavo::support::check_interrupt();
        }
    };
    // One element per line end (a "\r\n" counts once), and one for a last line without an end.
    // The file is read a block at a time; a line, a "\r" that may have its "\n" next, and a
    // character cut by the block's end wait for the next block.
    bool pending_cr = false;
    while (true) {
        block = in.read(kReadBlockBytes);
        const bool at_end = block.size() < kReadBlockBytes;
        if (!cut.empty()) block.insert(0, cut);
        cut.clear();
        // A character cut by the block's end waits; a decoding error anywhere is raised as the
        // whole file's reading raises it, with the same position and text.
        size_t whole = block.size();
        if (!at_end) {
            whole -= qavo::support::text::cut_tail_length(block);
            cut.assign(block, whole, std::string::npos);
            block.resize(whole);
        }
        if (!qavo::support::text::is_valid_utf8(block)) {
            std::string data = qavo::support::fs::read_file(source);
            if (auto fail = qavo::support::find_utf8_failure(data))
                qavo::support::raise_decode_error(*fail, std::move(data), source);
            throw qavo::support::OSError("File " + source + " changed while it was read");
        }
        size_t start = 0;
        const size_t n = block.size();
        if (pending_cr && n > 0) {
            if (block[0] == '\n') start = 1;
            pending_cr = false;
        }
        while (start < n) {
            const size_t end = block.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                if (long_open || line.size() + (n - start) > long_line_bytes)
                    add_long_part(std::string_view(block).substr(start), false);
                else
                    line.append(block, start, n - start);
                break;
            }
            if (block[end] == '\r' && end + 1 == n) pending_cr = true;
            const size_t next = end + ((block[end] == '\r' && end + 1 < n && block[end + 1] == '\n') ? 2 : 1);
            if (long_open || line.size() + (end - start) > long_line_bytes) {
                add_long_part(std::string_view(block).substr(start, end - start), false);
                add_long_part("\n", true);
            } else {
                line.append(block, start, end - start);
                line.push_back('\n');
                add(std::move(line));
                line.clear();
            }
            start = next;
        }
        if (at_end) break;
    }
    if (long_open) add_long_part({}, true);
    else if (!line.empty()) add(std::move(line));
    if (!out.empty() || made == 0) sink(std::move(out));
}

}  // namespace qavo_vodoziv::loader::txt
