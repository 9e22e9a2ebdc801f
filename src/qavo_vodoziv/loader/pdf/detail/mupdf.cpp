// MuPDF access for the PDF loaders (see mupdf.hpp).
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

#include "qavo_vodoziv/loader/pdf/detail/glyph_advances.hpp"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/utils/png_writer.hpp"

#include "support/fs.hpp"
#include "support/memory.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// The message of the error MuPDF last caught on `ctx`; a null or empty message becomes a fixed
// placeholder, so a raised error never carries an empty reason.
std::string caught_text(fz_context* ctx) {
    const char* msg = fz_caught_message(ctx);
    return msg && *msg ? std::string(msg) : std::string("unknown MuPDF error");
}

// Installed as the error callback by install(), so MuPDF prints nothing itself; errors reach the
// loaders only through the caught message.
void ignore_error(void*, const char*) {}

}  // namespace

// Turns the error MuPDF has just caught on `ctx` into a C++ exception: std::bad_alloc for a memory
// failure, otherwise MuPdfError with the message and the load's source name from options_of. Both
// branches throw, so it never returns.
void throw_caught(fz_context* ctx) {
    // Memory that MuPDF, or FreeType beneath it, could not have is the reader's out-of-memory
    // failure (MemoryError naming the file and page), not a fault of the document.
    const std::string text = caught_text(ctx);
    // A generic error whose text ends in this suffix, for example "something: out of memory",
    // counts as a memory failure just like FZ_ERROR_MEMORY.
    constexpr std::string_view kFreeTypeOutOfMemory = ": out of memory";
    if (fz_caught(ctx) == FZ_ERROR_MEMORY || std::string_view(text).ends_with(kFreeTypeOutOfMemory))
        throw std::bad_alloc();
    throw MuPdfError("MuPDF error: " + text, options_of(ctx).source);
}

// --- Context -------------------------------------------------------------------------

/// What the contexts of one load share: the pixels their rasters hold and the warnings
/// already logged.
struct Context::Shared {
    // Pixels being made by the threads of the load.
    std::mutex pixel_mutex;
    // Signalled by release_pixels whenever pixels are given back, waking acquire_pixels callers
    // that wait for room under max_pixels.
    std::condition_variable pixel_freed;
    // Sum of the pixel counts held by the live PixelTickets of every context of the load; read and
    // written only under pixel_mutex.
    long long pixels_in_use = 0;
    // Warnings logged for the load: each text once, however many worker contexts meet it.
    std::mutex warning_mutex;
    // Distinct warning texts logged so far; once it holds kLoggedWarnings entries nothing more is
    // logged by any context that shares this object.
    std::set<std::string> logged_warnings;
};

namespace {

// One LoadOptions with default values, made on first use and shared; it stands in when a context
// gets no options or a fz_context has no Context as its user context.
const std::shared_ptr<const LoadOptions>& default_options() {
    static const auto options = std::make_shared<const LoadOptions>();
    return options;
}

// Warnings of one context logged at most; the rest are only collected.
constexpr int kLoggedWarnings = 50;

}  // namespace

// The store of decoded resources of a load's first context. Loads read each page once, so a
// decoded picture is rarely asked for again: a smaller store than MuPDF's default keeps fonts
// and colour spaces without holding every scan decoded. A worker's context, which reads a
// share of the pages, keeps a smaller one.
constexpr size_t kStoreBytes = 64u << 20;
// A worker's store is 16 MB, a quarter of the first context's 64 MB.
constexpr size_t kWorkerStoreBytes = 16u << 20;
// Room a new context needs for its own tables (about a quarter of a MB) and the first
// document handlers, with a margin.
constexpr size_t kContextRoom = 4u << 20;

// Each context is used by one thread at a time and shares no MuPDF object with another, so
// MuPDF needs no locks (every allocation and every keep or drop would take one).
Context::Context(std::shared_ptr<const LoadOptions> options)
    : Context(std::make_shared<Shared>(), options ? std::move(options) : default_options(), kStoreBytes) {}

// Creates the MuPDF context with a store of `store` bytes and registers this object as its user
// context, so callbacks, options_of and PixelTicket can find it. When handler registration fails,
// the new context is dropped before the exception leaves.
Context::Context(std::shared_ptr<Shared> shared, std::shared_ptr<const LoadOptions> options, size_t store)
    : shared_(std::move(shared)), options_(std::move(options)) {
    // MuPDF tells a context it could not create on standard error, before any callback of
    // ours can take the message: under an address-space limit, the room is seen to first.
    qavo::support::ensure_address_space(kContextRoom);
    ctx_ = fz_new_context(nullptr, nullptr, store);
    if (!ctx_) throw std::bad_alloc();  // MuPDF creates a context only without memory to do so
    // Installed before the handlers are registered, so a warning raised while registering already
    // reaches on_warning.
    install();
    fz_try(ctx_) { fz_register_document_handlers(ctx_); }
    fz_catch(ctx_) {
        // Read before the context is dropped, since the caught code and message live in the
        // context.
        const bool no_memory = fz_caught(ctx_) == FZ_ERROR_MEMORY;
        std::string msg = caught_text(ctx_);
        fz_drop_context(ctx_);
        ctx_ = nullptr;
        if (no_memory) throw std::bad_alloc();
        throw MuPdfError("MuPDF error: " + msg);
    }
}

// Another context for a further thread of the same load: it shares Shared (the pixel budget and
// the logged warnings) and the options with this one, but has its own MuPDF context with the
// smaller worker store.
std::unique_ptr<Context> Context::worker() const {
    return std::unique_ptr<Context>(new Context(shared_, options_, kWorkerStoreBytes));
}

// Made on first request and kept for the context's life; the destructor drops it before the MuPDF
// context it was built on.
GlyphAdvances& Context::glyph_advances() {
    if (!advances_) advances_ = std::make_unique<GlyphAdvances>(ctx_);
    return *advances_;
}

// Routes warnings to on_warning with this object as argument, silences the error callback, and
// stores `this` as the user context that options_of and PixelTicket read back.
void Context::install() {
    fz_set_warning_callback(ctx_, &Context::on_warning, this);
    fz_set_error_callback(ctx_, &ignore_error, nullptr);
    fz_set_user_context(ctx_, this);
}

// The glyph advances and the kept pictures hold objects of ctx_, so they go first; pending
// warnings are flushed to on_warning while the context still exists, and only then is it dropped.
Context::~Context() {
    if (ctx_) {
        advances_.reset();
        for (DrawnPicture& d : drawn_) fz_drop_image(ctx_, d.image);
        fz_flush_warnings(ctx_);
        fz_drop_context(ctx_);
    }
}

