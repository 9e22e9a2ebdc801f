// Converter configurations of the transcribing loaders: defaults, cache keys, building with
// reuse, and the first-success transcription over an ordered converter list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/converters.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::transcription {

using qavo::support::Value;
using ConverterCache = std::map<std::string, qavo::platform::qavo_multimodal::AudioToTextPtr>;
using ConverterList = std::vector<qavo::platform::qavo_multimodal::AudioToTextPtr>;

/// `ModelProvider.OPENAI` + "/whisper-1".
extern const std::string OPENAI_WHISPER_MODEL_ID;

/// {"approach_type": ASR, "kwargs": {"model_id": OPENAI_WHISPER_MODEL_ID[, "api_key": $OPENAI_API_KEY]}}.
Value _build_whisper_converter_config();

/// SHA-256 hex of the configuration as compact, key-sorted JSON.
std::string _make_converter_cache_key(const Value& config);

/// One converter per configuration, in order, built once per distinct cache key and kept in
/// `cache`. KeyError "approach_type" for a configuration without it; TypeError for "kwargs"
/// that is not a map or repeats a fixed argument; builder errors pass through.
ConverterList initialize_converters(const Value& converter_configs, ConverterCache& cache,
                                    const qavo::platform::qavo_core::Logger& logger);

/// The segments of a result; TypeError when its metadata is not a transcript record.
std::vector<qavo::platform::qavo_multimodal::AudioTranscript> _extract_transcripts(
    const qavo::platform::qavo_multimodal::TextResult& text_result);

/// Elements made from transcript segments under one base metadata of `source` and `source_type`.
std::vector<model::Element> transcripts_to_elements(
    const std::vector<qavo::platform::qavo_multimodal::AudioTranscript>& segments, const std::string& source,
    const std::string& source_type);

/// The converter list from a per-call "converter_configs" keyword when present and not null.
const Value& choose_configs(const qavo::support::Kwargs& kwargs, const Value& defaults);

}  // namespace qavo_vodoziv::loader::transcription
