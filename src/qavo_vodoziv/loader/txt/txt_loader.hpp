// The text file loader: one element per line of a UTF-8 file, and the text-file test.
#pragma once

#include <functional>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::txt {

class TXTLoader : public BaseLoader {
public:
    /// Characters (not bytes) the text-file test decodes.
    static constexpr size_t TEXT_SAMPLE_SIZE = 8192;

    TXTLoader();

    /// One "uncategorized" element per line, line ends kept as "\n". ValueError
    /// "File is not a text file." when `is_text_file` says no; UnicodeDecodeError when a
    /// byte past the sample does not decode.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    /// The lines in parts of at most `kLinesPerBatch` elements, each handed over once made.
    void load_in_batches(const std::string& source, Value loaded_elements, const Kwargs& kwargs,
                         const BatchSink& sink) override;
    static constexpr size_t kLinesPerBatch = 16384;

    /// True when the file's first 8192 characters decode as UTF-8. Never raises for
    /// missing, unreadable, undecodable or non-regular files (FIFOs and devices are never opened).
    bool is_text_file(const std::string& source) const;

    /// Receives one part of the lines as element records, in order.
    using RecordSink = std::function<void(model::ElementList&& records)>;
    /// The elements `load` answers, as records sharing one metadata record, handed to `sink` in
    /// parts of at most `per_batch` as the file is read (a block at a time, never whole).
    /// The same errors as `load`; a part handed on before a later decoding error stands.
    void load_records(const std::string& source, const Kwargs& kwargs, size_t per_batch, const RecordSink& sink);

    /// Receives a line too long to hold, a part at a time in order (cut between characters):
    /// the metadata record its element would share, the part, and whether it is the last (which
    /// holds the line's "\n" when it has one).
    using LongLineSink =
        std::function<void(const model::ElementMetadataPtr& metadata, std::string_view part, bool last)>;
    /// As `load_records`, but a line of more than `long_line_bytes` is handed to `long_line` in
    /// parts instead of being held as an element (the records before it are handed on first).
    void load_records(const std::string& source, const Kwargs& kwargs, size_t per_batch, const RecordSink& sink,
                      size_t long_line_bytes, const LongLineSink& long_line);
    /// Bytes `load_records` reads at a time; a line, a "\r" whose "\n" may come next and a
    /// character cut by a block's end wait for the next block.
    static constexpr size_t kReadBlockBytes = size_t{4} << 20;

    std::string class_name() const override { return "TXTLoader"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::loader::txt
