// Converter records and their validation.
#include "platform/qavo_multimodal/schema.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_multimodal {

using support::ValidationError;

// Converts converter answers held as Values into checked records and back. Each from_value
// validates the declared keys, throwing ValidationError (or TypeError for a transcript segment
// that is not a map), and keeps any other keys unchecked in a `fields` map. Each dump rebuilds a
// Value from that map. VideoCaptionMetadata::build validates a list of segments, and each segment
// validates its keyframes through KeyFrame::from_value, so one bad keyframe fails the whole build.
// TextResult::metadata_type_name reports which metadata form a result holds.
Value AudioTranscript::dump() const {
    Value v = Value::object();
    v["text"] = text;
    v["start_time"] = start_time;
    v["end_time"] = end_time;
    v["lang_id"] = lang_id;
    return v;
}

AudioTranscript AudioTranscript::from_value(const Value& v) {
    if (!v.is_object()) throw support::TypeError("a transcript segment must be a mapping");
    auto it = v.find("text");
    if (it == v.end() || !it->is_string()) throw ValidationError("AudioTranscript: text must be a string");
    AudioTranscript t;
    t.text = it->get<std::string>();
    // A missing time or language becomes a null Value; a present one is copied whatever its type,
    // since nothing checks it.
    t.start_time = v.value("start_time", Value());
    t.end_time = v.value("end_time", Value());
    t.lang_id = v.value("lang_id", Value());
    return t;
}

std::string TextResult::metadata_type_name() const {
    // The transcript pointer wins over an explicit name, and an explicit name wins over the name
    // pyfmt derives from `metadata`.
    if (transcript) return "AudioTranscriptMetadata";
    if (!other_type_name.empty()) return other_type_name;
    return support::pyfmt::type_name(metadata);
}

KeyFrame KeyFrame::from_value(const Value& v) {
    if (!v.is_object()) throw ValidationError("KeyFrame: a keyframe must be a mapping");
    KeyFrame k;
    auto off = v.find("time_offset");
    if (off == v.end() || !off->is_number())
        throw ValidationError("KeyFrame: time_offset is required and must be a number");
    k.fields["time_offset"] = *off;
    auto cap = v.find("caption");
    if (cap != v.end() && !cap->is_string()) throw ValidationError("KeyFrame: caption must be a string");
    // A missing caption becomes an empty string, so `fields` always holds both declared keys after
    // validation.
    k.fields["caption"] = cap == v.end() ? Value("") : *cap;
    // Declared keys are skipped here so their checked values are not overwritten; all other keys
    // are copied unchecked.
    for (auto& [key, value] : v.items())
        if (key != "time_offset" && key != "caption") k.fields[key] = value;
    return k;
}

VideoSegment VideoSegment::from_value(const Value& v) {
    if (!v.is_object()) throw ValidationError("VideoSegment: a segment must be a mapping");
    VideoSegment s;
    // An absent or null key gives a null Value and a number passes through; any other type throws,
    // so {"start_time": "3"} fails.
    auto num_or_null = [&](const char* key) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) return Value();
        if (!it->is_number()) throw ValidationError(std::string("VideoSegment: ") + key + " must be a number");
        return *it;
    };
    s.fields["start_time"] = num_or_null("start_time");
    s.fields["end_time"] = num_or_null("end_time");
    auto cap = v.find("segment_caption");
    Value captions = Value::array();
    // An absent or null caption list is stored as an empty list, never as null.
    if (cap != v.end() && !cap->is_null()) {
        if (!cap->is_array()) throw ValidationError("VideoSegment: segment_caption must be a list of strings");
        for (const auto& c : *cap) {
            if (!c.is_string()) throw ValidationError("VideoSegment: segment_caption must be a list of strings");
            captions.push_back(c);
        }
    }
    s.fields["segment_caption"] = std::move(captions);
    auto kf = v.find("keyframes");
    if (kf != v.end() && !kf->is_null()) {
        if (!kf->is_array()) throw ValidationError("VideoSegment: keyframes must be a list");
        for (const auto& k : *kf) s.keyframes.push_back(KeyFrame::from_value(k));
    }
    // The raw keyframes are parsed into `keyframes`; this empty placeholder also stops the copy
    // loop below from storing the unparsed list. dump replaces it.
    s.fields["keyframes"] = Value::array();
    for (auto& [key, value] : v.items())
        if (!s.fields.contains(key)) s.fields[key] = value;
    return s;
}

Value VideoSegment::dump() const {
    Value v = fields;
    Value kfs = Value::array();
    // Keyframes are rebuilt from each parsed KeyFrame's fields, in parse order.
    for (const auto& k : keyframes) kfs.push_back(k.fields);
    v["keyframes"] = std::move(kfs);
    return v;
}

VideoCaptionMetadata VideoCaptionMetadata::build(std::string video_summary, const Value& segments) {
    if (!segments.is_array()) throw ValidationError("VideoCaptionMetadata: segments must be a list");
    VideoCaptionMetadata m;
    m.video_summary = std::move(video_summary);
    // Any invalid segment throws, so no partial metadata is returned.
    for (const auto& s : segments) m.segments.push_back(VideoSegment::from_value(s));
    return m;
}

}  // namespace qavo::platform::qavo_multimodal
