#include "qavo_vodoziv/validator/media_duration_validator.hpp"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "qavo_vodoziv/validator/page_count_validator.hpp"
#include "support/errors.hpp"

namespace qavo_vodoziv::validator {

namespace {
const qavo::support::Value& checked(const qavo::support::Value& v) {
    MediaDurationValidator::_validate_input(v);
    return v;
}

void start_gstreamer() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error ? error->message : "unknown error";
            if (error) g_error_free(error);
        }
    });
    if (!failure.empty())
        throw qavo::support::ImportError("Duration validation requires GStreamer, which failed to start: " + failure);
}

template <class T>
struct GUnref {
    void operator()(T* p) const { if (p) g_object_unref(p); }
};
}  // namespace

long long media_duration_milliseconds(const std::string& path) {
    start_gstreamer();
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> uri(gst_filename_to_uri(path.c_str(), &error), &g_free);
    if (!uri) {
        if (error) g_error_free(error);
        return 0;
    }
    std::unique_ptr<GstDiscoverer, GUnref<GstDiscoverer>> discoverer(gst_discoverer_new(30 * GST_SECOND, &error));
    if (!discoverer) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw qavo::support::RuntimeError("Cannot create the media discoverer: " + text);
    }
    std::unique_ptr<GstDiscovererInfo, GUnref<GstDiscovererInfo>> info(
        gst_discoverer_discover_uri(discoverer.get(), uri.get(), &error));
    if (error) g_error_free(error);
    if (!info) return 0;
    GstDiscovererResult result = gst_discoverer_info_get_result(info.get());
    if (result != GST_DISCOVERER_OK) return 0;
    GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    if (!GST_CLOCK_TIME_IS_VALID(duration)) return 0;
    return static_cast<long long>(std::llround(static_cast<double>(duration) / 1e6));
}

void MediaDurationValidator::_validate_input(const qavo::support::Value& max_duration_seconds) {
    check_positive_limit(max_duration_seconds, "max_duration_seconds");
}

MediaDurationValidator::MediaDurationValidator(qavo::support::Value max_duration_seconds_, bool stop_on_failure,
                                               std::optional<std::vector<std::string>> applicable_extensions,
                                               std::string class_name)
    : BaseValidator((checked(max_duration_seconds_), stop_on_failure), std::move(applicable_extensions),
                    std::move(class_name)),
      max_duration_seconds(std::move(max_duration_seconds_)) {}

double MediaDurationValidator::_get_duration_seconds(const ValidatorInput& input) const {
    long long ms = media_duration_milliseconds(input.file->name());
    if (ms <= 0) throw qavo::support::ValueError("No duration info found in file: " + input.name);
    return static_cast<double>(ms) / 1000.0;
}

ValidatorResult MediaDurationValidator::_validate(const ValidatorInput& input) const {
    double seconds = _get_duration_seconds(input);
    ValidatorResult r;
    r.source_validator = class_name();
    r.params["duration_input_duration_seconds"] = seconds;
    r.params["duration_max_duration_seconds"] = max_duration_seconds;
    r.is_valid = seconds <= max_duration_seconds.get<double>();
    if (!r.is_valid)
        r.message = "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.";
    return r;
}

}  // namespace qavo_vodoziv::validator
