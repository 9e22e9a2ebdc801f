// Python binding of the media loaders and the video routines.
#include <pybind11/stl.h>

#include "base/record_binding.hpp"
#include "base/records.hpp"
#include "base/stage_binding.hpp"
#include "media_converters.hpp"
#include "qavo_vodoziv/loader/audio/audio_loader.hpp"
#include "qavo_vodoziv/loader/image/image_loader.hpp"
#include "qavo_vodoziv/loader/transcription/converter_configs.hpp"
#include "qavo_vodoziv/loader/video/multi_model_video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "qavo_vodoziv/loader/video/video_transcript_loader.hpp"

namespace py = pybind11;
namespace audio = qavo_vodoziv::loader::audio;
namespace image = qavo_vodoziv::loader::image;
namespace transcription = qavo_vodoziv::loader::transcription;
namespace video = qavo_vodoziv::loader::video;
using qavo::binding::from_value;
using qavo::binding::to_value;
using qavo::binding::without_gil;

namespace {

/// Converter configurations as values: anything without a JSON form (an enumeration member
/// that is not a string, a client object) is kept as its text form, as the cache key writes it.
qavo::support::Value config_value(py::handle obj) {
    // Values with a JSON form are converted directly. Only maps, lists and tuples that hold
    // something without one are walked item by item here.
    if (qavo::binding::is_json_like(obj)) return to_value(obj);
    if (py::isinstance<py::dict>(obj)) {
        qavo::support::Value out = qavo::support::Value::object();
        // Keys are turned into text with str(), so a key 1 becomes "1". Two keys with the same
        // text form collide, and the later one wins.
        for (auto kv : py::reinterpret_borrow<py::dict>(obj)) out[py::str(kv.first).cast<std::string>()] = config_value(kv.second);
        return out;
    }
    if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
        qavo::support::Value out = qavo::support::Value::array();
        for (auto item : obj) out.push_back(config_value(item));
        return out;
    }
    // Any other leaf, such as a client object, is kept as its str() text. For example, {"client":
    // obj, "n": 2} becomes {"client": str(obj), "n": 2}.
    return py::str(obj).cast<std::string>();
}

std::optional<qavo::support::Value> optional_configs(py::object configs) {
    // None means no configurations were given. The loader is handed no value rather than an empty
    // list.
    if (configs.is_none()) return std::nullopt;
    return config_value(configs);
}

using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementMetadata;
using Elements = std::vector<Element>;

Elements elements_from(py::handle list) {
    Elements out;
    // Any iterable is accepted, and each item is converted by `element_from_py`.
    for (py::handle e : list) out.push_back(qavo::binding::element_from_py(e));
    return out;
}

// Python receives a fresh shared copy of the metadata, so a hook that changes it cannot touch the
// record the C++ caller passed by const reference.
py::object metadata_copy(const ElementMetadata& m) { return py::cast(std::make_shared<ElementMetadata>(m)); }

/// Steps of the image loader a Python subclass may replace. The multi-frame builder receives
/// the picture as its prepared file bytes.
struct ImageLoaderHooks final : qavo::binding::Hooked<image::ImageLoader, ImageLoaderHooks> {
    using Hooked::Hooked;
    // The positions give the hook indexes used below: 0 `is_image_file`, 1
    // `_load_multipage_image`, 2 `_load_single_page_image`.
    static constexpr const char* kHooks[] = {"is_image_file", "_load_multipage_image", "_load_single_page_image"};
    bool is_image_file(const std::string& source) const override {
        return hook(0, [&] { return ImageLoader::is_image_file(source); },
                    [&](py::object fn) { return fn(source).cast<bool>(); });
    }
    Elements _load_multipage_image(const std::string& image_bytes, const image::PictureInfo& info,
                                   const ElementMetadata& element_metadata) const override {
        return hook(1, [&] { return ImageLoader::_load_multipage_image(image_bytes, info, element_metadata); },
                    [&](py::object fn) { return elements_from(fn(py::bytes(image_bytes), metadata_copy(element_metadata))); });
    }
    Elements _load_single_page_image(const std::string& image_bytes, const ElementMetadata& element_metadata) const override {
        return hook(2, [&] { return ImageLoader::_load_single_page_image(image_bytes, element_metadata); },
                    [&](py::object fn) { return elements_from(fn(py::bytes(image_bytes), metadata_copy(element_metadata))); });
    }
};

namespace mm = qavo::platform::qavo_multimodal;
using qavo::support::Value;
using Transcripts = std::vector<mm::AudioTranscript>;

// Each converter is cast to its Python form and collected into a new list.
py::list converters_to_py(const transcription::ConverterList& converters) {
    py::list out;
    for (const auto& c : converters) out.append(py::cast(c));
    return out;
}

