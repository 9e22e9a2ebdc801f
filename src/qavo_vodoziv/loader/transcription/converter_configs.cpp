// Converter configurations: keys, building, segment extraction.
#include "qavo_vodoziv/loader/transcription/converter_configs.hpp"

#include <cstdlib>

#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "platform/qavo_multimodal/constants.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::transcription {

namespace mm = qavo::platform::qavo_multimodal;

// The provider constant from the multimodal constants, followed by "/whisper-1".
const std::string OPENAI_WHISPER_MODEL_ID = mm::ModelProvider::OPENAI + "/whisper-1";

// The API key goes into the converter's kwargs only when OPENAI_API_KEY is set and non-empty. With
// the variable unset or empty, the returned config has no "api_key" entry at all.
Value _build_whisper_converter_config() {
    Value kwargs = Value::object();
    kwargs["model_id"] = OPENAI_WHISPER_MODEL_ID;
    const char* key = std::getenv("OPENAI_API_KEY");
    if (key != nullptr && *key != '\0') kwargs["api_key"] = key;
    Value config = Value::object();
    config["approach_type"] = mm::ModalityConverterApproach::ASR;
    config["kwargs"] = std::move(kwargs);
    return config;
}

// Compact separators and sorted keys make configurations with the same content hash alike whatever
// their key order. For example, {"b":1,"a":2} and {"a":2,"b":1} both dump as {"a":2,"b":1} and get
// one key.
std::string _make_converter_cache_key(const Value& config) {
    qavo::support::pyjson::DumpOptions o;
    o.item_separator = ",";
    o.key_separator = ":";
    o.sort_keys = true;
    return qavo::support::ids::sha256_hex(qavo::support::pyjson::dumps(config, o));
}


ConverterList initialize_converters(const Value& converter_configs, ConverterCache& cache,
                                    const qavo::platform::qavo_core::Logger& logger) {
    if (!converter_configs.is_array()) throw qavo::support::TypeError("converter_configs must be a list");
    ConverterList out;
    for (const auto& config : converter_configs) {
        if (!config.is_object()) throw qavo::support::TypeError("a converter configuration must be a mapping");
        // The cache is consulted before "approach_type" and "kwargs" are checked. A configuration
        // can only be in the cache after passing those checks once, so a hit skips them.
        std::string key = _make_converter_cache_key(config);
        auto cached = cache.find(key);
        if (cached != cache.end()) {
            logger.debugf("Reusing cached converter for approach '%s'", {config.value("approach_type", Value())});
            out.push_back(cached->second);
            continue;
        }
        auto approach = config.find("approach_type");
        if (approach == config.end()) throw qavo::support::KeyError("approach_type");
        logger.infof("Initializing converter '%s'", {*approach});
        // A configuration without "preset" passes a null Value to the builder.
        Value preset = config.value("preset", Value());
        qavo::support::Kwargs extra;
        if (auto kw = config.find("kwargs"); kw != config.end()) {
            if (!kw->is_object())
                throw qavo::support::TypeError("build_modality_converter() argument after ** must be a mapping, not " +
                                               qavo::support::pyfmt::type_name(*kw));
            // Source modality, target modality, task, approach and preset are fixed by the builder
            // call below. A "kwargs" entry under any of those five names therefore raises the same
            // TypeError that a repeated keyword argument would.
            for (const auto& [name, value] : kw->items()) {
                for (const char* fixed : {"source_modality", "target_modality", "task_type", "approach_type", "preset"})
                    if (name == fixed)
                        throw qavo::support::TypeError(
                            "build_modality_converter() got multiple values for keyword argument '" + name + "'");
                extra.set(name, value);
            }
        }
        // Every converter built here goes from audio to text for the transcript task. Only the
        // approach, preset and extra keywords vary between configurations.
        auto converter = mm::build_modality_converter(mm::Modality::AUDIO, mm::Modality::TEXT,
                                                      mm::ModalityConverterTask::TRANSCRIPT, *approach, preset, extra);
        // The cache is filled before the next configuration is read. A duplicate later in the same
        // list therefore reuses this converter instead of building a second one.
        cache[key] = converter;
        out.push_back(std::move(converter));
    }
    return out;
}

// A result whose transcript record is null fails with its metadata's type name in the message.
// Otherwise the segments are returned in their given order.
std::vector<mm::AudioTranscript> _extract_transcripts(const mm::TextResult& text_result) {
    if (!text_result.transcript)
        throw qavo::support::TypeError("expected TextResult.metadata to be AudioTranscriptMetadata, got " +
                                       text_result.metadata_type_name());
    return text_result.transcript->segments;
}

std::vector<model::Element> transcripts_to_elements(const std::vector<mm::AudioTranscript>& segments,
                                                    const std::string& source, const std::string& source_type) {
    model::ElementMetadata base = create_base_element_metadata(source, source_type);
    std::vector<model::Element> out;
    out.reserve(segments.size());
    for (const auto& s : segments) {
        // Each segment gets its own metadata record, copied from the one base record's source,
        // source type and loaded time. All elements of one call thus share a single load
        // timestamp, while start_time, end_time and lang_id differ per segment.
        model::ElementMetadata md(base.source, base.source_type, base.loaded_datetime);
        md.set("start_time", s.start_time);
        md.set("end_time", s.end_time);
        md.set("lang_id", s.lang_id);
        out.emplace_back(s.text, model::UNCATEGORIZED_TEXT, std::move(md));
    }
    return out;
}

const Value& choose_configs(const qavo::support::Kwargs& kwargs, const Value& defaults) {
    // Values in "converter_configs" that are not JSON-like are refused before the lookup.
    if (kwargs.has_handle("converter_configs"))
        throw qavo::support::TypeError("converter_configs must hold only JSON-like values (maps, lists, texts, numbers)");
    const Value* per_call = kwargs.find("converter_configs");
    // The returned reference points into either `kwargs` or `defaults`, so the caller must keep
    // both alive while using it. A missing keyword and an explicit null both fall back to
    // `defaults`.
    return per_call != nullptr && !per_call->is_null() ? *per_call : defaults;
}

}  // namespace qavo_vodoziv::loader::transcription
