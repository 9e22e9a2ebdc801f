// MuPDF contexts of a load: creation with a store sized for the load, warnings collected and
// logged once, drawn pictures kept for later pages, and the pixels the threads share.
#include "qavo_vodoziv/loader/pdf/detail/mupdf_context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/detail/context_memory.hpp"
#include "qavo_vodoziv/loader/pdf/detail/glyph_advances.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf_call.hpp"
#include "support/system/memory.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// What the contexts of one load share: the pixels their rasters hold and the warnings
/// already logged.
struct Context::Shared {
    // Pixels being made by the threads of the load.
    std::mutex pixel_mutex;
    std::condition_variable pixel_freed;
    long long pixels_in_use = 0;
    // Warnings logged for the load: each text once, however many worker contexts meet it.
    std::mutex warning_mutex;
    std::set<std::string> logged_warnings;
};

namespace {

const std::shared_ptr<const LoadOptions>& default_options() {
    static const auto options = std::make_shared<const LoadOptions>();
    return options;
}

// Warnings of one context logged at most; the rest are only collected.
constexpr int kLoggedWarnings = 50;

void ignore_error(void*, const char*) {}

}  // namespace

// The store of decoded resources of a load's first context. Loads read each page once, so a
// decoded picture is rarely asked for again: a smaller store than MuPDF's default keeps fonts
// and colour spaces without holding every scan decoded. A worker's context, which reads a
// share of the pages, keeps a smaller one.
constexpr size_t kStoreBytes = 64u << 20;
constexpr size_t kWorkerStoreBytes = 16u << 20;
// Room a new context needs for its own tables (about a quarter of a MB) and the first
// document handlers, with a margin.
constexpr size_t kContextRoom = 4u << 20;

// Each context is used by one thread at a time and shares no MuPDF object with another, so
// MuPDF needs no locks (every allocation and every keep or drop would take one).
Context::Context(std::shared_ptr<const LoadOptions> options)
    : Context(std::make_shared<Shared>(), options ? std::move(options) : default_options(), kStoreBytes) {}

Context::Context(std::shared_ptr<Shared> shared, std::shared_ptr<const LoadOptions> options, size_t store)
    : shared_(std::move(shared)), options_(std::move(options)) {
    // MuPDF tells a context it could not create on standard error, before any callback of
    // ours can take the message: under an address-space limit, the room is seen to first.
    qavo::support::ensure_address_space(kContextRoom);
    memory_ = std::make_unique<ContextMemory>();
    ctx_ = fz_new_context(memory_->allocator(), nullptr, store);
    if (!ctx_) throw std::bad_alloc();  // MuPDF creates a context only without memory to do so
    install();
    fz_try(ctx_) { fz_register_document_handlers(ctx_); }
    fz_catch(ctx_) {
        const bool no_memory = fz_caught(ctx_) == FZ_ERROR_MEMORY;
        std::string msg = caught_text(ctx_);
        fz_drop_context(ctx_);
        ctx_ = nullptr;
        if (no_memory) throw std::bad_alloc();
        throw MuPdfError("MuPDF error: " + msg);
    }
}

std::unique_ptr<Context> Context::worker() const {
    return std::unique_ptr<Context>(new Context(shared_, options_, kWorkerStoreBytes));
}

GlyphAdvances& Context::glyph_advances() {
    if (!advances_) advances_ = std::make_unique<GlyphAdvances>(ctx_);
    return *advances_;
}

void Context::install() {
    fz_set_warning_callback(ctx_, &Context::on_warning, this);
    fz_set_error_callback(ctx_, &ignore_error, nullptr);
    fz_set_user_context(ctx_, this);
}

Context::~Context() {
    if (ctx_) {
        advances_.reset();
        for (DrawnPicture& d : drawn_) fz_drop_image(ctx_, d.image);
        fz_flush_warnings(ctx_);
        fz_drop_context(ctx_);
    }
}

void Context::on_warning(void* user, const char* message) {
    auto* self = static_cast<Context*>(user);
    try {
        const char* text = message ? message : "";
        if (self->warnings_.size() < 1000) self->warnings_.emplace_back(text);
        const LoadOptions& o = *self->options_;
        if (o.logger.empty()) return;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(self->shared_->warning_mutex);
            auto& logged = self->shared_->logged_warnings;
            if (logged.size() >= static_cast<size_t>(kLoggedWarnings) || !logged.insert(text).second) return;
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

std::shared_ptr<const std::string> Context::drawn_picture(const fz_image* image,
                                                          const std::array<double, 4>& linear) const {
    for (const DrawnPicture& d : drawn_)
        if (d.image == image && d.linear == linear) return d.base64;
    return nullptr;
}

void Context::keep_drawn_picture(fz_image* image, const std::array<double, 4>& linear,
                                 std::shared_ptr<const std::string> base64) {
    const size_t size = base64->size();
    if (size > kDrawnPictureBytes / 4) return;  // a picture this large is rarely repeated
    while (!drawn_.empty() && drawn_bytes_ + size > kDrawnPictureBytes) {
        drawn_bytes_ -= drawn_.front().base64->size();
        fz_drop_image(ctx_, drawn_.front().image);
        drawn_.pop_front();
    }
    drawn_.push_back({fz_keep_image(ctx_, image), linear, std::move(base64)});
    drawn_bytes_ += size;
}

std::vector<std::string> Context::take_warnings() {
    fz_flush_warnings(ctx_);
    return std::exchange(warnings_, {});
}

std::shared_ptr<const LoadOptions> load_options(const std::string& source, const std::string& logger,
                                                const qavo::support::Kwargs& kwargs) {
    auto o = std::make_shared<LoadOptions>();
    o->source = source;
    o->logger = logger;
    o->limits = PdfLimits::from_kwargs(kwargs);
    return o;
}

std::shared_ptr<const LoadOptions> options_or(std::shared_ptr<const LoadOptions> options, const std::string& source) {
    if (options) return options;
    auto o = std::make_shared<LoadOptions>();
    o->source = source;
    return o;
}

void Context::note_limit(const std::string& what, const char* keyword, long long limit) noexcept {
    try {
        noted_limit_ = std::make_unique<NotedLimit>(NotedLimit{what, keyword, limit});
    } catch (...) {
        // without memory for the note, the error is MuPDF's own
    }
}

void Context::raise_noted_limit() {
    if (!noted_limit_) return;
    const NotedLimit noted = std::move(*noted_limit_);
    noted_limit_.reset();
    throw_limit(options_->source, noted.what, noted.keyword, noted.limit);
}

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
    shared_->pixel_freed.notify_all();
}

PixelTicket::PixelTicket(fz_context* ctx, long long pixels)
    : owner_(static_cast<Context*>(fz_user_context(ctx))), pixels_(std::max(0LL, pixels)) {
    if (owner_) owner_->acquire_pixels(pixels_);
}

PixelTicket::~PixelTicket() {
    if (owner_) owner_->release_pixels(pixels_);
}

const LoadOptions& options_of(fz_context* ctx) {
    const auto* owner = static_cast<const Context*>(fz_user_context(ctx));
    return owner ? owner->options() : *default_options();
}

}  // namespace qavo_vodoziv::loader::pdf::detail