transcription::ConverterList converters_from_py(py::handle list) {
    transcription::ConverterList out;
    // Each item is turned back into a C++ converter by `as_audio_to_text`.
    for (py::handle c : list) out.push_back(qavo::binding::as_audio_to_text(c));
    return out;
}

Transcripts transcripts_from_py(py::handle list) {
    Transcripts out;
    // Each item must cast to `AudioTranscript`.
    for (py::handle t : list) out.push_back(t.cast<mm::AudioTranscript>());
    return out;
}

struct AudioLoaderHooks final : qavo::binding::Hooked<audio::AudioLoader, AudioLoaderHooks> {
    using Hooked::Hooked;
    // The index order differs from the order of the methods below: `_extract_transcripts` is index
    // 3, although it is defined first.
    static constexpr const char* kHooks[] = {"_initialize_audio_to_text_converters", "_transcribe_audio",
                                             "_convert_transcripts_to_elements", "_extract_transcripts"};
    Transcripts _extract_transcripts(const mm::TextResult& text_result) const override {
        return step(3, [&] { return AudioLoader::_extract_transcripts(text_result); }, text_result);
    }
    transcription::ConverterList _initialize_audio_to_text_converters(const Value& converter_configs) override {
        // A Python override gets the configurations as a Python value. It must answer converters
        // that `converters_from_py` accepts.
        return hook(0, [&] { return AudioLoader::_initialize_audio_to_text_converters(converter_configs); },
                    [&](py::object fn) { return converters_from_py(fn(from_value(converter_configs))); });
    }
    Transcripts _transcribe_audio(const std::string& source, const transcription::ConverterList& converters) override {
        // The converters cross as a Python list, and the override must answer transcripts.
        return hook(1, [&] { return AudioLoader::_transcribe_audio(source, converters); },
                    [&](py::object fn) { return transcripts_from_py(fn(source, converters_to_py(converters))); });
    }
    Elements _convert_transcripts_to_elements(const Transcripts& audio_transcripts, const std::string& source) override {
        // The transcripts are passed to Python through pybind11's own conversion. The override
        // must answer element items.
        return hook(2, [&] { return AudioLoader::_convert_transcripts_to_elements(audio_transcripts, source); },
                    [&](py::object fn) { return elements_from(fn(audio_transcripts, source)); });
    }
};

/// The preset loader's configuration and captioner building, open to Python subclasses.
struct MultiModelHooks final : qavo::binding::Hooked<video::MultiModelVideoCaptionLoader, MultiModelHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_resolve_config", "_build_captioner_kwargs", "_build_video_to_caption"};
    std::tuple<std::string, Value, Value> _resolve_config(const Value& preset_name, const Value& video_captioner_kwargs,
                                                          const Value& video_transcriber_kwargs) const override {
        // The step answers a tuple of the preset name, the captioner settings and the transcriber
        // settings.
        return step(0,
                    [&] {
                        return MultiModelVideoCaptionLoader::_resolve_config(preset_name, video_captioner_kwargs,
                                                                             video_transcriber_kwargs);
                    },
                    preset_name, video_captioner_kwargs, video_transcriber_kwargs);
    }
    // A Python override gets the settings value and answers the value that replaces it.
    Value _build_captioner_kwargs(const Value& captioner_kwargs) const override {
        return step(1, [&] { return MultiModelVideoCaptionLoader::_build_captioner_kwargs(captioner_kwargs); },
                    captioner_kwargs);
    }
    mm::VideoToCaptionPtr _build_video_to_caption(const std::string& preset_name, const Value& video_captioner_kwargs,
                                                  const Value& transcriber_kwargs) override {
        return hook(2,
                    [&] {
                        return MultiModelVideoCaptionLoader::_build_video_to_caption(preset_name, video_captioner_kwargs,
                                                                                     transcriber_kwargs);
                    },
                    [&](py::object fn) {
                        // Whatever the Python override answers is made into a C++ captioner by
                        // `as_video_to_caption`.
                        return qavo::binding::as_video_to_caption(
                            fn(preset_name, from_value(video_captioner_kwargs), from_value(transcriber_kwargs)));
                    });
    }
};

struct VideoTranscriptLoaderHooks final : qavo::binding::Hooked<video::VideoTranscriptLoader, VideoTranscriptLoaderHooks> {
    using Hooked::Hooked;
    static constexpr const char* kHooks[] = {"_resolve_converters", "_transcribe_audio"};
    transcription::ConverterList _resolve_converters(const Value* converter_configs) override {
        return hook(0, [&] { return VideoTranscriptLoader::_resolve_converters(converter_configs); },
                    [&](py::object fn) {
                        // A null configuration pointer reaches Python as None.
                        return converters_from_py(fn(converter_configs ? from_value(*converter_configs) : py::none()));
                    });
    }
    Transcripts _transcribe_audio(const std::string& audio_base64,
                                  const transcription::ConverterList& converters) override {
        return hook(1, [&] { return VideoTranscriptLoader::_transcribe_audio(audio_base64, converters); },
                    [&](py::object fn) { return transcripts_from_py(fn(audio_base64, converters_to_py(converters))); });
    }
};

