// Names of modalities, tasks, approaches and model providers of the modality converters.
#pragma once

#include <string>

namespace qavo::platform::qavo_multimodal {

namespace Modality {
inline const std::string AUDIO = "audio";
inline const std::string TEXT = "text";
inline const std::string IMAGE = "image";
inline const std::string VIDEO = "video";
}  // namespace Modality

namespace ModalityConverterTask {
inline const std::string TRANSCRIPT = "transcript";
inline const std::string CAPTION = "caption";
}  // namespace ModalityConverterTask

namespace ModalityConverterApproach {
/// Fetch a transcript that already exists for the source (YouTube captions).
inline const std::string TRANSCRIPT_FETCH = "transcript_fetch";
/// Speech recognition by a model.
inline const std::string ASR = "asr";
}  // namespace ModalityConverterApproach

/// The provider part of a model id written provider "/" model name.
namespace ModelProvider {
inline const std::string OPENAI = "openai";
/// The local PocketSphinx recogniser (model name: its acoustic model, "en-us").
inline const std::string POCKETSPHINX = "pocketsphinx";
}  // namespace ModelProvider

}  // namespace qavo::platform::qavo_multimodal