// Collects each warning text for take_warnings and, when a logger is named, logs each distinct
// text once per load, up to kLoggedWarnings in all. Example: the 50th distinct text is logged with
// the note that further warnings are not logged; the 51st is only collected.
void Context::on_warning(void* user, const char* message) {
    auto* self = static_cast<Context*>(user);
    try {
        const char* text = message ? message : "";
        // At most 1000 texts are collected per context; later ones are not kept but are still
        // offered for logging below.
        if (self->warnings_.size() < 1000) self->warnings_.emplace_back(text);
        const LoadOptions& o = *self->options_;
        if (o.logger.empty()) return;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(self->shared_->warning_mutex);
            auto& logged = self->shared_->logged_warnings;
            // Returns without logging when the shared set is full or any context of this load has
            // already logged the same text.
            if (logged.size() >= static_cast<size_t>(kLoggedWarnings) || !logged.insert(text).second) return;
            // The set's size after inserting tells whether this text is the last one that will be
            // logged.
            count = logged.size();
        }
        {
            qavo::platform::qavo_core::LoggerManager().get_logger(o.logger)->warningf(
                count == static_cast<size_t>(kLoggedWarnings) ? "MuPDF warning while reading '%s': %s (further warnings not logged)"
                                                 : "MuPDF warning while reading '%s': %s",
                {o.source, std::string(text)});
        }
    } catch (...) {
        // a lost warning is harmless; nothing may escape into MuPDF
    }
}

// Bytes of drawn pictures a context keeps for its document's later pages.
constexpr size_t kDrawnPictureBytes = 32u << 20;

// Linear search of the kept pictures for one drawn from the same image object with the same 2x2
// linear part of its matrix. The returned pointer should not be held across a later
// keep_drawn_picture, which can evict entries.
const std::string* Context::drawn_picture(const fz_image* image, const std::array<double, 4>& linear) const {
    for (const DrawnPicture& d : drawn_)
        if (d.image == image && d.linear == linear) return &d.base64;
    return nullptr;
}

// Keeps a picture's base64 text for reuse, evicting the oldest entries until the total fits in 32
// MB; a text over 8 MB, a quarter of that, is not kept at all. Example: with 30 MB kept and 4 MB
// arriving, old entries go until at most 28 MB remain.
void Context::keep_drawn_picture(fz_image* image, const std::array<double, 4>& linear, const std::string& base64) {
    if (base64.size() > kDrawnPictureBytes / 4) return;  // a picture this large is rarely repeated
    while (!drawn_.empty() && drawn_bytes_ + base64.size() > kDrawnPictureBytes) {
        drawn_bytes_ -= drawn_.front().base64.size();
        fz_drop_image(ctx_, drawn_.front().image);
        drawn_.pop_front();
    }
    // fz_keep_image takes a reference, so the image pointer used as the lookup key stays alive
    // while cached; eviction and the destructor drop it.
    drawn_.push_back({fz_keep_image(ctx_, image), linear, base64});
    drawn_bytes_ += base64.size();
}

// Flushes the warnings MuPDF still holds back so that they land in warnings_, then hands the list
// over and leaves it empty.
std::vector<std::string> Context::take_warnings() {
    fz_flush_warnings(ctx_);
    return std::exchange(warnings_, {});
}

// Options of one load: the source name used in messages, the logger name (empty turns logging
// off), and the limits read from the keyword arguments.
std::shared_ptr<const LoadOptions> load_options(const std::string& source, const std::string& logger,
                                                const qavo::support::Kwargs& kwargs) {
    auto o = std::make_shared<LoadOptions>();
    o->source = source;
    o->logger = logger;
    o->limits = PdfLimits::from_kwargs(kwargs);
    return o;
}

// Returns `options` when given; otherwise fresh defaults that carry only `source`, so that error
// messages still name the file.
std::shared_ptr<const LoadOptions> options_or(std::shared_ptr<const LoadOptions> options, const std::string& source) {
    if (options) return options;
    auto o = std::make_shared<LoadOptions>();
    o->source = source;
    return o;
}

// Blocks until the load has room for `pixels` more: it goes on when nothing is in use or the sum
// stays within max_pixels. Thanks to the first clause a single request larger than the limit runs
// alone instead of waiting forever. Example: limit 100 with 60 in use, a request of 50 waits until
// use drops to 40 or less.
void Context::acquire_pixels(long long pixels) {
    std::unique_lock<std::mutex> lock(shared_->pixel_mutex);
    const long long limit = options_->limits.max_pixels;
    shared_->pixel_freed.wait(lock, [&] {
        return shared_->pixels_in_use == 0 || shared_->pixels_in_use + pixels <= limit;
    });
    shared_->pixels_in_use += pixels;
}

void Context::release_pixels(long long pixels) noexcept {
    {
        std::lock_guard<std::mutex> lock(shared_->pixel_mutex);
        shared_->pixels_in_use -= pixels;
    }
    // notify_all, after the lock is released, wakes every waiter, since several smaller requests
    // may fit at once.
    shared_->pixel_freed.notify_all();
}

// Holds `pixels` of the load's budget for the ticket's lifetime; a negative count becomes 0, and a
// fz_context without a Context owner takes no part in the budget.
PixelTicket::PixelTicket(fz_context* ctx, long long pixels)
    : owner_(static_cast<Context*>(fz_user_context(ctx))), pixels_(std::max(0LL, pixels)) {
    if (owner_) owner_->acquire_pixels(pixels_);
}

PixelTicket::~PixelTicket() {
    if (owner_) owner_->release_pixels(pixels_);
}

// Options of the Context that owns `ctx`, or the shared defaults when the context was not made by
// Context.
const LoadOptions& options_of(fz_context* ctx) {
    const auto* owner = static_cast<const Context*>(fz_user_context(ctx));
    return owner ? owner->options() : *default_options();
}

// --- Documents -----------------------------------------------------------------------

namespace {

// Takes ownership of `raw` at once, so every throw below drops the document. An encrypted file is
// tried with the empty password and refused, unless `allow_locked`, when that fails; a failure
// during these checks is reported as a damaged file.
DocumentHandle finish_open(fz_context* ctx, fz_document* raw, const std::string& name, bool allow_locked = false) {
    DocumentHandle doc(ctx, raw);
    int needs = 0;
    try {
        needs = call(ctx, [&] { return fz_needs_password(ctx, doc.get()); });
        // `needs` stays true only when a password is required and the empty one does not unlock
        // the file.
        if (needs) needs = !call(ctx, [&] { return fz_authenticate_password(ctx, doc.get(), ""); });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + name + "': the file is damaged (" + e.reason() + ")");
    }
    if (needs && !allow_locked)
        throw PdfOpenError("Cannot open '" + name +
                           "': the PDF is encrypted and needs a password");
    try {
        // An error while counting pages is reported as damage here, when the file is opened,
        // instead of later while pages are read.
        call(ctx, [&] { return fz_count_pages(ctx, doc.get()); });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + name + "': the file is damaged (" + e.reason() + ")");
    }
    return doc;
}

