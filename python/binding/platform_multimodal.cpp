// Python binding of the converter layer: records, the provider registry, the hybrid captioner,
// and adapters that run a host's converters (coroutines included) from C++.
#include <pybind11/stl.h>

#include "base/record_binding.hpp"
#include "base/stage_binding.hpp"
#include "media_converters.hpp"
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "platform/qavo_multimodal/modality_converter/hybrid_video_to_caption.hpp"
#include "platform/qavo_multimodal/schema.hpp"

namespace py = pybind11;
namespace mm = qavo::platform::qavo_multimodal;
using qavo::binding::from_value;
using qavo::binding::to_value;

namespace qavo::binding {

namespace {

/// A host's result: a bound TextResult, or any object with `result` and `metadata`.
mm::TextResult text_result_from(py::handle obj) {
    // A bound TextResult is copied; otherwise `result` is read through str and `metadata` is
    // sorted by kind. Both attributes must exist on the object.
    if (py::isinstance<mm::TextResult>(obj)) return obj.cast<mm::TextResult>();
    mm::TextResult r;
    r.result = py::str(obj.attr("result")).cast<std::string>();
    py::object metadata = obj.attr("metadata");
    // A transcript record is kept typed; JSON-like values and dicts are dumped as maps; a record
    // with model_dump is dumped and its type name kept; any other object keeps only its type name
    // and no metadata.
    if (py::isinstance<mm::AudioTranscriptMetadata>(metadata)) {
        r.transcript = std::make_shared<mm::AudioTranscriptMetadata>(metadata.cast<mm::AudioTranscriptMetadata>());
    } else if (is_json_like(metadata) || py::isinstance<py::dict>(metadata)) {
        r.metadata = dumped_value(metadata);
    } else if (py::hasattr(metadata, "model_dump")) {
        r.other_type_name = qavo::binding::type_name(metadata);
        r.metadata = dumped_value(metadata.attr("model_dump")());
    } else {
        r.other_type_name = qavo::binding::type_name(metadata);
    }
    return r;
}

// Shared by both converter adapters: with the GIL held it calls the host's convert, awaits the
// answer when it is awaitable and reads it with text_result_from, all inside call_host.
mm::TextResult call_convert(const PyRef& obj, const std::string& source) {
    qavo::binding::GilAcquire gil;
    return call_host([&] { return text_result_from(drive_awaitable(obj.get().attr("convert")(source))); });
}

// Takes the GIL because the name is read from the host object's type.
std::string type_name_of(const PyRef& obj) {
    qavo::binding::GilAcquire gil;
    return qavo::binding::type_name(obj.get());
}

}  // namespace

// Adapter running a host speech-recognition object as a C++ converter; convert and class_name both
// call back into Python.
class PyAudioToText : public mm::BaseAudioToText {
public:
    explicit PyAudioToText(py::object obj) : obj_(std::move(obj)) {}
    mm::TextResult convert(const std::string& source) override { return call_convert(obj_, source); }
    std::string class_name() const override { return type_name_of(obj_); }

private:
    PyRef obj_;
};

// Adapter for a host video captioner, built the same way as PyAudioToText.
class PyVideoToCaption : public mm::BaseVideoToCaption {
public:
    explicit PyVideoToCaption(py::object obj) : obj_(std::move(obj)) {}
    mm::TextResult convert(const std::string& source) override { return call_convert(obj_, source); }
    std::string class_name() const override { return type_name_of(obj_); }

private:
    PyRef obj_;
};

// Any object that is not a bound captioner is wrapped as given; no convert check is made here,
// unlike in as_audio_to_text.
mm::VideoToCaptionPtr as_video_to_caption(py::handle obj) {
    if (py::isinstance<mm::BaseVideoToCaption>(obj)) return obj.cast<mm::VideoToCaptionPtr>();
    return std::make_shared<PyVideoToCaption>(py::reinterpret_borrow<py::object>(obj));
}

// A bound converter is cast directly; other objects need convert or a TypeError is raised.
mm::AudioToTextPtr as_audio_to_text(py::handle obj) {
    if (py::isinstance<mm::BaseAudioToText>(obj)) return obj.cast<mm::AudioToTextPtr>();
    if (!py::hasattr(obj, "convert")) throw py::type_error("an audio to text converter needs a convert(source) operation");
    return std::make_shared<PyAudioToText>(py::reinterpret_borrow<py::object>(obj));
}

}  // namespace qavo::binding

