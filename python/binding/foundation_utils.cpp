// Python face of qavo_vodoziv.utils: file utilities and image byte preparation.
#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "qavo_vodoziv/utils/file_utils.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "qavo_vodoziv/utils/media_limits.hpp"

namespace py = pybind11;

// Adds functions to three Python modules: file utilities, media limits and image utilities.
void init_foundation_utils(py::module_& m) {
    using namespace qavo::binding;
    namespace u = qavo_vodoziv::utils;

    auto files = core_module(m, "qavo_vodoziv.utils.file_utils");
    files.def("create_folder", [](const FsPath& folder_path) { return u::create_folder(folder_path); },
              py::arg("folder_path"));
    files.def(
        "create_full_path",
        [](const FsPath& dir_path, const std::string& filename, const std::string& file_extension) {
            return u::create_full_path(dir_path, filename, file_extension);
        },
        py::arg("dir_path"), py::arg("filename"), py::arg("file_extension"));
    files.def(
        "save_to_json",
        [](py::handle elements, const FsPath& folder_path, const std::string& file_name) {
            // The elements are converted, using `record_value` for record objects, while the GIL
            // is still held. Only the file write then runs with it released.
            Value v = to_value(elements, &record_value);
            return without_gil([&] { return u::save_to_json(v, folder_path, file_name); });
        },
        py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
    files.def(
        "save_to_csv",
        [](py::handle elements, const FsPath& folder_path, const std::string& file_name) {
            Value v = to_value(elements, &record_value);
            // The lambda's 0 is discarded. The Python call returns None.
            without_gil([&] {
                u::save_to_csv(v, folder_path, file_name);
                return 0;
            });
        },
        py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));
    files.def("save_file", [](const std::string& content, const FsPath& filename) { return u::save_file(content, filename); },
              py::arg("content"), py::arg("filename"));
    files.def(
        "read_json_file",
        [](const FsPath& file_path) {
            // The file is read and parsed without the GIL, and the result becomes Python objects
            // only after the GIL is taken back.
            return from_value(without_gil([&] { return u::read_json_file(file_path); }));
        },
        py::arg("file_path"));

    auto limits = core_module(m, "qavo_vodoziv.utils.media_limits");
    // Each call builds a new dict, so editing it does not change the limits. Only
    // `set_media_limits` does that.
    limits.def("get_media_limits", [] {
        auto l = u::default_media_limits();
        py::dict out;
        out["max_pixels"] = l.max_pixels;
        out["max_frames"] = l.max_frames;
        out["max_audio_samples"] = l.max_audio_samples;
        return out;
    });
    limits.def(
        "set_media_limits",
        [](std::optional<long long> max_pixels, std::optional<long long> max_frames,
           std::optional<long long> max_audio_samples) {
            // Starts from the current limits so that any argument left as None keeps its value.
            // For example, `set_media_limits(max_frames=10)` changes only `max_frames`.
            auto l = u::default_media_limits();
            if (max_pixels) l.max_pixels = *max_pixels;
            if (max_frames) l.max_frames = *max_frames;
            if (max_audio_samples) l.max_audio_samples = *max_audio_samples;
            u::set_default_media_limits(l);
        },
        py::kw_only(), py::arg("max_pixels") = py::none(), py::arg("max_frames") = py::none(),
        py::arg("max_audio_samples") = py::none());

    auto images = core_module(m, "qavo_vodoziv.utils.image_utils");
    images.attr("PNG_SIGNATURE") = py::bytes(u::PNG_SIGNATURE);
    images.def(
        "prepare_image_bytes_for_pil",
        [](py::bytes image_bytes) -> py::object {
            // The bytes are copied into a C++ string while the GIL is held, because the Python
            // object must not be touched once it is released.
            std::string data = image_bytes;
            bool stripped = false;
            std::string out = without_gil([&] { return u::prepare_image_bytes_for_pil(data, &stripped); });
            // When nothing was stripped, the caller gets back its own object, not a copy, so
            // object identity is kept.
            if (!stripped) return image_bytes;  // the very object given
            return py::bytes(out);
        },
        py::arg("image_bytes"));
    images.def(
        "_strip_png_ztxt_chunks",
        [](py::bytes png_image_bytes) {
            std::string data = png_image_bytes;
            // Unlike `prepare_image_bytes_for_pil`, this runs with the GIL held. It answers
            // `(bytes, count)`.
            auto [out, count] = u::_strip_png_ztxt_chunks(data);
            return py::make_tuple(py::bytes(out), count);
        },
        py::arg("png_image_bytes"));
}