// The open file whole, in a buffer sized up front (one byte more, so the end is met
// without growing); nullptr when it cannot be had, and the caller reads through MuPDF.
fz_buffer* read_file_at_once(fz_context* ctx, qavo::support::fs::InputFile& in) {
    const std::uint64_t size = in.size();
    fz_buffer* buf = nullptr;
    try {
        // A failed allocation is no error here: nullptr makes open_document read through a file
        // stream instead.
        buf = call(ctx, [&] { return fz_new_buffer(ctx, static_cast<size_t>(size) + 1); });
    } catch (const MuPdfError&) {
        return nullptr;
    }
    size_t got = 0;
    try {
        // Asks for one byte more than the size, so reading exactly `size` bytes shows the file has
        // not grown, and fewer shows it shrank; either change gives got != size.
        got = in.read_into(buf->data, static_cast<size_t>(size) + 1);
    } catch (const qavo::support::OSError&) {
        // The buffer is released before the read error goes on; an I/O error does not fall back to
        // the file stream.
        fz_drop_buffer(ctx, buf);
        throw;
    }
    if (got != size) {  // it has changed meanwhile
        fz_drop_buffer(ctx, buf);
        return nullptr;
    }
    // The length is set by hand because the bytes were written straight into the buffer's storage.
    buf->len = static_cast<size_t>(size);
    return buf;
}

// A stream over `buf`, which it takes over.
fz_stream* open_buffer_stream(fz_context* ctx, fz_buffer* buf) {
    // volatile because it is assigned inside fz_try, which is built on setjmp; the value must
    // survive the jump back.
    fz_stream* volatile stm = nullptr;
    fz_try(ctx) { stm = fz_open_buffer(ctx, buf); }
    // The stream keeps its own reference to the buffer, so this one is dropped on both outcomes;
    // on failure this drop frees the buffer, as taking it over requires.
    fz_always(ctx) { fz_drop_buffer(ctx, buf); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return stm;
}

}  // namespace

// Larger files are read through a file stream, to keep memory low.
constexpr std::uintmax_t kReadWholeFileLimit = 64u << 20;

// Opens a PDF from a path: an empty file is refused, files up to 64 MB are read whole into memory,
// and larger ones, or ones whose whole read failed, are opened through reopen_path. Parse failures
// become PdfOpenError naming the path; finish_open then checks encryption and the page count.
DocumentHandle open_document(fz_context* ctx, const std::string& path) {
    // Only a regular file, checked on the open descriptor: a FIFO or a device named .pdf
    // would block or stream forever. Missing, unreadable and folder paths get the system's
    // own error.
    qavo::support::fs::InputFile in(path);
    const std::uintmax_t size = in.size();
    if (size == 0) throw PdfOpenError("Cannot open empty file: '" + path + "'");
    fz_document* raw = nullptr;
    // Files of ordinary size are read whole: the parser seeks between objects, and each
    // seek of a file stream costs a system call and a refill.
    const bool whole = size <= kReadWholeFileLimit;
    // nullptr stands for a large file or a whole read that did not succeed; both are opened
    // through fz_open_file.
    fz_buffer* const read = whole ? read_file_at_once(ctx, in) : nullptr;
    const std::string reopen = in.reopen_path();
    try {
        // Opened as PDF whatever the extension: the loaders check extensions themselves.
        raw = call(ctx, [&] {
            // open_buffer_stream consumes `read` even when it fails, so the buffer is never
            // dropped twice.
            fz_stream* const stm = read != nullptr ? open_buffer_stream(ctx, read) : fz_open_file(ctx, reopen.c_str());
            fz_document* d = nullptr;
            fz_try(ctx) { d = fz_open_document_with_stream(ctx, "application/pdf", stm); }
            // The document keeps its own reference to the stream, so this one is released whether
            // opening succeeds or not.
            fz_always(ctx) { fz_drop_stream(ctx, stm); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            return d;
        });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + path + "': not a PDF or damaged (" + e.reason() +
                           ")");
    }
    return finish_open(ctx, raw, path);
}

// Like open_document, but over bytes already in memory; fz_open_memory wraps them without copying,
// so `bytes` must outlive the document.
DocumentHandle open_document_from_memory(fz_context* ctx, const std::string& bytes,
                                         const std::string& display_name, bool allow_locked) {
    if (bytes.empty()) throw PdfOpenError("Cannot open empty file: '" + display_name + "'");
    fz_document* raw = nullptr;
    try {
        raw = call(ctx, [&] {
            fz_stream* stm = fz_open_memory(
                ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            fz_document* d = nullptr;
            fz_try(ctx) { d = fz_open_document_with_stream(ctx, "application/pdf", stm); }
            fz_always(ctx) { fz_drop_stream(ctx, stm); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            return d;
        });
    } catch (const MuPdfError& e) {
        throw PdfOpenError("Cannot open '" + display_name + "': not a PDF or damaged (" +
                           e.reason() + ")");
    }
    return finish_open(ctx, raw, display_name, allow_locked);
}

namespace {

// The leaves of the page tree under the catalogue's /Pages, counted as MuPDF finds pages: a
// node is /Type /Pages, or a dictionary without /Type that has /Kids; anything else is a
// page. Stops once `enough` leaves are found or `budget` nodes visited; a node met again on
// its own path (a cycle) is not entered.
struct LeafCount {
    // Leaves counted; the walk stops once `enough` are found, so this never exceeds it.
    long long leaves;
    bool complete;  // the whole tree was walked
};

// Depth-first walk with an explicit stack of frames, each holding a node's /Kids, the next kid to
// look at and the node's object number; on_path holds the numbers on the current path. A /Pages
// entry that is not a dictionary gives {0, false}, which page_count takes as unknown.
LeafCount count_page_leaves(fz_context* ctx, pdf_document* pdf, long long enough, long long budget) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages");
    if (!pdf_is_dict(ctx, root)) return {0, false};
    struct Frame {
        pdf_obj* kids;
        int next;
        int num;
    };
    std::vector<Frame> path;
    std::unordered_set<int> on_path;
    long long leaves = 0, visited = 0;
    auto enter = [&](pdf_obj* node) {
        const int num = pdf_to_num(ctx, node);
        // Only indirect objects, with numbers above 0, are tracked on the path.
        if (num > 0 && !on_path.insert(num).second) return;  // a cycle
        path.push_back(Frame{pdf_dict_get(ctx, node, PDF_NAME(Kids)), 0, num});
    };
    enter(root);
    while (!path.empty() && leaves < enough && visited < budget) {
        Frame& f = path.back();
        // A frame whose /Kids is missing, not an array or used up is left, and its number leaves
        // the path, so a sibling may reach the same node again without it counting as a cycle.
        if (!pdf_is_array(ctx, f.kids) || f.next >= pdf_array_len(ctx, f.kids)) {
            if (f.num > 0) on_path.erase(f.num);
            path.pop_back();
            continue;
        }
        pdf_obj* kid = pdf_array_get(ctx, f.kids, f.next++);
        ++visited;
        if (!pdf_is_dict(ctx, kid)) continue;
        pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
        const bool node = pdf_name_eq(ctx, type, PDF_NAME(Pages)) ||
                          (type == nullptr && pdf_is_array(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Kids))));
        // Deeper than 1024 levels, a node is neither entered nor counted as a leaf.
        if (node && path.size() < 1024)
            enter(kid);
        else if (!node)
            ++leaves;
    }
    // Complete only when the stack emptied; stopping on `enough` or `budget` leaves it false.
    return {leaves, path.empty()};
}

}  // namespace

