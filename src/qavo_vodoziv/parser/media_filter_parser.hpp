// Removes media of unwanted kinds (by MIME type or file extension) from loaded elements.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser {

/// Characters of a removed medium's content shown in its debug line.
inline constexpr int MAX_MEDIA_CONTENT_LOG_LENGTH = 50;

/// Filters the "media" lists of element metadata, erases the removed media's "[id]" references
/// from the text, and drops image, audio and video elements left without media.
class MediaFilterParser : public BaseParser {
public:
    /// ValueError when both lists are empty. Both are kept lower-cased, in the given order.
    MediaFilterParser(std::vector<std::string> filtered_mime_types, std::vector<std::string> filtered_extensions);
    /// From keyword arguments "filtered_mime_types" and "filtered_extensions" (both required).
    explicit MediaFilterParser(const Kwargs& kwargs);

    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "MediaFilterParser"; }

    const std::vector<std::string>& filtered_mime_types() const { return filtered_mime_types_; }
    const std::vector<std::string>& filtered_extensions() const { return filtered_extensions_; }

    // The steps below are open to subclasses.

    /// The retained media maps and the removed media ids, both in list order.
    virtual std::pair<Value, std::vector<std::string>> _filter_media(const Value& media_list,
                                                                     const std::string& source) const;
    virtual bool _should_filter_media(const std::string& src, const std::string& media_content_type,
                                      const std::string& media_id) const;
    virtual bool _file_extension_in_url(const std::string& url) const;
    virtual bool _matches_mime_type(const std::string& mime_string) const;
    virtual bool _matches_extension(const std::string& path) const;
    virtual std::string _remove_media_references(const std::string& text,
                                                 const std::vector<std::string>& filtered_media_ids) const;

private:
    qavo::platform::qavo_core::LoggerPtr logger_;
    std::vector<std::string> filtered_mime_types_;
    std::vector<std::string> filtered_extensions_;
};

}  // namespace qavo_vodoziv::parser
