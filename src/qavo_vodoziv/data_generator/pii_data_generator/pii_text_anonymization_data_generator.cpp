// Personally identifiable information in every element's text replaced by placeholders, with
// what undoes it kept in the metadata (see pii_text_anonymization_data_generator.hpp).
#include "qavo_vodoziv/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/qavo_privacy/language_detection.hpp"
#include "platform/qavo_privacy/text_anonymizer.hpp"
#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/ordered_pool.hpp"

namespace qavo_vodoziv::data_generator::pii_data_generator {

using model::Element;
using qavo::platform::qavo_core::LoggerManager;
namespace privacy = qavo::platform::qavo_privacy;

// A function-local static, so the single mutex is created on first use and shared by every
// generator instance and thread.
std::mutex& LANGDETECT_LOCK() {
    static std::mutex lock;
    return lock;
}

// A non-positive limit becomes 5, and an absent language list becomes {"en","id"}. The factory is
// checked last, after the logger and fields are set, and its absence raises ValueError.
PIITextAnonymizationDataGenerator::PIITextAnonymizationDataGenerator(
    TextAnalyzerFactory text_analyzer_factory, std::optional<std::vector<std::string>> pii_entities_,
    std::string default_language_, std::optional<std::vector<std::string>> supported_languages_,
    long long element_processing_limit_)
    : logger(LoggerManager().get_logger("PIITextAnonymizationDataGenerator")),
      pii_entities(std::move(pii_entities_)),
      default_language(std::move(default_language_)),
      supported_languages(supported_languages_ ? std::move(*supported_languages_)
                                               : std::vector<std::string>{"en", "id"}),
      element_processing_limit(element_processing_limit_ > 0 ? element_processing_limit_ : 5),
      factory_(std::move(text_analyzer_factory)) {
    if (!factory_) throw qavo::support::ValueError("text_analyzer_factory is required");
}

BaseTextAnalyzerPtr PIITextAnonymizationDataGenerator::_resolve_text_analyzer(const Value& url, const Value& key,
                                                                              const Value& timeout) const {
    // URL and key are tested for truthiness first, so an empty string gets the "required"
    // ValueError rather than the TypeError.
    if (!detail::truthy(url) || !detail::truthy(key))
        throw qavo::support::ValueError(
            "ner_api_url and ner_api_key are required to build a text analyzer via text_analyzer_factory.");
    if (!url.is_string() || !key.is_string())
        throw qavo::support::TypeError("ner_api_url and ner_api_key must be strings");
    double seconds = DEFAULT_NER_API_TIMEOUT;
    // A falsy timeout (absent, null, 0, empty string) keeps the 60-second default. A boolean true
    // counts as 1.0 second, and a string is parsed as a floating number.
    if (detail::truthy(timeout)) {
        if (timeout.is_number()) seconds = timeout.get<double>();
        else if (timeout.is_boolean()) seconds = 1.0;
        else if (timeout.is_string()) {
            try {
                size_t used = 0;
                seconds = std::stod(timeout.get<std::string>(), &used);
            } catch (const std::exception&) {
                throw qavo::support::ValueError("could not convert string to float: '" + timeout.get<std::string>() + "'");
            }
        } else {
            throw qavo::support::TypeError("ner_api_timeout_seconds must be a number");
        }
    }
    // The factory runs on every `generate` call, so each call gets its own analyzer for its own
    // URL, key and timeout.
    BaseTextAnalyzerPtr analyzer = factory_(url.get<std::string>(), key.get<std::string>(), seconds);
    if (!analyzer) throw qavo::support::ValueError("text_analyzer_factory answered no analyzer");
    return analyzer;
}

Value PIITextAnonymizationDataGenerator::generate(Value elements, const Kwargs& kwargs) {
    if (!detail::truthy(detail::kwarg(kwargs, "pii_enabled", true))) {
        logger->info("PII text anonymization data generator is disabled.");
        return elements;
    }
    Value limit_value = detail::kwarg(kwargs, "element_processing_limit");
    long long limit = element_processing_limit;
    // A limit of 0 given as a keyword is falsy and falls back to the constructor's limit. A
    // negative one passes through and is rejected below.
    if (detail::truthy(limit_value)) {
        if (!limit_value.is_number_integer())
            throw qavo::support::TypeError("element_processing_limit must be an integer");
        limit = limit_value.get<long long>();
    }
    // The analyzer is resolved before the elements are converted, so missing NER settings fail
    // even for an empty list.
    BaseTextAnalyzerPtr analyzer =
        _resolve_text_analyzer(detail::kwarg(kwargs, "ner_api_url"), detail::kwarg(kwargs, "ner_api_key"),
                               detail::kwarg(kwargs, "ner_api_timeout_seconds"));
    const size_t count = elements.is_array() ? elements.size() : 0;
    logger->info("Starting PII text anonymization data generator: " + std::to_string(count) +
                 " element(s), concurrency=" + std::to_string(limit) + ".");
    // Checked after the start message is logged, so a negative limit still logs that message
    // before failing.
    if (limit < 0) throw qavo::support::ValueError("Semaphore initial value must be >= 0");
    std::vector<Element> records = Element::from_list_dict(elements);
    records = _anonymize_elements(std::move(records), analyzer, limit);
    Value out = Element::to_list_dict(records);
    logger->info("Completed PII text anonymization data generator: " + std::to_string(count) + " element(s).");
    return out;
}

std::vector<Element> PIITextAnonymizationDataGenerator::_anonymize_elements(std::vector<Element> elements,
                                                                           const BaseTextAnalyzerPtr& analyzer,
                                                                           long long limit) const {
    // A limit of 0 would never start an element; it runs them one at a time instead.
    const size_t bound = limit < 1 ? 1 : static_cast<size_t>(limit);
    // Each task touches only its own element through the reference, so results land in place and
    // keep their order. The returned flag is not used.
    qavo::support::ordered_pool::map_ordered(elements.size(), bound, [&](size_t i) {
        _anonymize_single_element(i, elements[i], analyzer);
        return true;
    });
    return elements;
}

Element& PIITextAnonymizationDataGenerator::_anonymize_single_element(size_t index, Element& element,
                                                                      const BaseTextAnalyzerPtr& analyzer) const {
    const std::string tag = "[element=" + std::to_string(index) + "] ";
    const Value* earlier = element.metadata->find("pii_mapping");
    // The earlier masking is undone first, so language detection and the new masking both see the
    // original text.
    std::string text = _restore_pii(index, element.text, earlier);
    std::string language = _detect_language(text);
    logger->debug(tag + "Detected language: " + language + ".");

    privacy::TextAnonymizer anonymizer(analyzer);
    std::string masked = anonymizer.anonymize(text, language, pii_entities);

    Value mapping = Value::object();
    Value values = Value::array();
    std::set<std::string> seen;
    // The anonymizer's mapping is nested by entity kind and then placeholder; it is flattened to
    // placeholder→value. Values are deduplicated in first-seen order, so a name found twice under
    // two placeholders appears once in "entities".
    for (auto& [kind, inner] : anonymizer.deanonymizer_mapping().items())
        for (auto& [placeholder, value] : inner.items()) {
            mapping[placeholder] = value;
            if (seen.insert(value.get<std::string>()).second) values.push_back(value);
        }
    element.text = std::move(masked);
    element.metadata->set("entities", values);
    element.metadata->set("pii_mapping", mapping);
    // Stores the restored text, not the text as received, so a second run still records the real
    // original.
    element.metadata->set("unmasked_text", text);
    logger->debug(tag + "Completed: " + std::to_string(seen.size()) + " unique PII value(s) found.");
    return element;
}

std::string PIITextAnonymizationDataGenerator::_restore_pii(size_t index, const std::string& text,
                                                            const Value* mapping) const {
    // An absent or empty mapping means the element was never masked, and the text is used
    // unchanged.
    if (mapping == nullptr || !detail::truthy(*mapping)) return text;
    const std::string tag = "[element=" + std::to_string(index) + "] ";
    bool usable = mapping->is_object();
    if (usable)
        for (auto& [key, value] : mapping->items())
            if (key.empty() || !value.is_string()) {
                usable = false;
                break;
            }
    if (!usable) {
        logger->warning(tag + "Ignoring malformed pii_mapping.");
        return text;
    }
    size_t restored = 0;
    std::string out = privacy::restore_placeholders(text, *mapping, &restored);
    logger->debug(tag + "Restored " + std::to_string(restored) + " of " + std::to_string(mapping->size()) +
                  " PII value(s) from a previous run.");
    return out;
}

namespace {

/// Letters of a text (ASCII letters and every non-ASCII character).
size_t letter_count(const std::string& text) {
    size_t n = 0;
    // Continuation bytes (0x80–0xBF) are not counted, so "é" (two bytes) counts once. Example:
    // "Pasal 1" gives 5 letters.
    for (unsigned char c : text)
        if (std::isalpha(c) || (c >= 0xC0)) ++n;  // a UTF-8 lead byte starts one character
    return n;
}

}  // namespace

std::string PIITextAnonymizationDataGenerator::_detect_language(const std::string& text) const {
    // A heading such as "Pasal 1" or "BAB II" gives detection nothing to go on: the default
    // language is taken without a warning for every one of them.
    if (const size_t letters = letter_count(text); letters < kMinLettersToDetect) {
        logger->debug("Text too short to detect its language (" + std::to_string(letters) +
                      " letters); using the default language " + default_language + ".");
        return default_language;
    }
    std::string code;
    try {
        // Only the detection call itself is serialised; letter counting and the support check run
        // outside the lock.
        std::lock_guard<std::mutex> hold(LANGDETECT_LOCK());
        code = privacy::detect_language(text);
    } catch (const std::exception& e) {
        // Out-of-memory is re-raised. Any other failure logs a warning and falls back to the
        // default language instead of failing the element.
        qavo::support::rethrow_if_out_of_memory();
        logger->warning(std::string("Failed to detect language with error: ") + e.what());
        return default_language;
    }
    // A code that was detected but is not in the supported list also falls back to the default
    // language, logged at debug level only.
    if (std::find(supported_languages.begin(), supported_languages.end(), code) == supported_languages.end()) {
        logger->debug("Detected language " + code + " is not supported.");
        return default_language;
    }
    return code;
}

}  // namespace qavo_vodoziv::data_generator::pii_data_generator