// Takes MuPDF's count and, for a PDF, walks the page tree to check it: a complete walk that finds
// fewer leaves lowers the count, with a warning. Above max_pages the limit error is raised.
// Example: 500 declared with max_pages 100 stops the walk at 101 leaves, incomplete, so 500 stands
// and the limit is raised.
int page_count(fz_context* ctx, fz_document* doc) {
    const int declared = call(ctx, [&] { return fz_count_pages(ctx, doc); });
    const LoadOptions& o = options_of(ctx);
    const long long max_pages = o.limits.max_pages;
    long long count = declared;
    if (pdf_document* pdf = pdf_document_from_fz_document(ctx, doc); pdf != nullptr && declared > 0) {
        // Walked up to one page past what is needed: the declared count or the limit.
        const long long enough = std::min<long long>(declared, max_pages + 1);
        LeafCount walked{0, false};
        try {
            // Nodes visited at most: 4 × enough + 4096, for example 4496 when enough is 100, so a
            // tree padded with entries that are not pages still ends.
            walked = call(ctx, [&] { return count_page_leaves(ctx, pdf, enough, 4 * enough + 4096); });
        } catch (const MuPdfError&) {
            walked = {0, false};  // an unreadable tree: MuPDF's count stands
        }
        const long long leaves = walked.leaves;
        // Only a smaller count is taken, and only from a complete walk; a walk that found no
        // leaves is not believed.
        if (walked.complete && leaves > 0 && leaves < count) {
            qavo::platform::qavo_core::LoggerManager().get_logger(o.logger)->warningf(
                "'%s' declares %d pages but its page tree holds %d; reading %d",
                {o.source, declared, leaves, leaves});
            count = leaves;
        }
    }
    if (count > max_pages)
        throw_limit(o.source, "the document has more than " + std::to_string(max_pages) + " pages", "max_pages",
                    max_pages);
    return static_cast<int>(count);
}

namespace {

// MuPDF loads no picture of more than this many pixels a side: it fails the drawing of the
// whole page instead, text and all.
constexpr int kPictureSideLimit = 1 << 16;
// Resource entries looked at for one page at most.
constexpr int kPictureWalkBudget = 20000;

// Why MuPDF would refuse the image XObject `image` (or one of its masks) for its size, or
// an empty text. JPEG 2000 pictures take their size from their own data, not from here.
std::string oversized_picture(fz_context* ctx, pdf_obj* image, bool mask = false) {
    struct Declared {
        int w, h;
        bool jpx;
        pdf_obj* masks[2];
    };
    // Width may sit under /Width or /W and height under /Height or /H; both mask entries are read
    // in the same call.
    const Declared d = call(ctx, [&] {
        return Declared{pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Width), PDF_NAME(W))),
                        pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Height), PDF_NAME(H))),
                        pdf_is_jpx_image(ctx, image) != 0,
                        {pdf_dict_get(ctx, image, PDF_NAME(SMask)), pdf_dict_get(ctx, image, PDF_NAME(Mask))}};
    });
    // Example: 70000 x 100 is refused as too wide, since 70000 > 65536.
    if (!d.jpx && (d.w > kPictureSideLimit || d.h > kPictureSideLimit))
        return std::string(mask ? "its mask is " : "it is ") + (d.w > kPictureSideLimit ? "too wide" : "too high") +
               " (" + std::to_string(d.w) + " x " + std::to_string(d.h) + " pixels, at most " +
               std::to_string(kPictureSideLimit) + " a side)";
    // A mask's own masks are not checked: the recursion goes one level down only.
    if (mask) return {};
    for (pdf_obj* m : d.masks) {
        // Missing or non-stream /SMask and /Mask entries are skipped; a /Mask given as an array of
        // colour ranges is not a stream.
        if (!call(ctx, [&] { return pdf_is_stream(ctx, m); })) continue;
        if (std::string why = oversized_picture(ctx, m, true); !why.empty()) return why;
    }
    return {};
}

// Takes out of the page the pictures MuPDF cannot load for their size (in the page's
// resources and those of its forms), with a warning for each: the page keeps its text and
// its other pictures. The picture's entry is made one that the interpreter passes over.
void skip_oversized_pictures(fz_context* ctx, fz_page* page, int number) {
    // Only PDF pages have resources to walk; any other kind of page is left as it is.
    pdf_page* ppage = pdf_page_from_fz_page(ctx, page);
    if (!ppage) return;
    // Depth-first over resource dictionaries, first the page's and then those of each form XObject
    // met; `seen` skips an XObject met before by object number, and the budget caps the entries
    // looked at across the whole page.
    std::vector<pdf_obj*> pending{call(ctx, [&] { return pdf_page_resources(ctx, ppage); })};
    std::unordered_set<int> seen;
    int budget = kPictureWalkBudget;
    while (!pending.empty() && budget > 0) {
        pdf_obj* resources = pending.back();
        pending.pop_back();
        pdf_obj* xobjects = call(ctx, [&] { return pdf_dict_get(ctx, resources, PDF_NAME(XObject)); });
        const int n = call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
        for (int i = 0; i < n && budget > 0; ++i, --budget) {
            struct Entry {
                pdf_obj* obj;
                int num;
                bool form, image;
            };
            const Entry e = call(ctx, [&] {
                pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
                pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
                return Entry{x, pdf_to_num(ctx, x), pdf_name_eq(ctx, subtype, PDF_NAME(Form)) != 0,
                             pdf_name_eq(ctx, subtype, PDF_NAME(Image)) != 0};
            });
            if (e.num > 0 && !seen.insert(e.num).second) continue;
            if (e.form) {
                if (pdf_obj* r = call(ctx, [&] { return pdf_dict_get(ctx, e.obj, PDF_NAME(Resources)); }))
                    pending.push_back(r);
            } else if (e.image) {
                const std::string why = oversized_picture(ctx, e.obj);
                if (why.empty()) continue;
                // The change is made to the object in memory, so a later page that shares the
                // image finds it no longer an Image and neither checks nor warns about it again.
                call(ctx, [&] { pdf_dict_put(ctx, e.obj, PDF_NAME(Subtype), PDF_NAME(PS)); });
                const LoadOptions& o = options_of(ctx);
                if (!o.logger.empty())
                    qavo::platform::qavo_core::LoggerManager().get_logger(o.logger)->warningf(
                        "Skipping an image on page %d of '%s' that cannot be decoded: %s",
                        {number + 1, o.source, why});
            }
        }
    }
}

}  // namespace

