// Text splitters: the splitter contract the chunkers use and the recursive character splitter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::chunker::structured_element {

/// One piece of a split text and the byte offset at which it starts in that text.
struct TextPiece {
    std::string text;
    size_t offset = 0;
};

/// What the chunkers need of a splitter: `split_text`, and its settings when it has them.
/// Lengths are in code points.
class TextSplitter {
public:
    virtual ~TextSplitter() = default;
    /// The pieces of `text`, in text order.
    virtual std::vector<std::string> split_text(const std::string& text) const = 0;
    /// The pieces with their offsets, when the splitter knows where each piece starts.
    virtual std::optional<std::vector<TextPiece>> split_text_with_offsets(const std::string& text) const {
        (void)text;
        return std::nullopt;
    }
    /// `_chunk_size`, `_chunk_overlap` and `_separators`; empty when the splitter has none.
    virtual std::optional<long long> chunk_size() const { return std::nullopt; }
    virtual std::optional<long long> chunk_overlap() const { return std::nullopt; }
    virtual std::optional<std::vector<std::string>> separators() const { return std::nullopt; }
};

using TextSplitterPtr = std::shared_ptr<const TextSplitter>;

/// Splits text at the first separator of the list that occurs in it, keeping each separator
/// at the start of the split that follows it, and splits again with the later separators
/// every split that is still too long; neighbouring splits are merged into pieces of at most
/// `chunk_size` code points with up to `chunk_overlap` code points repeated between pieces.
/// Pieces are stripped of surrounding whitespace; blank pieces are dropped.
class RecursiveCharacterTextSplitter : public TextSplitter {
public:
    /// An empty separator list stands for the default list "\n\n", "\n", " ", "".
    /// ValueError when `chunk_size` <= 0, `chunk_overlap` < 0 or `chunk_overlap` > `chunk_size`.
    static constexpr long long kDefaultChunkSize = 4000;
    static constexpr long long kDefaultChunkOverlap = 200;
    RecursiveCharacterTextSplitter(std::vector<std::string> separators = {}, long long chunk_size = kDefaultChunkSize,
                                   long long chunk_overlap = kDefaultChunkOverlap);

    std::vector<std::string> split_text(const std::string& text) const override;
    std::optional<std::vector<TextPiece>> split_text_with_offsets(const std::string& text) const override;
    std::optional<long long> chunk_size() const override { return chunk_size_; }
    std::optional<long long> chunk_overlap() const override { return chunk_overlap_; }
    std::optional<std::vector<std::string>> separators() const override { return separators_; }

    /// The pieces as (byte offset, byte length) spans of `text`.
    std::vector<std::pair<size_t, size_t>> split_spans(std::string_view text) const;

    /// Stand-ins, in a text of one byte per code point, for the code points beyond ASCII:
    /// whitespace (as Python's str.isspace says) and any other.
    static constexpr unsigned char kSpaceByte = 0xFF;
    static constexpr unsigned char kOtherByte = 0xFE;
    /// True when every separator is ASCII: then a text may be split in its one-byte form.
    bool ascii_separators() const;
    /// The pieces of a text written one byte per code point (ASCII as itself, other code
    /// points as kSpaceByte or kOtherByte), as (offset, length) spans in code points: the
    /// same cuts as `split_spans` makes in the text's UTF-8. Only with `ascii_separators`,
    /// unless the text is ASCII.
    std::vector<std::pair<size_t, size_t>> split_one_byte_spans(std::string_view one_byte_text) const;

    /// The separator a whole text is split at first: the first of the list that it holds (an
    /// empty separator counts as held). `found` is false when it holds none of them and the
    /// list has no empty one: the text is then one split, at the last separator.
    struct FirstSeparator {
        size_t index = 0;
        bool found = false;
    };
    /// Finds `FirstSeparator` of a text that comes in parts (`add` each in order), holding no
    /// more of it than the longest separator.
    class SeparatorSurvey {
    public:
        explicit SeparatorSurvey(const RecursiveCharacterTextSplitter& splitter);
        void add(std::string_view part);
        FirstSeparator result() const;

    private:
        const std::vector<std::string>& separators_;
        size_t best_;      // index of the first separator known to occur (size when none yet)
        std::string tail_;  // the last bytes seen, for a separator that straddles two parts
    };

    /// Receives one piece of a split: its byte offset in the whole text and its text.
    using PieceSink = std::function<void(size_t offset, std::string_view piece)>;
    /// Splits a text that comes in parts exactly as `split_spans` splits it whole, handing each
    /// piece on as soon as no later text can change it. It needs the whole text's
    /// `FirstSeparator` (from a `SeparatorSurvey` over the same parts) and holds only the text
    /// that pieces still to come may take: the splits being merged, or one split too long
    /// for a piece.
    class Stream {
    public:
        Stream(const RecursiveCharacterTextSplitter& splitter, FirstSeparator first, PieceSink sink);
        void append(std::string_view part);
        /// The end of the text: the last pieces are handed on.
        void finish();

    private:
        /// Text that grows at its end and is cut at its front, in one block grown by `realloc`
        /// (which moves a large block's pages rather than copying them, where the system can):
        /// a split too long for a piece is held once while it grows.
        class Text {
        public:
            Text() = default;
            ~Text();
            Text(const Text&) = delete;
            Text& operator=(const Text&) = delete;
            void append(std::string_view part);
            void erase_front(size_t n);
            void clear() { size_ = 0; }
            size_t size() const { return size_; }
            operator std::string_view() const { return {data_, size_}; }

        private:
            char* data_ = nullptr;
            size_t size_ = 0, capacity_ = 0;
        };
        struct Split {
            size_t offset;  // absolute
            size_t length;
            size_t cp_length;
        };
        void close_split(size_t end);
        void close_run();
        void emit(size_t begin, size_t end, bool strip);
        void trim();
        std::string_view view(size_t begin, size_t end) const { return std::string_view(buf_).substr(begin - base_, end - begin); }

        const RecursiveCharacterTextSplitter& splitter_;
        FirstSeparator first_;
        PieceSink sink_;
        Text buf_;                 // the text from `base_` on
        size_t base_ = 0;
        size_t split_start_ = 0;   // where the open split starts
        size_t search_from_ = 0;   // where the next separator may start
        std::vector<Split> run_;   // the merge window of the current run of short splits
        size_t run_first_ = 0;     // its first split still in the window
        size_t total_ = 0;         // code points of the window's splits
    };

private:
    /// How the text being split is written: UTF-8, UTF-8 known to be ASCII, or one byte per
    /// code point.
    enum class Units { utf8, ascii, one_byte };
    struct Span {
        size_t offset;
        size_t length;     // bytes
        size_t cp_length;  // code points
    };
    /// Splits `whole[begin, begin + length)`; spans are offsets into `whole`.
    void split_recursive(std::string_view whole, size_t begin, size_t length, size_t first_separator, Units units,
                         std::vector<std::pair<size_t, size_t>>& out) const;

    std::vector<std::string> separators_;
    long long chunk_size_;
    long long chunk_overlap_;
};

}  // namespace qavo_vodoziv::chunker::structured_element