/// The video caption loader's steps, open to Python subclasses. Records cross as
/// `VideoCaptionMetadata`, `VideoSegment`, `ElementMetadata`, `Media` and `Element`; frames as bytes.
struct VideoCaptionLoaderHooks final : qavo::binding::Hooked<video::VideoCaptionLoader, VideoCaptionLoaderHooks> {
    using Hooked::Hooked;
    using Record = mm::VideoCaptionMetadata;
    using MediaList = video::MediaList;
    // The positions 0 to 5 are the indexes passed to `hook` and `step` in the methods below.
    static constexpr const char* kHooks[] = {"_convert_video_caption_metadata_to_elements",
                                             "_create_segment_level_elements",
                                             "_extract_all_video_media",
                                             "_process_frame_results",
                                             "_create_element_from_segment",
                                             "_create_single_video_element"};
    Elements _convert_video_caption_metadata_to_elements(const Record& record, const std::string& source,
                                                         bool segment_level_elements) override {
        return hook(
            0,
            [&] {
                return VideoCaptionLoader::_convert_video_caption_metadata_to_elements(record, source,
                                                                                       segment_level_elements);
            },
            [&](py::object fn) {
                // The record crosses as a fresh shared copy, and the answer is turned back into
                // elements by the `Elements` form's `from`.
                py::object answer = fn(py::cast(std::make_shared<Record>(record)), source, segment_level_elements);
                return qavo::binding::py_form_t<Elements>::from(answer);
            });
    }
    Elements _create_segment_level_elements(const Record& record, const ElementMetadata& base_metadata,
                                            const std::vector<MediaList>& all_segments_media) override {
        return step(1, [&] { return VideoCaptionLoader::_create_segment_level_elements(record, base_metadata, all_segments_media); },
                    record, base_metadata, all_segments_media);
    }
    std::vector<MediaList> _extract_all_video_media(const std::string& source,
                                                    const std::vector<mm::VideoSegment>& segments) override {
        return step(2, [&] { return VideoCaptionLoader::_extract_all_video_media(source, segments); }, source, segments);
    }
    std::vector<MediaList> _process_frame_results(const std::vector<std::string>& frames,
                                                  const std::vector<double>& timestamps,
                                                  const std::vector<size_t>& counts) override {
        // Without a Python override, the C++ step runs at once, and the frames are not copied.
        // Only an override makes it worth wrapping every frame as `Bytes`, so that frames reach
        // Python as bytes rather than str.
        if (!qavo_overridden(3)) return VideoCaptionLoader::_process_frame_results(frames, timestamps, counts);
        std::vector<qavo::binding::Bytes> frame_bytes;
        for (const auto& f : frames) frame_bytes.push_back({f});
        return step(3, [&] { return VideoCaptionLoader::_process_frame_results(frames, timestamps, counts); },
                    frame_bytes, timestamps, counts);
    }
    qavo_vodoziv::model::Element _create_element_from_segment(const mm::VideoSegment& segment,
                                                              const std::string& video_summary,
                                                              const ElementMetadata& base_metadata,
                                                              const MediaList& segment_media) override {
        return step(4, [&] { return VideoCaptionLoader::_create_element_from_segment(segment, video_summary, base_metadata, segment_media); },
                    segment, video_summary, base_metadata, segment_media);
    }
    qavo_vodoziv::model::Element _create_single_video_element(const Record& record, const ElementMetadata& base_metadata,
                                                              const MediaList& all_media) override {
        return step(5, [&] { return VideoCaptionLoader::_create_single_video_element(record, base_metadata, all_media); },
                    record, base_metadata, all_media);
    }
};

}  // namespace

/// Audio: the audio loader module's model id and default converter configurations.
static void bind_audio_loader_functions(py::module_& m) {
    using namespace qavo::binding;
    // The constant and helper functions are set on the module object answered for the audio
    // loader's path.
    auto audio_module = core_module(m, "qavo_vodoziv.loader.audio.audio_loader");
    audio_module.attr("OPENAI_WHISPER_MODEL_ID") = transcription::OPENAI_WHISPER_MODEL_ID;
    // The default configurations are built again on each call and answered as a new Python value.
    audio_module.def("_build_default_converter_configs", [] { return from_value(audio::_build_default_converter_configs()); });
    audio_module.def("_build_whisper_converter_config", [] { return from_value(transcription::_build_whisper_converter_config()); });
}