// Loads the page and, before it is drawn, takes out pictures too large for MuPDF; a failure while
// looking through the resources leaves the page as loaded.
PageHandle load_page(fz_context* ctx, fz_document* doc, int number) {
    PageHandle page(ctx, call(ctx, [&] { return fz_load_page(ctx, doc, number); }));
    try {
        skip_oversized_pictures(ctx, page.get(), number);
    } catch (const MuPdfError&) {
        // resources that cannot be read are met, and reported, when the page is drawn
    }
    return page;
}

// Matrix that draws the page upright, as if it had no /Rotate, in a frame with y growing downward
// from the top left; `bounds` gets the matching box. A page that is not PDF, or is turned by a
// multiple of 360 degrees, keeps the identity and MuPDF's own bounds.
fz_matrix unrotated_frame(fz_context* ctx, fz_page* page, fz_rect* bounds) {
    *bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    pdf_page* pp = pdf_page_from_fz_page(ctx, page);
    if (!pp) return fz_identity;
    const int rotate = call(ctx, [&] {
        return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Rotate)));
    });
    if (rotate % 360 == 0) return fz_identity;
    fz_rect box;
    fz_matrix page_ctm;
    call(ctx, [&] { pdf_page_transform(ctx, pp, &box, &page_ctm); });
    const fz_matrix upright = fz_make_matrix(1, 0, 0, -1, -box.x0, box.y1);
    *bounds = fz_make_rect(0, 0, box.x1 - box.x0, box.y1 - box.y0);
    // Inverting page_ctm takes MuPDF's page transform, rotation included, back to PDF user space;
    // `upright` then flips y and moves the box's top left to the origin. Example: with a box of 0,
    // 0, 612, 792 the point (0, 792) goes to (0, 0).
    return fz_concat(fz_invert_matrix(page_ctm), upright);
}

// Structured text of a page, drawn through the same bounded runner as other drawing; with
// `unrotated` the text is gathered in the upright frame of unrotated_frame. The device is closed
// before the page is returned.
StextPageHandle load_stext_page(fz_context* ctx, fz_page* page, int flags, bool unrotated) {
    fz_stext_options opts{};
    opts.flags = flags;
    fz_rect bounds;
    const fz_matrix ctm = unrotated ? unrotated_frame(ctx, page, &bounds) : fz_identity;
    if (!unrotated) bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    StextPageHandle tp(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    DeviceHandle dev(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, tp.get(), &opts); }));
    run_page_bounded(ctx, page, dev.get(), ctm);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return tp;
}

// The page is drawn to budget.device() with budget.cookie(), not to `dev` directly, inside
// run_within.
void run_page_bounded(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, bool raster) {
    DrawBudget budget(ctx, dev, page->number, raster);
    run_within(budget, [&] { call(ctx, [&] { fz_run_page(ctx, page, budget.device(), ctm, budget.cookie()); }); });
}

// Renders the page through `ctm` onto an RGB pixmap cleared to white. The pixel area is checked
// against max_pixels before anything is allocated; for example a 612 x 792 page at a scale of 2
// gives 1224 x 1584 = 1,938,816 pixels.
PixmapHandle render_page(fz_context* ctx, fz_page* page, fz_matrix ctm) {
    const fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    const fz_irect area = fz_round_rect(fz_transform_rect(bounds, ctm));
    // Kept as double so that the product below cannot overflow before the check.
    const double w = static_cast<double>(area.x1) - area.x0, h = static_cast<double>(area.y1) - area.y0;
    const LoadOptions& o = options_of(ctx);
    if (w * h > static_cast<double>(o.limits.max_pixels))
        throw_limit(o.source,
                    "the image of page " + std::to_string(page->number + 1) + " would have " +
                        std::to_string(static_cast<long long>(w)) + " x " + std::to_string(static_cast<long long>(h)) +
                        " pixels",
                    "max_pixels", o.limits.max_pixels);
    PixmapHandle pix(ctx, call(ctx, [&] {
                         return fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), area, nullptr, 0);
                     }));
    // 0xFF in every sample is white, as the pixmap has no alpha.
    call(ctx, [&] { fz_clear_pixmap_with_value(ctx, pix.get(), 0xFF); });
    // The draw device carries `ctm`, so the page itself is run with the identity.
    DeviceHandle dev(ctx, call(ctx, [&] { return fz_new_draw_device(ctx, ctm, pix.get()); }));
    run_page_bounded(ctx, page, dev.get(), fz_identity, /*raster=*/true);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return pix;
}

// Copies the buffer's bytes into a string; the buffer stays the caller's.
std::string buffer_bytes(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

namespace {

// PNG bytes of the given rows; the writer's failures (libpng's want of memory) are MuPDF
// errors here, which the loaders answer.
std::string encode_png(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
    try {
        return qavo_vodoziv::utils::encode_png_rows(rows, w, n, alpha);
    } catch (const qavo_vodoziv::utils::PngWriteError& e) {
        throw MuPdfError(e.what());
    }
}

// Row pointers `stride` bytes apart; stride may be larger than w × n when rows are padded.
std::string encode_png(const unsigned char* samples, std::ptrdiff_t stride, int w, int h, int n, bool alpha) {
    std::vector<const unsigned char*> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = samples + static_cast<std::ptrdiff_t>(y) * stride;
    return encode_png(rows, w, n, alpha);
}

/// Whether PNG takes the pixmap's samples as they are: gray or RGB without alpha.
bool encodes_directly(fz_context* ctx, const fz_pixmap* pix) {
    fz_colorspace* cs = pix->colorspace;
    const int colors = pix->n - pix->alpha;
    return !pix->alpha && cs && (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) &&
           (colors == 1 || colors == 3);
}

}  // namespace

// PNG bytes of any pixmap: a colour space other than gray or RGB, or none, is converted to RGB
// first, alpha kept. Without alpha the samples go out as they are; with alpha they are
// un-premultiplied into a packed copy.
std::string pixmap_to_png(fz_context* ctx, fz_pixmap* pix) {
    PixmapHandle converted;
    fz_colorspace* cs = pix->colorspace;
    const int colors = pix->n - pix->alpha;
    if (!cs || !(fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) ||
        (colors != 1 && colors != 3)) {
        converted = PixmapHandle(ctx, call(ctx, [&] {
                                     return fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr,
                                                              nullptr, fz_default_color_params, 1);
                                 }));
        pix = converted.get();
    }
    const int w = pix->w, h = pix->h, n = pix->n;
    if (!pix->alpha) return encode_png(pix->samples, pix->stride, w, h, n, false);
    // pixmaps hold premultiplied colour; PNG holds it straight
    std::string straight(static_cast<size_t>(w) * n * h, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(straight.data());
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * w * n;
        for (int x = 0; x < w; ++x, s += n, d += n) {
            const int a = s[n - 1];
            for (int k = 0; k < n - 1; ++k)
                d[k] = a == 0 ? 0 : static_cast<unsigned char>(std::min(255, (s[k] * 255 + a / 2) / a));
            d[n - 1] = static_cast<unsigned char>(a);
        }
    }
    return encode_png(dst, static_cast<std::ptrdiff_t>(w) * n, w, h, n, true);
}

