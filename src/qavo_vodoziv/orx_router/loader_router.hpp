// The loader router: which kind of loader fits a local file or a YouTube address.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/image/image_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/orx_router/base_orx_router.hpp"

namespace qavo_vodoziv::orx_router {

/// Case-insensitive, at the start: optional scheme, optional "www." or "m.", a YouTube host,
/// then "/" or the end.
extern const char* const YOUTUBE_PATTERN;

class LoaderRouter : public BaseORXRouter {
public:
    LoaderRouter();

    /// {"loader_type": ...}: YouTube addresses go to the audio loader; an existing regular file
    /// is decided by its extension (a table extension compared lower-cased), its JSON kind (for
    /// the extension "json" exactly: a ".JSON" file goes to the probes), or the content probes
    /// (audio, video, image, text); anything else is "uncategorized". Nothing is fetched.
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;

    virtual bool _is_youtube_url(const std::string& source) const;
    virtual std::string _determine_loader_type(const std::string& source) const;
    virtual std::string _determine_json_loader_type(const std::string& source) const;

    static bool _is_brasko_scrape_json(const Value& data);
    static bool _is_brasko_json(const Value& data);
    static bool _is_keldo_json(const Value& data);
    static bool _is_google_docs_json(const Value& data);
    static bool _is_json_elements(const Value& elements);

    std::string class_name() const override { return "LoaderRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
    std::shared_ptr<loader::txt::TXTLoader> txt_loader;
    std::shared_ptr<loader::image::ImageLoader> image_loader;

protected:
    /// For derived routers, which log under their own class name.
    explicit LoaderRouter(const std::string& logger_name);
};

}  // namespace qavo_vodoziv::orx_router