/// The speech-to-text converters a transcribing loader tries, its one setting.
const qavo::support::Settings kConverterConfigs{
    {"converter_configs", "Optional[Sequence[Mapping[str, Any]]]", nullptr,
     "the speech-to-text converters to try, in order; default: the built-in list"}};

/// Audio: `AudioLoader` with its converter and transcription steps.
static void bind_audio_loader(py::module_& m) {
    using namespace qavo::binding;
    using audio::AudioLoader;
    auto audio_loader = bind_loader<AudioLoader, AudioLoaderHooks>(m, "qavo_vodoziv.loader.audio.audio_loader", "AudioLoader",
        "Transcribes `source` with converters built from an ordered list of configurations (built on "
        "first use, cached by configuration digest) and makes one element per transcript segment, with "
        "\"start_time\", \"end_time\" and \"lang_id\" in its metadata.");
    def_class_logger(audio_loader);
    // The static step delegates to the transcription module's free function.
    def_static_step(audio_loader, "_extract_transcripts",
                    [](const mm::TextResult& text_result) { return transcription::_extract_transcripts(text_result); },
                    py::arg("text_result"));
    audio_loader
        .def("__init__",
             hooked_init<AudioLoaderHooks>([](py::object converter_configs) {
                 // The configurations are converted while the GIL is held. The loader itself is
                 // then built without it.
                 auto configs = optional_configs(converter_configs);
                 auto loader = without_gil([&] { return std::make_shared<AudioLoaderHooks>(configs); });
                 // The caller's list is the loader's own: read back as it is, changes seen at load.
                 if (PyList_Check(converter_configs.ptr()))
                     ensure_live(std::shared_ptr<AudioLoader>(loader))["default_converter_configs"] = converter_configs;
                 return loader;
             }),
             py::detail::is_new_style_constructor(), settings(kConverterConfigs))
        .def("load",
             [](const std::shared_ptr<AudioLoader>& self, const qavo::binding::FsPath& source, py::handle loaded_elements,
                py::kwargs kwargs) {
                 // Before each load, a stored Python list is converted again. Changes made to it
                 // in place since construction or assignment, for example an appended
                 // configuration, are then in use.
                 if (py::dict* live = find_live(self.get()); live && live->contains("default_converter_configs"))
                     self->default_converter_configs = config_value((*live)["default_converter_configs"]);
                 return contract_load(*self, source, loaded_elements, kwargs);
             },
             py::arg("source"), py::arg("loaded_elements") = py::none())
        .def("_initialize_audio_to_text_converters",
             [](AudioLoader& l, py::handle converter_configs) {
                 // The configurations are converted with the GIL held. The converters are built
                 // without it, through the qualified step, which does not re-enter a Python
                 // override.
                 Value configs = config_value(converter_configs);
                 return converters_to_py(without_gil([&] { return l.AudioLoader::_initialize_audio_to_text_converters(configs); }));
             },
             py::arg("converter_configs"))
        .def("_transcribe_audio",
             [](AudioLoader& l, const std::string& source, py::handle audio_to_text_converters) {
                 // The converters are taken out of Python objects first, so the transcription runs
                 // without touching Python.
                 auto converters = converters_from_py(audio_to_text_converters);
                 return without_gil([&] { return l.AudioLoader::_transcribe_audio(source, converters); });
             },
             py::arg("source"), py::arg("audio_to_text_converters"))
        .def("_convert_transcripts_to_elements",
             [](AudioLoader& l, py::handle audio_transcripts, const std::string& source) {
                 // The transcripts are converted while the GIL is held, then turned into elements
                 // without it.
                 Transcripts t = transcripts_from_py(audio_transcripts);
                 return without_gil([&] { return l.AudioLoader::_convert_transcripts_to_elements(t, source); });
             },
             py::arg("audio_transcripts"), py::arg("source"))
        .def_property(
            "default_converter_configs",
            [](const std::shared_ptr<AudioLoader>& l) -> py::object {
                // The first read stores a Python form of the configurations, so later reads answer
                // that same object. Edits made to it in place are picked up by `load`.
                py::dict& live = ensure_live(l);
                if (!live.contains("default_converter_configs"))
                    live["default_converter_configs"] = from_value(l->default_converter_configs);
                return live["default_converter_configs"];
            },
            [](const std::shared_ptr<AudioLoader>& l, py::object v) {
                // The setter keeps the converted value for the C++ loader and the object given for
                // reads, so both agree until the object is changed in place.
                l->default_converter_configs = config_value(v);
                ensure_live(l)["default_converter_configs"] = v;
            })
        .def_property_readonly("_converter_cache_size", &audio::AudioLoader::converter_cache_size)
        .def_static("_make_converter_cache_key", [](py::object config) { return transcription::_make_converter_cache_key(config_value(config)); });
}