// PNG of `width` columns starting at `first_column`, made from the source rows listed in `rows` in
// that order, so rows may repeat or change order; a negative index gives a row of zeros. nullopt
// when the pixmap needs conversion or a column or row falls past it.
std::optional<std::string> pixmap_rows_to_png(fz_context* ctx, const fz_pixmap* pix, int first_column, int width,
                                              const std::vector<int>& rows) {
    if (!encodes_directly(ctx, pix) || first_column < 0 || width <= 0 || first_column + width > pix->w) return std::nullopt;
    const int n = pix->n;
    const std::vector<unsigned char> blank(static_cast<size_t>(width) * n, 0);
    std::vector<const unsigned char*> lines;
    lines.reserve(rows.size());
    for (int sy : rows) {
        if (sy >= pix->h) return std::nullopt;
        lines.push_back(sy < 0 ? blank.data()
                               : pix->samples + static_cast<std::ptrdiff_t>(sy) * pix->stride +
                                     static_cast<std::ptrdiff_t>(first_column) * n);
    }
    return encode_png(lines, width, n, false);
}

// Drops a font subset tag, six characters and '+', so "ABCDEF+Times" becomes "Times"; only the
// position of '+' is checked, not the six characters.
std::string strip_subset_prefix(const std::string& name) {
    if (name.size() >= 7 && name[6] == '+') return name.substr(7);
    return name;
}

// --- Layout extraction -----------------------------------------------------------------

namespace {

// MuPDF device whose callbacks record text, paths and images into `out`. `super` must stay the
// first member: fz_new_derived_device allocates the whole struct and self_of casts the fz_device
// pointer back to it.
struct LayoutDevice {
    fz_device super;
    LayoutPage* out;
    // First exception thrown by a callback; later callbacks then do nothing (see guard), and
    // extract_layout_page rethrows it after the run, so no C++ exception unwinds through MuPDF.
    std::exception_ptr error;
    // The last text or path drawn, to fold fill-then-stroke of one object into one entry.
    const void* last_text;
    // Index in page.chars of the first character made from last_text, with the count below.
    size_t last_text_first;
    size_t last_text_count;
    const void* last_path;
};

LayoutDevice* self_of(fz_device* dev) { return reinterpret_cast<LayoutDevice*>(dev); }

// Copies as many components as the colour space has; with no colour space or no colour the vector
// is empty.
std::vector<float> color_of(fz_context* ctx, fz_colorspace* cs, const float* color) {
    std::vector<float> out;
    if (!cs || !color) return out;
    const int n = fz_colorspace_n(ctx, cs);
    out.assign(color, color + n);
    return out;
}

// Appends `rune` as UTF-8; fz_runetochar writes at most FZ_UTFMAX bytes.
void append_utf8(std::string& s, int rune) {
    char buf[FZ_UTFMAX];
    int n = fz_runetochar(buf, rune);
    s.append(buf, static_cast<size_t>(n));
}

// How a text object was used: filled, stroked, as a clip, or drawn invisibly.
enum class TextMode { Fill, Stroke, Clip, Ignore };

// Counts the glyph items of a text object that start a character.
size_t count_chars(const fz_text* text) {
    size_t n = 0;
    for (const fz_text_span* span = text->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i)
            if (span->items[i].gid >= 0 || i == 0) ++n;
    return n;
}

// Turns each glyph item of `text` into a LayoutChar in the device's page frame: for horizontal
// text a box from the font's descender to one em above it, for vertical text a box one unit wide,
// an advance scaled by the matrix, and the paint state taken from `mode`. An item without a glyph
// id adds its character to the previous LayoutChar, so several characters share one box.
void add_text(fz_context* ctx, LayoutDevice* dev, const fz_text* text, fz_matrix ctm,
              fz_colorspace* cs, const float* color, TextMode mode) {
    LayoutPage& page = *dev->out;
    // Fill and stroke of one text object (render mode 2, 6) are one set of characters.
    if (mode != TextMode::Fill && text == dev->last_text &&
        dev->last_text_first + dev->last_text_count == page.chars.size() &&
        count_chars(text) == dev->last_text_count) {
        for (size_t i = dev->last_text_first; i < page.chars.size(); ++i) {
            LayoutChar& c = page.chars[i];
            // A clip or invisible repeat leaves the characters unchanged; only a stroke marks
            // them.
            if (mode == TextMode::Stroke) {
                c.stroked = true;
                c.stroke_color = color_of(ctx, cs, color);
            }
        }
        return;
    }
    const size_t first = page.chars.size();
    for (const fz_text_span* span = text->head; span; span = span->next) {
        fz_font* font = span->font;
        const std::string raw_name = fz_font_name(ctx, font);
        const std::string name = strip_subset_prefix(raw_name);
        const float descent = fz_font_descender(ctx, font);
        const bool vertical = span->wmode != 0;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0 && !page.chars.empty() && page.chars.size() > first) {
                // one glyph, several characters: extend the previous character's text
                if (item.ucs >= 0) append_utf8(page.chars.back().text, item.ucs);
                continue;
            }
            // A first item without a glyph id is measured as glyph 0.
            const int gid = item.gid < 0 ? 0 : item.gid;
            fz_matrix trm = span->trm;
            // The span's matrix, with the item's own pen position as its translation, then taken
            // through the device matrix.
            trm.e = item.x;
            trm.f = item.y;
            const fz_matrix m = fz_concat(trm, ctm);
            float adv_em = call(ctx, [&] { return fz_advance_glyph(ctx, font, gid, span->wmode); });

            LayoutChar c;
            if (item.ucs >= 0 && item.ucs != FZ_REPLACEMENT_CHARACTER) append_utf8(c.text, item.ucs);
            c.cid = gid;
            c.fontname = name;
            c.raw_fontname = raw_name;
            // Font size is the scale of the text matrix alone, sqrt(|ad − bc|): 12 for a matrix
            // 12, 0, 0, 12; ctm is not part of it.
            c.font_size = std::sqrt(std::fabs(trm.a * trm.d - trm.b * trm.c));
            fz_point ll, ur;
            if (!vertical) {
                ll = fz_make_point(0, descent);
                ur = fz_make_point(adv_em, descent + 1);
            } else {
                // Vertical glyphs get a box one unit wide centred on the pen, reaching from 0.88
                // down by the advance.
                ll = fz_make_point(-0.5f, 0.88f - adv_em);
                ur = fz_make_point(0.5f, 0.88f);
            }
            ll = fz_transform_point(ll, m);
            ur = fz_transform_point(ur, m);
            c.x0 = std::min(ll.x, ur.x);
            c.x1 = std::max(ll.x, ur.x);
            c.y0 = std::min(ll.y, ur.y);
            c.y1 = std::max(ll.y, ur.y);
            c.matrix[0] = m.a, c.matrix[1] = m.b, c.matrix[2] = m.c;
            c.matrix[3] = m.d, c.matrix[4] = m.e, c.matrix[5] = m.f;
            // Advance in page units: the em advance times the matrix's horizontal scale. Example:
            // 0.5 em with m.a 12 and m.b 0 gives 6.
            c.adv = adv_em * std::hypot(m.a, m.b);
            // Upright when a·d > 0 and b·c ≤ 0.
            c.upright = (m.a * m.d > 0) && (m.b * m.c <= 0);
            c.vertical = vertical;
            // The box height for horizontal text; its width when vertical or when m.a is 0.
            c.size = (vertical || m.a == 0) ? (c.x1 - c.x0) : (c.y1 - c.y0);
            c.filled = mode == TextMode::Fill;
            c.stroked = mode == TextMode::Stroke;
            c.invisible = mode == TextMode::Ignore || mode == TextMode::Clip;
            if (mode == TextMode::Fill) c.fill_color = color_of(ctx, cs, color);
            if (mode == TextMode::Stroke) c.stroke_color = color_of(ctx, cs, color);
            page.chars.push_back(std::move(c));
        }
    }
    // Remembered so that a stroke or clip of the same object that follows at once can merge into
    // these characters.
    dev->last_text = text;
    dev->last_text_first = first;
    dev->last_text_count = page.chars.size() - first;
}

