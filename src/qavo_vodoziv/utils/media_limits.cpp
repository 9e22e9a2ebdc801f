// Bounds on what one medium may decode to (see media_limits.hpp).
#include "qavo_vodoziv/utils/media_limits.hpp"

#include "support/kwargs/limits.hpp"

#include <mutex>

namespace qavo_vodoziv::utils {

namespace {

// A function-local static, so the mutex is built on first use, whatever order other files' statics
// start in.
std::mutex& limits_mutex() {
    static std::mutex m;
    return m;
}

// The process-wide defaults, touched only under limits_mutex(); they begin as MediaLimits' member
// initializers.
MediaLimits& limits_slot() {
    static MediaLimits limits;
    return limits;
}

}  // namespace

// Starts from a copy of the current defaults, so a keyword left out keeps the process-wide value.
MediaLimits MediaLimits::from_kwargs(const qavo::support::Kwargs& kwargs) {
    MediaLimits out = default_media_limits();
    qavo::support::limits::read_limit(kwargs, "max_pixels", out.max_pixels);
    qavo::support::limits::read_limit(kwargs, "max_frames", out.max_frames);
    qavo::support::limits::read_limit(kwargs, "max_audio_samples", out.max_audio_samples);
    return out;
}

// Returns a copy taken under the lock, so a concurrent set never shows a half-written struct.
MediaLimits default_media_limits() {
    std::lock_guard lock(limits_mutex());
    return limits_slot();
}

// All three values are checked before the lock is taken, so a ValueError leaves the old defaults
// whole: max_frames 0 gives "max_frames must be greater than 0, got 0".
void set_default_media_limits(const MediaLimits& limits) {
    for (auto [name, value] : {std::pair<const char*, long long>{"max_pixels", limits.max_pixels},
                               {"max_frames", limits.max_frames},
                               {"max_audio_samples", limits.max_audio_samples}})
        if (value <= 0)
            throw qavo::support::ValueError(std::string(name) + " must be greater than 0, got " + std::to_string(value));
    std::lock_guard lock(limits_mutex());
    limits_slot() = limits;
}

void throw_media_limit(const std::string& file, const std::string& what, const std::string& keyword, long long limit) {
    throw MediaLimitError("Cannot load '" + file + "': " + what + " (limit " + keyword + "=" + std::to_string(limit) +
                          "; pass a larger " + keyword + ", or raise the default with set_media_limits, to allow it)");
}

}  // namespace qavo_vodoziv::utils
