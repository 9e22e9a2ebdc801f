// The text file loader: one element per line of a UTF-8 file, and the text-file test.
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"

#include <algorithm>
#include <limits>

#include <exception>
#include <optional>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/codec_utf8_check.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/interrupt.hpp"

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
    if (auto why = text_test_failure(source, _TEXT_SAMPLE_SIZE)) {
        logger->info("File " + source + " is not readable as text: " + *why);
        return false;
    }
    return true;
}

Value TXTLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    Value out;
    emit_lines(source, kwargs, std::numeric_limits<size_t>::max(), [&](Value&& batch) { out = std::move(batch); });
    return out.is_null() ? Value::array() : out;
}

void TXTLoader::load_in_batches(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs,
                                const BatchSink& sink) {
    emit_lines(source, kwargs, kLinesPerBatch, sink);
}

void TXTLoader::emit_lines(const std::string& source, const Kwargs& kwargs, size_t per_batch, const BatchSink& sink) {
    if (!is_text_file(source)) {
        logger->error("File " + source + " is not a text file.");
        // The error the test met goes along as the cause, so that the caller sees what is
        // wrong (missing, a folder, no permission, not UTF-8).
        std::exception_ptr cause;
        text_test_failure(source, _TEXT_SAMPLE_SIZE, &cause);
        throw qavo::support::ValueError("File is not a text file.", cause);
    }
    auto metadata = std::make_shared<model::ElementMetadata>(
        create_base_element_metadata(office::reported_source(source, kwargs), model::TXT));
    std::string data = qavo::support::fs::read_file(source);
    if (auto fail = qavo::support::find_utf8_failure(data)) qavo::support::raise_decode_error(*fail, std::move(data), source);

    size_t start = 0;
    const size_t n = data.size();
    // One element per line end (a "\r\n" counts once), and one for a last line without an end.
    size_t lines = 0;
    for (size_t i = 0; i < n; ++i)
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == n || data[i + 1] != '\n'))) ++lines;
    if (n > 0 && data[n - 1] != '\n' && data[n - 1] != '\r') ++lines;
    const size_t batch_size = std::min(lines, per_batch);
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(batch_size);
    std::string line;
    bool handed = false;
    while (start < n) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            line.assign(data, start, n - start);
            start = n;
        } else {
            line.assign(data, start, end - start);
            line.push_back('\n');
            start = end + ((data[end] == '\r' && end + 1 < n && data[end + 1] == '\n') ? 2 : 1);
        }
        out.push_back(model::Element(std::move(line), model::UNCATEGORIZED_TEXT, metadata).to_dict());
        line.clear();
        if ((out.size() & 0xFFFF) == 0) qavo::support::check_interrupt();
        if (out.size() == per_batch && start < n) {
            sink(std::move(out));
            handed = true;
            out = Value::array();
            out.get_ref<Value::array_t&>().reserve(batch_size);
        }
    }
    if (!handed || !out.empty()) sink(std::move(out));
}

}  // namespace qavo_vodoziv::loader::txt