// Runs a callback body unless an earlier one failed, storing any exception in the device instead
// of letting it unwind through MuPDF.
template <class Fn>
void guard(LayoutDevice* dev, Fn&& fn) {
    if (dev->error) return;
    try {
        fn();
    } catch (...) {
        dev->error = std::current_exception();
    }
}

// The five text callbacks differ only in the mode passed to add_text; both clip forms are recorded
// as invisible text.
void dev_fill_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, cs, color, TextMode::Fill); });
}
void dev_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text, const fz_stroke_state*,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float,
                     fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, cs, color, TextMode::Stroke); });
}
void dev_clip_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Clip); });
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text,
                          const fz_stroke_state*, fz_matrix ctm, fz_rect) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Clip); });
}
void dev_ignore_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_text(ctx, dev, text, ctm, nullptr, nullptr, TextMode::Ignore); });
}

// Collects a path's operators ('m', 'l', 'c', 'h') and its points, each already taken through
// `ctm`; an exception is kept in `error` because fz_walk_path calls back from C.
struct PathWalk {
    LayoutPath* path;
    fz_matrix ctm;
    std::exception_ptr error;
    void add(char op, std::initializer_list<fz_point> pts) {
        if (error) return;
        try {
            path->ops.push_back(op);
            for (fz_point p : pts) {
                p = fz_transform_point(p, ctm);
                path->points.emplace_back(p.x, p.y);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
};

void walk_move(fz_context*, void* a, float x, float y) {
    static_cast<PathWalk*>(a)->add('m', {fz_make_point(x, y)});
}
void walk_line(fz_context*, void* a, float x, float y) {
    static_cast<PathWalk*>(a)->add('l', {fz_make_point(x, y)});
}
void walk_curve(fz_context*, void* a, float x1, float y1, float x2, float y2, float x3, float y3) {
    static_cast<PathWalk*>(a)->add(
        'c', {fz_make_point(x1, y1), fz_make_point(x2, y2), fz_make_point(x3, y3)});
}
void walk_close(fz_context*, void* a) { static_cast<PathWalk*>(a)->add('h', {}); }
// A rectangle is spelled out as a move, three lines and a close, so readers of LayoutPath see only
// those four operators for it.
void walk_rect(fz_context*, void* a, float x1, float y1, float x2, float y2) {
    auto* w = static_cast<PathWalk*>(a);
    w->add('m', {fz_make_point(x1, y1)});
    w->add('l', {fz_make_point(x2, y1)});
    w->add('l', {fz_make_point(x2, y2)});
    w->add('l', {fz_make_point(x1, y2)});
    w->add('h', {});
}

const fz_path_walker kWalker = {walk_move, walk_line, walk_curve, walk_close,
                                nullptr,   nullptr,   nullptr,    walk_rect};

// Records a painted path with its bounding box over the transformed points and its paint. A stroke
// that comes right after a fill of the same path object, while the last entry is fill-only, marks
// that entry stroked instead of adding another.
void add_path(fz_context* ctx, LayoutDevice* dev, const fz_path* path, fz_matrix ctm,
              bool stroke, bool even_odd, const fz_stroke_state* st, fz_colorspace* cs,
              const float* color) {
    LayoutPage& page = *dev->out;
    if (stroke && path == dev->last_path && !page.paths.empty() && page.paths.back().fill &&
        !page.paths.back().stroke) {
        // fill then stroke of one path (B, b operators) is one painted path
        LayoutPath& p = page.paths.back();
        p.stroke = true;
        // A merged stroke without stroke state gets width 1.0, while a new path without one gets
        // 0.0.
        p.linewidth = st ? st->linewidth : 1.0;
        p.stroke_color = color_of(ctx, cs, color);
        return;
    }
    LayoutPath p;
    PathWalk walk{&p, ctm, nullptr};
    call(ctx, [&] { fz_walk_path(ctx, path, &kWalker, &walk); });
    if (walk.error) std::rethrow_exception(walk.error);
    // A path that yields no points is not recorded and does not become last_path.
    if (p.points.empty()) return;
    p.stroke = stroke;
    p.fill = !stroke;
    p.even_odd = even_odd;
    p.linewidth = st ? st->linewidth : 0.0;
    (stroke ? p.stroke_color : p.fill_color) = color_of(ctx, cs, color);
    // The box starts at the first point; curve control points count too, so it can reach beyond
    // the drawn curve.
    p.x0 = p.x1 = p.points[0].first;
    p.y0 = p.y1 = p.points[0].second;
    for (const auto& [x, y] : p.points) {
        p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x);
        p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
    }
    page.paths.push_back(std::move(p));
    dev->last_path = path;
}

void dev_fill_path(fz_context* ctx, fz_device* d, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_path(ctx, dev, path, ctm, false, even_odd != 0, nullptr, cs, color); });
}
void dev_stroke_path(fz_context* ctx, fz_device* d, const fz_path* path, const fz_stroke_state* st,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float,
                     fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_path(ctx, dev, path, ctm, true, false, st, cs, color); });
}