namespace {

/// Reads a video caption record's field by name, as its `__getattr__` answers.
py::object caption_field(const qavo::binding::Value& fields, const std::string& name) {
    // A missing name raises AttributeError, so Python's hasattr and getattr with a default behave
    // as on an ordinary object.
    auto it = fields.find(name);
    if (it == fields.end()) throw py::attribute_error(name);
    return qavo::binding::from_value(*it);
}

/// The transcript segment record.
void bind_audio_transcript(py::module_& m, const char* schema) {
    using namespace qavo::binding;
    // Only text is required; the times and the language default to None.
    static const qavo::support::Settings kSettings{{"text", "str", qavo::support::kRequired},
                                                   {"start_time", "Any", nullptr, "seconds from the start"},
                                                   {"end_time", "Any", nullptr, "seconds from the start"},
                                                   {"lang_id", "Optional[str]", nullptr, "the language"}};

    auto transcript = bind_class<mm::AudioTranscript>(m, schema, "AudioTranscript",
        "One timed transcript segment. Times and language are kept as the converter gave them.");
    transcript
        .def(py::init([](std::string text, py::object start_time, py::object end_time, py::object lang_id) {
                 mm::AudioTranscript t;
                 t.text = std::move(text);
                 // Times and language are stored as to_value gives them, without checking their
                 // kind or range.
                 t.start_time = to_value(start_time);
                 t.end_time = to_value(end_time);
                 t.lang_id = to_value(lang_id);
                 return std::make_shared<mm::AudioTranscript>(std::move(t));
             }),
             settings(kSettings))
        .def_readonly("text", &mm::AudioTranscript::text)
        .def_property_readonly("start_time", [](const mm::AudioTranscript& t) { return from_value(t.start_time); })
        .def_property_readonly("end_time", [](const mm::AudioTranscript& t) { return from_value(t.end_time); })
        .def_property_readonly("lang_id", [](const mm::AudioTranscript& t) { return from_value(t.lang_id); })
        .def("model_dump", [](const mm::AudioTranscript& t) { return from_value(t.dump()); });
    def_model_protocol(transcript);
}

/// The transcript record: its segments in order.
void bind_audio_transcript_metadata(py::module_& m, const char* schema) {
    using namespace qavo::binding;
    // segments defaults to an empty list.
    static const qavo::support::Settings kSettings{
        {"segments", "Sequence[AudioTranscript]", Value::array(), "the transcript's segments in order", "[]"}};

    bind_class<mm::AudioTranscriptMetadata>(m, schema, "AudioTranscriptMetadata",
        "What speech recognition answers in `TextResult.metadata`.")
        .def(py::init([](std::vector<std::shared_ptr<mm::AudioTranscript>> segments) {
                 auto md = std::make_shared<mm::AudioTranscriptMetadata>();
                 for (auto& s : segments) md->segments.push_back(*s);
                 return md;
             }),
             settings(kSettings))
        .def_property_readonly("segments", [](const mm::AudioTranscriptMetadata& md) {
            py::list out;
            // Each read builds fresh Python objects from copies of the segments, so two reads give
            // equal but distinct objects.
            for (const auto& s : md.segments) out.append(py::cast(std::make_shared<mm::AudioTranscript>(s)));
            return out;
        });
}

/// A converter's answer: its text and its metadata.
void bind_text_result(py::module_& m, const char* schema) {
    using namespace qavo::binding;
    // metadata defaults to None.
    static const qavo::support::Settings kSettings{
        {"result", "str", ""}, {"metadata", "Any", nullptr, "an AudioTranscriptMetadata, a map or None"}};

    bind_class<mm::TextResult>(m, schema, "TextResult",
                               "A converter's answer: a text and metadata that may be a transcript record, a map or null.")
        .def(py::init([](std::string result, py::object metadata) {
                 mm::TextResult r;
                 r.result = std::move(result);
                 // Only a bound transcript record stays typed; any other metadata, None included,
                 // goes through dumped_value.
                 if (py::isinstance<mm::AudioTranscriptMetadata>(metadata))
                     r.transcript = std::make_shared<mm::AudioTranscriptMetadata>(metadata.cast<mm::AudioTranscriptMetadata>());
                 else
                     r.metadata = dumped_value(metadata);
                 return std::make_shared<mm::TextResult>(std::move(r));
             }),
             settings(kSettings))
        .def_readonly("result", &mm::TextResult::result)
        .def_property_readonly("metadata", [](const mm::TextResult& r) -> py::object {
            // The typed transcript wins when present; otherwise the stored map, or null, is
            // converted back.
            if (r.transcript) return py::cast(r.transcript);
            return from_value(r.metadata);
        });
}

/// A video key frame record, read by field name.
void bind_key_frame(py::module_& m, const char* schema) {
    using namespace qavo::binding;

    auto keyframe = bind_class<mm::KeyFrame>(m, schema, "KeyFrame",
        "A keyframe of a video segment: `time_offset` seconds from the start and its caption; other keys "
        "are kept after these two.");
    keyframe
        .def(py::init([](py::kwargs fields) { return std::make_shared<mm::KeyFrame>(mm::KeyFrame::from_value(dumped_value(fields))); }))
        .def("__getattr__", [](const mm::KeyFrame& k, const std::string& name) { return caption_field(k.fields, name); })
        .def("model_dump", [](const mm::KeyFrame& k) { return from_value(k.fields); })
        .def("__eq__", [](const mm::KeyFrame& a, const mm::KeyFrame& b) { return a.fields == b.fields; })
        .def("__repr__", [](const mm::KeyFrame& k) { return "KeyFrame(" + k.fields.dump() + ")"; });
    def_model_protocol(keyframe);
}

/// A video segment record: its key frames and its fields by name.
void bind_video_segment(py::module_& m, const char* schema) {
    using namespace qavo::binding;

    auto segment = bind_class<mm::VideoSegment>(m, schema, "VideoSegment",
        "One time span of a video: its start and end, its captions and its keyframes, plus any other "
        "keys the converter gave (kept after the declared ones).");
    segment
        .def(py::init([](py::kwargs fields) {
            // Keyword arguments are dumped into one map and VideoSegment::from_value builds the
            // record from it, key frames included.
            return std::make_shared<mm::VideoSegment>(mm::VideoSegment::from_value(dumped_value(fields)));
        }))
        .def_property_readonly("keyframes", [](const mm::VideoSegment& s) {
            py::list out;
            // Each read wraps copies of the key frames, so changes to the returned list do not
            // reach the segment.
            for (const auto& k : s.keyframes) out.append(py::cast(std::make_shared<mm::KeyFrame>(k)));
            return out;
        })
        .def("__getattr__", [](const mm::VideoSegment& s, const std::string& name) { return caption_field(s.fields, name); })
        .def("model_dump", [](const mm::VideoSegment& s) { return from_value(s.dump()); })
        .def("__eq__", [](const mm::VideoSegment& a, const mm::VideoSegment& b) { return a.dump() == b.dump(); })
        .def("__repr__", [](const mm::VideoSegment& s) { return "VideoSegment(" + s.dump().dump() + ")"; });
    def_model_protocol(segment);
}

/// The video caption record: the summary and the segments.
void bind_video_caption_metadata(py::module_& m, const char* schema) {
    using namespace qavo::binding;
    static const qavo::support::Settings kSettings{
        {"video_summary", "str", ""},
        {"segments", "Sequence[Mapping[str, Any]]", Value::array(), "the segments, each a VideoSegment's map", "[]"}};

    auto caption_metadata = bind_class<mm::VideoCaptionMetadata>(m, schema, "VideoCaptionMetadata",
        "A video's summary and its segments, validated.");
    caption_metadata
        .def(py::init([](std::string video_summary, py::handle segments) {
                 // The segments are dumped to a Value first and build receives them together with
                 // the summary.
                 return std::make_shared<mm::VideoCaptionMetadata>(
                     mm::VideoCaptionMetadata::build(std::move(video_summary), dumped_value(segments)));
             }),
             settings(kSettings))
        .def_readonly("video_summary", &mm::VideoCaptionMetadata::video_summary)
        .def_property_readonly("segments", [](const mm::VideoCaptionMetadata& md) {
            py::list out;
            for (const auto& s : md.segments) out.append(py::cast(std::make_shared<mm::VideoSegment>(s)));
            return out;
        })
        .def("model_dump", [](const mm::VideoCaptionMetadata& md) {
            // model_dump is assembled from the summary and each segment's own dump, in segment
            // order.
            Value segments = Value::array();
            for (const auto& s : md.segments) segments.push_back(s.dump());
            return from_value(Value{{"video_summary", md.video_summary}, {"segments", std::move(segments)}});
        });
    def_model_protocol(caption_metadata);
}

/// Speech-recognition converters as loaders hand them to their steps.
void bind_base_audio_to_text(py::module_& m) {
    using namespace qavo::binding;

    bind_class<mm::BaseAudioToText>(m, "qavo_vodoziv.platform.qavo_multimodal.modality_converter.audio_to_text",
                                    "BaseAudioToText")
        .def("convert", [](mm::BaseAudioToText& c, const std::string& source) {
            // The conversion runs with the GIL released; its result is copied into a shared
            // pointer that Python then holds.
            return without_gil([&] { return std::make_shared<mm::TextResult>(c.convert(source)); });
        }, py::arg("source"));
}

/// The video caption converter contract.
void bind_base_video_to_caption(py::module_& m) {
    using namespace qavo::binding;

    bind_class<mm::BaseVideoToCaption>(
        m, "qavo_vodoziv.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption",
        "BaseVideoToCaption");
}

/// The hybrid video captioner, made from a preset.
void bind_hybrid_video_to_caption(py::module_& m) {
    using namespace qavo::binding;

    bind_class<mm::HybridVideoToCaption, mm::BaseVideoToCaption>(
        m, "qavo_vodoziv.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption",
        "HybridVideoToCaption",
        "A captioner built from a preset. Captioner settings: `lm_invoker_kwargs` {`model_id` "
        "provider/model, `credentials`, optional `base_url`} and optional `segment_duration` (seconds, "
        "default 10) and `prompt`. Transcriber settings: flat speech-recognition settings (`model_id`, "
        "`api_key`, ...), as the converter builder takes them.")
        .def_static(
            "from_preset",
            [](const std::string& preset_name, py::object video_captioner_kwargs, py::object transcriber_kwargs) {
                // from_preset's result is cast down so Python gets the HybridVideoToCaption type
                // with its preset and settings properties; the cast assumes from_preset built that
                // type.
                return std::static_pointer_cast<mm::HybridVideoToCaption>(mm::HybridVideoToCaption::from_preset(
                    preset_name, to_value(video_captioner_kwargs), to_value(transcriber_kwargs)));
            },
            py::kw_only(), py::arg("preset_name"), py::arg("video_captioner_kwargs") = py::dict(),
            py::arg("transcriber_kwargs") = py::dict(),
            "Builds a converter for a `HybridPreset` with the model settings it needs; ValueError for an "
            "unknown preset or missing settings.")
        .def_property_readonly("preset", &mm::HybridVideoToCaption::preset)
        .def_property_readonly("video_captioner_kwargs", [](const mm::HybridVideoToCaption& h) { return from_value(h.captioner_kwargs()); })
        .def_property_readonly("transcriber_kwargs", [](const mm::HybridVideoToCaption& h) { return from_value(h.transcriber_kwargs()); })
        .def("convert", [](mm::HybridVideoToCaption& h, const std::string& source) {
            // As in the base converter, the conversion runs with the GIL released and the result
            // is handed over in a shared pointer.
            return without_gil([&] { return std::make_shared<mm::TextResult>(h.convert(source)); });
        },
            "Reads a video and answers its captions: the segments with their texts and key frames.");
}

/// The provider registry of the modality converter builder.
void bind_modality_converter_builder_functions(py::module_& m) {
    using namespace qavo::binding;

    auto builder = core_module(m, "qavo_vodoziv.platform.qavo_multimodal.builder.modality_converter_builder");
    builder.def(
        "register_audio_to_text_provider",
        [](const std::string& provider, py::object factory) {
            // The factory reference is owned by a shared pointer captured by the callback, so it
            // lives as long as that registration.
            PyRef* held = new PyRef(factory);
            std::shared_ptr<PyRef> keep(held);
            mm::register_audio_to_text_provider(
                provider, [keep](const std::string& model, const qavo::support::Kwargs& kwargs) -> mm::AudioToTextPtr {
                    // The factory is Python code, so the GIL is taken before it is called.
                    qavo::binding::GilAcquire gil;
                    // The settings become keyword arguments, so the call is factory(model,
                    // **settings).
                    py::object converter = call_host([&] { return keep->get()(model, **from_kwargs(kwargs)); });
                    // The factory's answer is always wrapped in PyAudioToText, even a bound
                    // converter, and its convert is not checked here.
                    return std::make_shared<PyAudioToText>(converter);
                });
        },
        py::arg("provider"), py::arg("factory"),
        "Adds a speech-recognition provider: factory(model_name, **settings) answers an object with an "
        "(async) convert(source) answering a TextResult.");
    // Unregistering maps straight onto the library function.
    builder.def("unregister_audio_to_text_provider", &mm::unregister_audio_to_text_provider, py::arg("provider"));
}

}  // namespace

// Schema records are bound before the converters that answer them, and BaseVideoToCaption before
// HybridVideoToCaption, since pybind11 needs a base class registered before a class deriving from
// it.
void init_platform_multimodal(py::module_& m) {
    using namespace qavo::binding;
    const char* schema = "qavo_vodoziv.platform.qavo_multimodal.schema";
    bind_audio_transcript(m, schema);
    bind_audio_transcript_metadata(m, schema);
    bind_text_result(m, schema);

    // Video caption records, as the video caption loader hands them to its steps: built from
    // keyword arguments (validated), read by field name, dumped to plain maps.
    bind_key_frame(m, schema);
    // VideoSegment is bound after KeyFrame, whose objects its keyframes property answers.
    bind_video_segment(m, schema);
    bind_video_caption_metadata(m, schema);
    bind_base_audio_to_text(m);
    bind_base_video_to_caption(m);
    bind_hybrid_video_to_caption(m);
    bind_modality_converter_builder_functions(m);
}