/// Image: `ImageLoader` with its page-loading steps.
static void bind_image_loader(py::module_& m) {
    using namespace qavo::binding;
    using image::ImageLoader;
    // The docstring describes one element per picture or per frame, and recognition by content.
    auto image_loader = bind_loader<ImageLoader, ImageLoaderHooks>(m, "qavo_vodoziv.loader.image.image_loader", "ImageLoader",
        "One element for a single-frame picture (the file's own bytes), one per frame for a multi-frame "
        "one (each frame encoded alone in the picture's format). Files are recognised by their content, "
        "never by their extension.");
    def_class_logger(image_loader);
    image_loader
        .def("__init__", hooked_init<ImageLoaderHooks>([] { return std::make_shared<ImageLoaderHooks>(); }),
             py::detail::is_new_style_constructor())
        .def("is_image_file", [](const ImageLoader& l, const std::string& source) {
            // The file is checked with the GIL released, through the qualified step, which does
            // not re-enter a Python override.
            return without_gil([&] { return l.ImageLoader::is_image_file(source); });
        }, py::arg("source"),
            "Answers whether the file at `source` is a picture this loader reads (by its content); errors "
            "count as no.")
        .def("_load_multipage_image", [](const ImageLoader& l, py::bytes img, py::handle element_metadata) {
            std::string bytes = img;
            // `sync_metadata` is applied to the caller's record before the copy is taken. Only
            // that copy is read while the GIL is released.
            qavo::binding::sync_metadata(element_metadata.cast<ElementMetadata&>());
            ElementMetadata md = element_metadata.cast<ElementMetadata&>();
            return without_gil([&] {
                // Python callers supply only bytes, so the picture's information is probed from
                // them here before the multi-frame step runs.
                return l.ImageLoader::_load_multipage_image(bytes, image::probe_picture(bytes), md);
            });
        }, py::arg("img"), py::arg("element_metadata"))
        .def("_load_single_page_image", [](const ImageLoader& l, py::bytes image_bytes, py::handle element_metadata) {
            std::string bytes = image_bytes;
            qavo::binding::sync_metadata(element_metadata.cast<ElementMetadata&>());
            ElementMetadata md = element_metadata.cast<ElementMetadata&>();
            // The single-frame step needs no picture information, only the bytes and the metadata
            // copy.
            return without_gil([&] { return l.ImageLoader::_load_single_page_image(bytes, md); });
        }, py::arg("image_bytes"), py::arg("element_metadata"));
}

/// Video routines: the video loader utilities' constants and frame and audio routines.
static void bind_video_loader_utils_functions(py::module_& m) {
    using namespace qavo::binding;
    const char* utils_path = "qavo_vodoziv.loader.video.video_loader_utils";
    auto utils = core_module(m, utils_path);
    utils.attr("DEFAULT_SAMPLE_RATE") = video::DEFAULT_SAMPLE_RATE;
    utils.attr("AUDIO_NORMALIZATION_FACTOR") = video::AUDIO_NORMALIZATION_FACTOR;
    utils.attr("INT16_TO_FLOAT_DIVISOR") = video::INT16_TO_FLOAT_DIVISOR;
    utils.attr("GSTREAMER_MAX_BUFFERS") = video::GSTREAMER_MAX_BUFFERS;
    py::set mimes;
    for (const auto& t : video::SUPPORTED_VIDEO_MIME_TYPES) mimes.add(t);
    // The MIME types are exposed as a frozenset, so Python code cannot change the shared set.
    utils.attr("SUPPORTED_VIDEO_MIME_TYPES") = py::module_::import("builtins").attr("frozenset")(mimes);
    utils.def("_gstreamer_available", [] { return video::gstreamer_available(); });
    utils.def("_gstreamer_error_message", [] { return video::gstreamer_error_message(); });
    utils.def("_check_gstreamer_availability", [] { video::_check_gstreamer_availability(); });
    // The file is checked with the GIL released.
    utils.def("is_supported_video_file", [](const qavo::binding::FsPath& path) {
        return without_gil([&] { return video::is_supported_video_file(path); });
    }, py::arg("file_path"));
    utils.def(
        "extract_video_frame_at_timestamp",
        [](const qavo::binding::FsPath& video_source, const std::vector<double>& timestamps, const std::string& output_format,
           std::optional<long long> max_pixels) {
            // The frames are extracted with the GIL released. Each answered frame becomes a bytes
            // item of the returned list. The defaults are "PNG" and no pixel limit.
            auto frames = without_gil([&] {
                return video::extract_video_frame_at_timestamp(video_source, timestamps, output_format, max_pixels);
            });
            py::list out;
            for (const auto& f : frames) out.append(py::bytes(f));
            return out;
        },
        py::arg("video_source"), py::arg("timestamps"), py::arg("output_format") = "PNG",
        py::arg("max_pixels") = py::none());
    utils.def(
        "convert_video_to_audio_bytes",
        [](const qavo::binding::FsPath& video_path, std::optional<int> target_sample_rate, bool normalize_audio,
           const std::string& audio_format, std::optional<std::string> audio_subtype,
           std::optional<long long> max_audio_samples) {
            // The sound track is decoded without the GIL. Its default sample rate is the module's
            // `DEFAULT_SAMPLE_RATE` constant, and it is normalized and written as "WAV" unless the
            // caller says otherwise.
            return py::bytes(without_gil([&] {
                return video::convert_video_to_audio_bytes(video_path, target_sample_rate, normalize_audio, audio_format,
                                                           audio_subtype, max_audio_samples);
            }));
        },
        py::arg("video_path"), py::arg("target_sample_rate") = video::DEFAULT_SAMPLE_RATE, py::arg("normalize_audio") = true,
        py::arg("audio_format") = "WAV", py::arg("audio_subtype") = py::none(),
        py::arg("max_audio_samples") = py::none());
    utils.def(
        "audio_to_bytes",
        [](const std::vector<float>& audio_data, int sample_rate, const std::string& audio_format,
           std::optional<std::string> subtype) {
            // The samples are encoded without the GIL and answered as bytes.
            return py::bytes(without_gil([&] { return video::audio_to_bytes(audio_data, sample_rate, audio_format, subtype); }));
        },
        py::arg("audio_data"), py::arg("sample_rate"), py::arg("audio_format") = "WAV", py::arg("subtype") = py::none());
    utils.def(
        "_resample_audio",
        [](const std::vector<float>& audio_data, int original_rate, int target_rate) {
            // Resampling runs without the GIL and answers a new list of samples.
            return without_gil([&] { return video::_resample_audio(audio_data, original_rate, target_rate); });
        },
        py::arg("audio_data"), py::arg("original_rate"), py::arg("target_rate"));
}