// The placement is the unit square taken through `ctm`; width and height are the picture's own
// pixel size, not its size on the page.
void add_image(LayoutDevice* dev, fz_image* img, fz_matrix ctm) {
    const fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
    LayoutImage im;
    im.x0 = r.x0, im.y0 = r.y0, im.x1 = r.x1, im.y1 = r.y1;
    im.width = img->w;
    im.height = img->h;
    dev->out->images.push_back(im);
}
void dev_fill_image(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, float,
                    fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_image(dev, img, ctm); });
}
// Image masks are recorded like images; their colour is not kept.
void dev_fill_image_mask(fz_context*, fz_device* d, fz_image* img, fz_matrix ctm, fz_colorspace*,
                         const float*, float, fz_color_params) {
    auto* dev = self_of(d);
    guard(dev, [&] { add_image(dev, img, ctm); });
}

// Reads an inheritable box entry into `out`; a missing or non-array value leaves `out` unchanged,
// which lets a copied MediaBox stand for a missing CropBox.
void read_box(fz_context* ctx, pdf_obj* page_obj, pdf_obj* key, double out[4]) {
    pdf_obj* arr = pdf_dict_get_inheritable(ctx, page_obj, key);
    if (!pdf_is_array(ctx, arr)) return;
    fz_rect r = pdf_to_rect(ctx, arr);
    out[0] = r.x0, out[1] = r.y0, out[2] = r.x1, out[3] = r.y1;
}

}  // namespace

// Normalises the rotation, sets the width and height of the page as seen turned, and returns the
// matrix from PDF user space to that page with its origin at the bottom left and y up. Example:
// mediabox 0, 0, 612, 792 at 90 gives width 792 and height 612, and (0, 0) maps to (0, 612).
fz_matrix set_layout_frame(LayoutPage& page) {
    // Taken modulo 360 into 0..359 and rounded down to a quarter turn: −90 becomes 270, 100
    // becomes 90.
    page.rotation = (((page.rotation % 360) + 360) % 360) / 90 * 90;
    const double x0 = page.mediabox[0], y0 = page.mediabox[1];
    const double x1 = page.mediabox[2], y1 = page.mediabox[3];
    const bool sideways = page.rotation == 90 || page.rotation == 270;
    page.width = std::fabs(sideways ? y1 - y0 : x1 - x0);
    page.height = std::fabs(sideways ? x1 - x0 : y1 - y0);
    switch (page.rotation) {
        case 90: return fz_make_matrix(0, -1, 1, 0, -y0, x1);
        case 180: return fz_make_matrix(-1, 0, 0, -1, x1, y1);
        case 270: return fz_make_matrix(0, 1, -1, 0, y1, -x0);
        default: return fz_make_matrix(1, 0, 0, 1, -x0, -y0);
    }
}

// Loads page `number` and runs its contents through a LayoutDevice, collecting characters, paths
// and images in the layout frame (y up, origin at the bottom left of the turned page). For a PDF
// page the boxes and rotation come from the page dictionary; other pages use MuPDF's bounds,
// flipped.
LayoutPage extract_layout_page(fz_context* ctx, fz_document* doc, int number) {
    LayoutPage out;
    out.number = number;
    PageHandle page = load_page(ctx, doc, number);
    pdf_page* ppage = pdf_page_from_fz_page(ctx, page.get());

    fz_matrix to_layout;  // PDF user space -> laid-out page (y up)
    fz_matrix run_ctm;    // what the content runner must be given to end in layout space
    if (ppage) {
        call(ctx, [&] {
            // CropBox starts as a copy of MediaBox, so a page without /CropBox keeps the MediaBox.
            read_box(ctx, ppage->obj, PDF_NAME(MediaBox), out.mediabox);
            out.cropbox[0] = out.mediabox[0], out.cropbox[1] = out.mediabox[1];
            out.cropbox[2] = out.mediabox[2], out.cropbox[3] = out.mediabox[3];
            read_box(ctx, ppage->obj, PDF_NAME(CropBox), out.cropbox);
            out.rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, ppage->obj, PDF_NAME(Rotate)));
        });
        to_layout = set_layout_frame(out);
        fz_rect unused;
        fz_matrix page_ctm;
        call(ctx, [&] { pdf_page_transform(ctx, ppage, &unused, &page_ctm); });
        // Undoes MuPDF's own page transform to get back to PDF user space, then applies the layout
        // frame.
        run_ctm = fz_concat(fz_invert_matrix(page_ctm), to_layout);
    } else {
        const fz_rect b = call(ctx, [&] { return fz_bound_page(ctx, page.get()); });
        out.mediabox[2] = out.cropbox[2] = out.width = b.x1 - b.x0;
        out.mediabox[3] = out.cropbox[3] = out.height = b.y1 - b.y0;
        // Not a PDF page: y is flipped about the bottom of the bounds and their corner moved to
        // the origin.
        run_ctm = fz_make_matrix(1, 0, 0, -1, -b.x0, b.y1);
    }

    LayoutDevice* dev = call(ctx, [&] { return fz_new_derived_device(ctx, LayoutDevice); });
    DeviceHandle owner(ctx, &dev->super);
    dev->out = &out;
    // fz_new_derived_device allocates the struct as C memory without running constructors, so the
    // exception_ptr is built in place here and destroyed by hand below.
    new (&dev->error) std::exception_ptr();
    dev->last_text = nullptr;
    dev->last_path = nullptr;
    dev->last_text_first = dev->last_text_count = 0;
    dev->super.fill_text = dev_fill_text;
    dev->super.stroke_text = dev_stroke_text;
    dev->super.clip_text = dev_clip_text;
    dev->super.clip_stroke_text = dev_clip_stroke_text;
    dev->super.ignore_text = dev_ignore_text;
    dev->super.fill_path = dev_fill_path;
    dev->super.stroke_path = dev_stroke_path;
    dev->super.fill_image = dev_fill_image;
    dev->super.fill_image_mask = dev_fill_image_mask;

    std::exception_ptr error;
    try {
        DrawBudget budget(ctx, &dev->super, number);
        run_within(budget, [&] {
            call(ctx, [&] {
                if (ppage)
                    pdf_run_page_contents(ctx, ppage, budget.device(), run_ctm, budget.cookie());
                else
                    fz_run_page_contents(ctx, page.get(), budget.device(), run_ctm, budget.cookie());
                // Closing the device inside the same guarded run lets an error from closing be
                // caught like one from drawing.
                fz_close_device(ctx, &dev->super);
            });
        });
    } catch (...) {
        error = std::current_exception();
    }
    // An error of the run itself takes precedence; the one stored by a callback is rethrown only
    // when the run ended without one.
    if (!error) error = dev->error;
    // Destroyed by hand before `owner` frees the device memory when the function returns.
    dev->error.~exception_ptr();
    if (error) std::rethrow_exception(error);
    return out;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
