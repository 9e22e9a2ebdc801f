// PDF loading through the VYREX Vision OCR service: the raw loader that submits a file and
// polls the asynchronous job, the OCR loader (texts and tables of the general-document
// service) and the layout loader (regions of the general-document-layout service).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

inline const std::string VYREX_DEFAULT_ENDPOINT = "https://ocr.vyrex.example.com/ocr/v1/general-document";
inline const std::string VYREX_DUMMY_CALLBACK_URL = "https://callback.example.com/webhook/vyrex-ocr";
inline constexpr int VYREX_DEFAULT_TIMEOUT_SECONDS = 900;
inline constexpr double VYREX_INITIAL_POLL_INTERVAL_SECONDS = 2.0;
inline constexpr double VYREX_MAX_POLL_INTERVAL_SECONDS = 30.0;
inline constexpr double VYREX_POLL_HTTP_TIMEOUT_SECONDS = 60.0;
/// The per-call keywords the structured loaders hand on to the raw loader.
inline const std::vector<std::string> RAW_LOADER_KEYS = {"username", "password", "api_key", "endpoint", "timeout"};

/// Submits one PDF (multipart "image", "table", "callback_url") with Basic authorization, an
/// "x-api-key" and a fresh "x-request-id", and answers the finished result: the submission
/// answer when it is already "SUCCESS", else the job's `data` once a poll finds it successful.
/// Polls back off from 2 to 30 seconds until `timeout` has passed; network errors, 429 and
/// 5xx answers of a poll are tried again, anything else ends the call with a ValueError.
class VYREXVisionOCRRawLoader : public BaseLoader {
public:
    std::optional<std::string> default_username;
    std::optional<std::string> default_password;
    std::optional<std::string> default_api_key;
    std::string default_endpoint;
    Value default_timeout;
    RawCachePtr cache;
    qavo::platform::qavo_core::LoggerPtr logger;
    Pacing pacing;

    VYREXVisionOCRRawLoader(std::optional<std::string> username = std::nullopt,
                            std::optional<std::string> password = std::nullopt,
                            std::optional<std::string> api_key = std::nullopt,
                            std::string endpoint = VYREX_DEFAULT_ENDPOINT,
                            Value timeout = Value(VYREX_DEFAULT_TIMEOUT_SECONDS), RawCachePtr cache = nullptr);

    using BaseLoader::load;
    /// Keywords: "username", "password", "api_key", "endpoint", "timeout" and the handle
    /// "cache" (a RawCachePtr) for this call.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "VYREXVisionOCRRawLoader"; }

    struct Credentials {
        std::string username, password, api_key, endpoint;
    };
    Credentials _resolve_credentials(const std::optional<std::string>& username,
                                     const std::optional<std::string>& password,
                                     const std::optional<std::string>& api_key,
                                     const std::optional<std::string>& endpoint) const;
    static std::string _build_cache_key_prefix(const std::string& endpoint);
    static qavo::support::http::Headers _build_headers(const std::string& username, const std::string& password,
                                                       const std::string& api_key, const std::string& request_id);
    /// A stored answer worth returning: a map whose "read" is a non-empty map.
    static bool is_valid_raw_answer(const Value& answer);

    Value _request_ocr(const std::string& source, const Credentials& credentials, const Value& timeout) const;
    Value _poll_ocr_result(const std::string& source, const std::string& endpoint, const std::string& request_id,
                           const qavo::support::http::Headers& headers, const Value& timeout) const;
};

/// Texts ("read.all_texts") and tables ("read.tables") of the general-document service; the
/// tables take the place of the texts they cover.
class VYREXVisionOCRLoader : public BaseLoader {
public:
    std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader;
    RawCacheClassPtr _raw_cache_class;
    qavo::platform::qavo_core::LoggerPtr logger;

    explicit VYREXVisionOCRLoader(std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader,
                                  RawCacheClassPtr raw_cache_class = nullptr);
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "VYREXVisionOCRLoader"; }

    virtual model::ElementList _extract_text(const Value& read, const model::ElementMetadata& element_metadata) const;
    virtual model::ElementList _extract_tables(const Value& read, const model::ElementMetadata& element_metadata) const;
    /// [left, right, bottom, top] of a list of [x, y] points, rounded half to even.
    static std::vector<long long> _polygon_to_coordinates(const Value& polygon);
};

/// Regions of the general-document-layout service ("read.elements"): texts keep their class
/// name and word confidences, figures carry the service's image, tables their cell grids.
class VYREXVisionOCRLayoutLoader : public BaseLoader {
public:
    static inline const std::string kTableClass = "table";
    static inline const std::set<std::string> kFigureClasses = {"chart", "figure", "footer_image",
                                                                "header_image", "image", "seal"};
    std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader;
    RawCacheClassPtr _raw_cache_class;
    qavo::platform::qavo_core::LoggerPtr logger;

    explicit VYREXVisionOCRLayoutLoader(std::shared_ptr<VYREXVisionOCRRawLoader> raw_loader,
                                        RawCacheClassPtr raw_cache_class = nullptr);
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "VYREXVisionOCRLayoutLoader"; }

    model::ElementList _extract_elements(const Value& layout_elements, const model::ElementMetadata& element_metadata) const;
    /// A figure whose image cannot be read is skipped with a warning.
    std::optional<model::Element> _build_figure_element(const Value& layout_element,
                                                        const model::ElementMetadata& element_metadata) const;
};

/// The raw answer of a structured VYREX load: "raw_output" when it is a non-empty map (read in
/// place), else the raw loader's answer for the forwarded keywords (and a per-call cache),
/// kept in `fetched`.
const Value& vyrex_raw_answer(const std::string& source, const Kwargs& kwargs, VYREXVisionOCRRawLoader& raw_loader,
                              const RawCacheClassPtr& cache_class, const qavo::platform::qavo_core::Logger& logger,
                              Value& fetched);

}  // namespace qavo_vodoziv::loader::pdf