/// Video loaders: `VideoCaptionLoader` with its captioner and element-building steps.
static void bind_video_caption_loader(py::module_& m) {
    using namespace qavo::binding;
    using video::VideoCaptionLoader;
    // `video_to_caption` is marked required. `segment_level_elements` defaults to the loader's own
    // constant.
    static const qavo::support::Settings kSettings{
        {"video_to_caption", "Any", qavo::support::kRequired, "the captioner"},
        {"segment_level_elements", "bool", VideoCaptionLoader::kDefaultSegmentLevelElements,
         "one element per segment instead of one for the whole video"}};
    auto loader = bind_loader<VideoCaptionLoader, VideoCaptionLoaderHooks>(
        m, "qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader",
        "One element for the whole video (text: the summary), or one per segment (text: its captions "
        "joined by blanks), carrying the caption record: `video_summary`, `segments` and `media`.");
    def_class_logger(loader);
    loader
        .def("__init__",
             hooked_init<VideoCaptionLoaderHooks>([](py::object video_to_caption, bool segment_level_elements) {
                 // The captioner object is converted for the C++ loader. The object as given is
                 // also stored, so the property below answers it unchanged.
                 auto made = std::make_shared<VideoCaptionLoaderHooks>(as_video_to_caption(video_to_caption),
                                                                       segment_level_elements);
                 // The captioner given is the one read back.
                 ensure_live(std::shared_ptr<VideoCaptionLoader>(made))["video_to_caption"] = video_to_caption;
                 return made;
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def_readwrite("segment_level_elements", &video::VideoCaptionLoader::segment_level_elements)
        .def_property(
            "video_to_caption",
            [](const std::shared_ptr<VideoCaptionLoader>& l) -> py::object {
                // The property answers the stored Python object if there is one. Otherwise it
                // answers the C++ captioner cast to Python.
                if (py::dict* live = find_live(l.get()); live && live->contains("video_to_caption"))
                    return (*live)["video_to_caption"];
                return py::cast(l->video_to_caption);
            },
            [](const std::shared_ptr<VideoCaptionLoader>& l, py::object v) {
                // Assignment updates both the C++ captioner and the stored object, so later reads
                // answer the object assigned.
                l->video_to_caption = as_video_to_caption(v);
                ensure_live(l)["video_to_caption"] = v;
            });
    {
        using Record = mm::VideoCaptionMetadata;
        using MediaList = video::MediaList;
        loader.def(
            "_convert_video_caption_metadata_to_elements",
            [](VideoCaptionLoader& self, const Record& record, const std::string& source, bool segment_level_elements) {
                // The C++ step runs without the GIL. Its elements are then converted by the
                // `Elements` form's `to`.
                return qavo::binding::py_form_t<Elements>::to(without_gil([&] {
                    return self.VideoCaptionLoader::_convert_video_caption_metadata_to_elements(record, source,
                                                                                               segment_level_elements);
                }));
            },
            py::arg("video_caption_metadata"), py::arg("source"), py::arg("segment_level_elements"));
        def_step(loader, "_create_segment_level_elements",
                 [](VideoCaptionLoader& self, const Record& record, const ElementMetadata& base_metadata,
                    const std::vector<MediaList>& all_segments_media) {
                     return self.VideoCaptionLoader::_create_segment_level_elements(record, base_metadata, all_segments_media);
                 },
                 py::arg("video_caption_metadata"), py::arg("base_metadata"), py::arg("all_segments_media"));
        def_step(loader, "_extract_all_video_media",
                 [](VideoCaptionLoader& self, const std::string& source, const std::vector<mm::VideoSegment>& segments) {
                     return self.VideoCaptionLoader::_extract_all_video_media(source, segments);
                 },
                 py::arg("source"), py::arg("segments"));
        def_step(loader, "_process_frame_results",
                 [](VideoCaptionLoader& self, const std::vector<qavo::binding::Bytes>& frames,
                    const std::vector<double>& timestamps, const std::vector<size_t>& counts) {
                     // Each frame's `Bytes` data is copied into a string before the C++ step runs.
                     std::vector<std::string> data;
                     for (const auto& f : frames) data.push_back(f.data);
                     return self.VideoCaptionLoader::_process_frame_results(data, timestamps, counts);
                 },
                 py::arg("frames"), py::arg("timestamps"), py::arg("counts"));
        def_step(loader, "_create_element_from_segment",
                 [](VideoCaptionLoader& self, const mm::VideoSegment& segment, const std::string& video_summary,
                    const ElementMetadata& base_metadata, const MediaList& segment_media) {
                     return self.VideoCaptionLoader::_create_element_from_segment(segment, video_summary, base_metadata,
                                                                                 segment_media);
                 },
                 py::arg("segment"), py::arg("video_summary"), py::arg("base_metadata"), py::arg("segment_media"));
        def_step(loader, "_create_single_video_element",
                 [](VideoCaptionLoader& self, const Record& record, const ElementMetadata& base_metadata,
                    const MediaList& all_media) {
                     return self.VideoCaptionLoader::_create_single_video_element(record, base_metadata, all_media);
                 },
                 py::arg("video_caption_metadata"), py::arg("base_metadata"), py::arg("all_media"));
    }
}

/// Video loaders: `MultiModelVideoCaptionLoader` with its presets and configuration steps.
static void bind_multi_model_video_caption_loader(py::module_& m) {
    using namespace qavo::binding;
    // The preset table is copied into a Python dict keyed by preset name and attached to the class
    // below.
    py::dict required;
    for (const auto& [preset, name] : video::REQUIRED_KWARGS_BY_PRESET) required[py::str(preset)] = name;
    using video::MultiModelVideoCaptionLoader;
    auto multi = bind_loader<MultiModelVideoCaptionLoader, MultiModelHooks>(
        m, "qavo_vodoziv.loader.video.multi_model_video_caption_loader", "MultiModelVideoCaptionLoader",
        "Captions a video with `HybridVideoToCaption.from_preset`; defaults from construction apply only "
        "when a call brings no configuration at all, and then as one set.");
    def_class_logger(multi);
    def_step(multi, "_resolve_config",
             [](const MultiModelVideoCaptionLoader& l, const Value& preset_name, const Value& video_captioner_kwargs,
                const Value& video_transcriber_kwargs) {
                 return l.MultiModelVideoCaptionLoader::_resolve_config(preset_name, video_captioner_kwargs,
                                                                        video_transcriber_kwargs);
             },
             py::arg("preset_name"), py::arg("video_captioner_kwargs"), py::arg("video_transcriber_kwargs"));
    // The static step calls the public `build_captioner_kwargs`, which does not pass through the
    // instance hook.
    def_static_step(multi, "_build_captioner_kwargs",
                    [](const Value& captioner_kwargs) {
                        return MultiModelVideoCaptionLoader::build_captioner_kwargs(captioner_kwargs);
                    },
                    py::arg("captioner_kwargs"));
    multi.def(
        "_build_video_to_caption",
        [](MultiModelVideoCaptionLoader& l, const std::string& preset_name, py::handle video_captioner_kwargs,
           py::handle transcriber_kwargs) {
            // Both settings are converted with the GIL held. The captioner is built without it,
            // through the qualified step.
            Value captioner = to_value(video_captioner_kwargs);
            Value transcriber = to_value(transcriber_kwargs);
            return without_gil([&] {
                return l.MultiModelVideoCaptionLoader::_build_video_to_caption(preset_name, captioner, transcriber);
            });
        },
        py::arg("preset_name"), py::arg("video_captioner_kwargs"), py::arg("transcriber_kwargs"));
    static const qavo::support::Settings kSettings{
        {"default_preset_name", "Any", nullptr, "the preset of captioner and transcriber a call uses unless it names one"},
        {"default_video_captioner_kwargs", "Optional[Mapping[str, Any]]", nullptr, "settings of the video captioner"},
        {"default_video_transcriber_kwargs", "Optional[Mapping[str, Any]]", nullptr, "settings of the transcriber"}};
    multi
        .def("__init__",
             hooked_init<MultiModelHooks>([](py::object preset, py::object captioner, py::object transcriber) {
                 // The three arguments are converted to values before construction. Each stays
                 // readable only through the read-only properties bound below.
                 return std::make_shared<MultiModelHooks>(to_value(preset), to_value(captioner), to_value(transcriber));
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def_property_readonly("default_preset_name", [](const video::MultiModelVideoCaptionLoader& l) { return from_value(l.default_preset_name); })
        .def_property_readonly("default_video_captioner_kwargs",
                               [](const video::MultiModelVideoCaptionLoader& l) { return from_value(l.default_video_captioner_kwargs); })
        .def_property_readonly("default_video_transcriber_kwargs",
                               [](const video::MultiModelVideoCaptionLoader& l) { return from_value(l.default_video_transcriber_kwargs); })
        .attr("REQUIRED_KWARGS_BY_PRESET") = required;
}

/// Video loaders: the transcript loader module's model id and default converter configurations.
static void bind_video_transcript_loader_functions(py::module_& m) {
    using namespace qavo::binding;
    auto transcript_module = core_module(m, "qavo_vodoziv.loader.video.video_transcript_loader");
    transcript_module.attr("OPENAI_WHISPER_MODEL_ID") = transcription::OPENAI_WHISPER_MODEL_ID;
    // The transcript module gets its own default configurations, built by the video loader code.
    transcript_module.def("_build_default_converter_configs", [] { return from_value(video::_build_default_converter_configs()); });
}

/// Video loaders: `VideoTranscriptLoader` with its converter and transcription steps.
static void bind_video_transcript_loader(py::module_& m) {
    using namespace qavo::binding;
    using video::VideoTranscriptLoader;
    bind_loader<VideoTranscriptLoader, VideoTranscriptLoaderHooks>(m, "qavo_vodoziv.loader.video.video_transcript_loader",
                                                                   "VideoTranscriptLoader",
        "Extracts the sound track (16 kHz mono WAV), hands its base64 text to an ordered list of speech- "
        "recognition converters until one succeeds, and makes one element per segment.")
        .def("__init__",
             hooked_init<VideoTranscriptLoaderHooks>([](py::object converter_configs) {
                 // The configurations are converted with the GIL held, and construction runs
                 // without it.
                 auto configs = optional_configs(converter_configs);
                 return without_gil([&] { return std::make_shared<VideoTranscriptLoaderHooks>(configs); });
             }),
             py::detail::is_new_style_constructor(), settings(kConverterConfigs))
        .def("_resolve_converters",
             [](VideoTranscriptLoader& l, py::handle converter_configs) {
                 // None becomes a null pointer. Any other object is converted and passed by its
                 // address, which is valid until the call returns.
                 std::optional<Value> configs = optional_configs(py::reinterpret_borrow<py::object>(converter_configs));
                 return converters_to_py(without_gil(
                     [&] { return l.VideoTranscriptLoader::_resolve_converters(configs ? &*configs : nullptr); }));
             },
             py::arg("converter_configs") = py::none())
        .def("_transcribe_audio",
             [](VideoTranscriptLoader& l, const std::string& audio_base64, py::handle audio_to_text_converters) {
                 // The converters are taken out of Python objects first, so the transcription runs
                 // without touching Python.
                 auto converters = converters_from_py(audio_to_text_converters);
                 return without_gil([&] { return l.VideoTranscriptLoader::_transcribe_audio(audio_base64, converters); });
             },
             py::arg("audio_base64"), py::arg("audio_to_text_converters"))
        .def_property(
            "default_converter_configs", [](const video::VideoTranscriptLoader& l) { return from_value(l.default_converter_configs); },
            [](video::VideoTranscriptLoader& l, py::object v) { l.default_converter_configs = to_value(v); })
        .def_property_readonly("_converter_cache_size", &video::VideoTranscriptLoader::converter_cache_size)
        .def_static("_make_converter_cache_key", [](py::object config) { return transcription::_make_converter_cache_key(config_value(config)); });
}

// Each module's constants and functions are set before its loader class is bound. The audio, image
// and video parts are bound in that order.
void init_loader_media(py::module_& m) {
    bind_audio_loader_functions(m);
    bind_audio_loader(m);
    bind_image_loader(m);
    bind_video_loader_utils_functions(m);
    bind_video_caption_loader(m);
    bind_multi_model_video_caption_loader(m);
    bind_video_transcript_loader_functions(m);
    bind_video_transcript_loader(m);
}
