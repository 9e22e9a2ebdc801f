// HTML page downloaders: the web address utilities, the Markdown rendering, and the requests,
// browser and Firecrawl page downloaders with the steps a Python subclass may replace.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/downloader/html/firecrawl_downloader.hpp"
#include "qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp"
#include "qavo_vodoziv/downloader/html/playwright_downloader.hpp"
#include "qavo_vodoziv/downloader/html/requests_downloader.hpp"
#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"

namespace html = qavo_vodoziv::downloader::html;

namespace qavo::binding {
namespace {

struct RequestsDownloaderHooks final : Hooked<html::RequestsDownloader, RequestsDownloaderHooks> {
    using Hooked::Hooked;
    // Each name here is the Python method a subclass may replace; the first argument of `hook`
    // below is the position of that name in this list, so index 0 is `_convert_to_json`.
    static constexpr const char* kHooks[] = {"_convert_to_json"};
    Value _convert_to_json(const std::string& url, const std::string& html_content,
                           const std::string& content_type) const override {
        // The first lambda runs the C++ step and the second calls the Python replacement. The
        // replacement gets only the URL and the page as `bytes`, not `content_type`, and its
        // result is turned back into a Value with `to_value`.
        return hook(0, [&] { return RequestsDownloader::_convert_to_json(url, html_content, content_type); },
                    [&](py::object fn) { return to_value(fn(url, py::bytes(html_content))); });
    }
};

struct PlaywrightDownloaderHooks final : Hooked<html::PlaywrightDownloader, PlaywrightDownloaderHooks> {
    using Hooked::Hooked;
    // Index 0 is `_validate_source_url` and index 1 is `_convert_to_dict`, matching the numbers
    // passed to `hook` in the two overrides below.
    static constexpr const char* kHooks[] = {"_validate_source_url", "_convert_to_dict"};
    void _validate_source_url(const std::string& source) const override {
        // Anything the Python replacement returns is discarded, since the C++ step returns
        // nothing. Only an exception raised by it can affect the caller.
        hook(0, [&] { PlaywrightDownloader::_validate_source_url(source); }, [&](py::object fn) { fn(source); });
    }
    Value _convert_to_dict(const std::string& address, const std::string& content) const override {
        // Both the address and the content reach the Python replacement as `str`. Its return value
        // must be something `to_value` can convert.
        return hook(1, [&] { return PlaywrightDownloader::_convert_to_dict(address, content); },
                    [&](py::object fn) { return to_value(fn(address, content)); });
    }
};

struct FirecrawlDownloaderHooks final : Hooked<html::HTMLFirecrawlDownloader, FirecrawlDownloaderHooks> {
    using Hooked::Hooked;
    // Index 0 is `_clean_firecrawl_response` and index 1 is `_set_content_from_formats`, matching
    // the numbers passed to `hook` in the overrides below.
    static constexpr const char* kHooks[] = {"_clean_firecrawl_response", "_set_content_from_formats"};
    Value _clean_firecrawl_response(const Value& response) const override {
        // The response Value is converted to a Python object with `from_value` before the
        // replacement sees it. Whatever the replacement returns is converted back with `to_value`.
        return hook(0, [&] { return HTMLFirecrawlDownloader::_clean_firecrawl_response(response); },
                    [&](py::object fn) { return to_value(fn(from_value(response))); });
    }
    Value _set_content_from_formats(const Value& result, const Value& formats) const override {
        // Both `result` and `formats` go through `from_value`, so the Python replacement works on
        // plain Python objects rather than Value.
        return hook(1, [&] { return HTMLFirecrawlDownloader::_set_content_from_formats(result, formats); },
                    [&](py::object fn) { return to_value(fn(from_value(result), from_value(formats))); });
    }
};

// Turns an empty optional into `None` and a set one into a Python float. For example, a timeout of
// 2.5 becomes `2.5` and no timeout becomes `None`.
py::object optional_value(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::none(); }

/// A `logger` property: the standard logging logger of the C++ object's logger name.
template <class T, class Cls>
void def_logger(Cls& cls) {
    // The logger is looked up by the C++ logger's name on each access. Because `logging.getLogger`
    // returns the same logger for the same name, Python configuration of that name applies to what
    // this property hands out.
    cls.def_typed_property("logger", [](const T& d) {
        return py::module_::import("logging").attr("getLogger")(d.logger()->name());
    }, "logging.Logger");
}

}  // namespace
}  // namespace qavo::binding

namespace {

/// The web address utilities.
void bind_web_utils_functions(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto web = core_module(m, "qavo_vodoziv.downloader.html.utils.web_utils");
    web.def("is_valid_url", [](const std::string& url) { return html::utils::is_valid_url(url); }, py::arg("url"));
    web.def("clean_url", [](const std::string& url) { return html::utils::clean_url(url); }, py::arg("url"));
    // When the caller leaves out `max_filename_len`, the C++ function receives 128.
    web.def("generate_filename_from_url",
            [](const std::string& url, long max_filename_len) {
                return html::utils::generate_filename_from_url(url, max_filename_len);
            },
            py::arg("url"), py::arg("max_filename_len") = 128);
}

/// The Markdown rendering of a page.
void bind_markdown_functions(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto md = core_module(m, "qavo_vodoziv.downloader.html.markdown");
    md.def("convert_to_markdown",
           [](const std::string& source, const std::string& heading_style, const std::string& bullet) {
               html::markdown::MarkdownOptions o;
               // The style is upper-cased on a copy so matching ignores case: "atx" and
               // "Underlined" are accepted. The error message still quotes the caller's original
               // spelling.
               std::string style = heading_style;
               for (char& c : style) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               if (style == "ATX") o.heading_style = html::markdown::HeadingStyle::ATX;
               else if (style == "UNDERLINED") o.heading_style = html::markdown::HeadingStyle::Underlined;
               else throw py::value_error("heading_style must be 'ATX' or 'underlined', got '" + heading_style + "'");
               // The size test comes first, so `bullet[0]` is only read from a one-character
               // string. An empty string or "--" fails here with the same message.
               if (bullet.size() != 1 || std::string("-*+").find(bullet[0]) == std::string::npos)
                   throw py::value_error("bullet must be one of '-', '*', '+'");
               o.bullet = bullet[0];
               // All options are checked before this point, so the only errors left are those of
               // the conversion itself. The lambda captures `source` and `o` by reference, and
               // both outlive the call because it returns before this function does.
               return without_gil([&] { return html::markdown::convert_to_markdown(source, o); });
           },
           py::arg("html"), py::arg("heading_style") = "ATX", py::arg("bullet") = "-");
}

/// The requests page downloader.
void bind_requests_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // A default-constructed Options supplies the defaults shown in the settings, so the Python
    // defaults follow the C++ ones.
    const html::RequestsDownloader::Options defaults;
    // The table is `static`, so it is built on the first call and reused afterwards. Its entries
    // are listed in the same order as the constructor's parameters below.
    static const qavo::support::Settings kSettings =
        qavo::support::Settings{
            {"max_retries", "int", defaults.max_retries, "tries of a connection that cannot be made"},
            {"timeout", "Optional[float]", nullptr, "seconds for connecting and for each wait on the answer"},
            {"proxies", "Optional[Mapping[str, str]]", nullptr, "proxy addresses by scheme"},
            {"allow_private_addresses", "bool", defaults.allow_private_addresses,
             "loopback and private network addresses allowed"},
            {"max_page_bytes", "int", defaults.max_page_bytes, "bytes of a page body at most"}}
            .keyword_only(4);
    auto requests = bind_downloader<html::RequestsDownloader, RequestsDownloaderHooks>(
        m, "qavo_vodoziv.downloader.html.requests_downloader", "RequestsDownloader",
        "Downloads a web page over HTTP (libcurl) with retries (`max_retries`, `timeout`, `proxies`), "
        "decodes its charset and saves it as page JSON; `download(source, output)` answers the written "
        "path. Loopback and private addresses are refused unless `allow_private_addresses`.");
    requests
        .def("__init__",
             hooked_init<RequestsDownloaderHooks>([](int max_retries, py::object timeout, py::object proxies,
                                                     bool allow_private_addresses, unsigned long long max_page_bytes) {
                 html::RequestsDownloader::Options o;
                 o.max_retries = max_retries;
                 // A `None` timeout leaves the Options default in place. Any other value is cast
                 // to float and passed through `positive_timeout`, together with the setting name
                 // for its error message.
                 if (!timeout.is_none())
                     o.timeout = qavo::support::http::positive_timeout(timeout.cast<double>(), "timeout");
                 // A `None` proxies argument becomes an empty Value; a mapping is converted as it
                 // stands.
                 o.proxies = proxies.is_none() ? Value() : to_value(proxies);
                 o.allow_private_addresses = allow_private_addresses;
                 o.max_page_bytes = max_page_bytes;
                 // The hooks subclass is built rather than the plain downloader, so Python
                 // replacements of `_convert_to_json` are reached when the C++ code calls that
                 // step.
                 return std::make_shared<RequestsDownloaderHooks>(o);
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_convert_to_json",
             [](const html::RequestsDownloader& self, const std::string& url, const py::bytes& content) {
                 // The qualified call skips virtual dispatch, so a Python
                 // `super()._convert_to_json` reaches the C++ step and does not loop back into the
                 // hook.
                 return from_value(self.RequestsDownloader::_convert_to_json(url, content));
             },
             py::arg("url"), py::arg("html_content"))
        .def_property_readonly("max_retries", &html::RequestsDownloader::max_retries)
        .def_property_readonly("timeout", [](const html::RequestsDownloader& d) { return optional_value(d.timeout()); })
        .def_property_readonly("proxies", [](const html::RequestsDownloader& d) { return from_value(d.proxies()); })
        .def_property_readonly("allow_private_addresses", &html::RequestsDownloader::allow_private_addresses)
        .def_property_readonly("max_page_bytes", &html::RequestsDownloader::max_page_bytes);

    def_logger<html::RequestsDownloader>(requests);
}

/// The browser page downloader's defaults.
void bind_playwright_downloader_constants(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    auto pw_mod = core_module(m, "qavo_vodoziv.downloader.html.playwright_downloader");
    pw_mod.attr("DEFAULT_TIMEOUT") = html::DEFAULT_TIMEOUT;
    pw_mod.attr("DEFAULT_WAIT_UNTIL") = html::DEFAULT_WAIT_UNTIL;
    pw_mod.attr("DEFAULT_MAX_RETRIES") = html::PLAYWRIGHT_DEFAULT_MAX_RETRIES;
    // This is an integer literal set here; it is not read from the downloader's Options.
    pw_mod.attr("DEFAULT_BACKOFF_FACTOR") = 1;
    pw_mod.attr("NON_RETRYABLE_ERROR_PATTERNS") = py::cast(html::NON_RETRYABLE_ERROR_PATTERNS);
}

/// The browser page downloader.
void bind_playwright_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // As with the requests downloader, the defaults in the settings come from a
    // default-constructed Options.
    const html::PlaywrightDownloader::Options defaults;
    static const qavo::support::Settings kSettings{
        {"headless", "bool", defaults.headless, "the browser without a window"},
        {"timeout", "int", defaults.timeout, "milliseconds a page may take to load"},
        {"wait_until", "str", defaults.wait_until, "the load state waited for"},
        {"user_agent", "Optional[str]", nullptr, "the browser's user agent; default: its own"},
        {"max_retries", "int", defaults.max_retries, "tries of a page that fails"},
        // A whole number of seconds, given as the integer it is.
        {"backoff_factor", "float", static_cast<long long>(defaults.backoff_factor),
         "seconds before the first retry, doubled for each next one"},
        {"allow_private_addresses", "bool", defaults.allow_private_addresses,
         "loopback and private network addresses allowed"},
        {"browser_loopback_only", "bool", defaults.browser_loopback_only, "the browser itself kept on loopback addresses"}};
    auto playwright = bind_downloader<html::PlaywrightDownloader, PlaywrightDownloaderHooks>(
        m, "qavo_vodoziv.downloader.html.playwright_downloader", "PlaywrightDownloader",
        "Downloads a web page rendered by a headless Chromium (`headless`, `timeout` in ms, "
        "`wait_until`, `user_agent`) with retries (`max_retries`, `backoff_factor`) and saves it as page "
        "JSON; `download(source, output)` answers the written path. Private addresses are refused unless "
        "`allow_private_addresses`.");
    playwright
        .def("__init__",
             hooked_init<PlaywrightDownloaderHooks>([](bool headless, long timeout, const std::string& wait_until,
                                                       py::object user_agent, int max_retries, double backoff_factor,
                                                       bool allow_private_addresses, bool browser_loopback_only) {
                 html::PlaywrightDownloader::Options o;
                 o.headless = headless;
                 o.timeout = timeout;
                 o.wait_until = wait_until;
                 // A `None` user agent leaves the option unset, so the browser keeps its own.
                 if (!user_agent.is_none()) o.user_agent = user_agent.cast<std::string>();
                 o.max_retries = max_retries;
                 // The value is stored as a float, even though the settings show its default as an
                 // integer.
                 o.backoff_factor = backoff_factor;
                 o.allow_private_addresses = allow_private_addresses;
                 o.browser_loopback_only = browser_loopback_only;
                 // Building the hooks subclass lets Python replacements of the URL check and the
                 // dict conversion run when the C++ code calls them.
                 return std::make_shared<PlaywrightDownloaderHooks>(o);
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_validate_source_url",
             [](const html::PlaywrightDownloader& self, const std::string& source) {
                 // The qualified call runs the C++ check directly, so a Python override can call
                 // `super()` without recursing into itself.
                 self.PlaywrightDownloader::_validate_source_url(source);
             },
             py::arg("source"))
        .def("_convert_to_dict",
             [](const html::PlaywrightDownloader& self, const std::string& address, const std::string& content) {
                 // In Python the first argument is named `url`, even though the C++ parameter is
                 // `address`.
                 return from_value(self.PlaywrightDownloader::_convert_to_dict(address, content));
             },
             py::arg("url"), py::arg("content"))
        .def_static("_is_non_retryable_playwright_error",
                    [](py::object error) {
                        // The error's text is upper-cased, and so is each pattern below, so the
                        // match ignores case. For example, a message "Page Closed" and a pattern
                        // "closed" both compare as "CLOSED". The first pattern found anywhere in
                        // the text returns true.
                        std::string text = py::str(error);
                        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                        // Each pattern is copied by value so upper-casing does not alter the
                        // shared constant. An empty pattern would match any message, since finding
                        // "" always succeeds.
                        for (std::string p : html::NON_RETRYABLE_ERROR_PATTERNS) {
                            for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            if (text.find(p) != std::string::npos) return true;
                        }
                        // Reached when no pattern occurs in the text, including when the pattern
                        // list is empty.
                        return false;
                    })
        .def_property_readonly("headless", [](const html::PlaywrightDownloader& d) { return d.options().headless; })
        .def_property_readonly("allow_private_addresses",
                               [](const html::PlaywrightDownloader& d) { return d.options().allow_private_addresses; })
        .def_property_readonly("browser_loopback_only",
                               [](const html::PlaywrightDownloader& d) { return d.options().browser_loopback_only; })
        .def_property_readonly("timeout", [](const html::PlaywrightDownloader& d) { return d.options().timeout; })
        .def_property_readonly("wait_until", [](const html::PlaywrightDownloader& d) { return d.options().wait_until; })
        .def_property_readonly("user_agent",
                               [](const html::PlaywrightDownloader& d) -> py::object {
                                   // An unset user agent reads as `None` rather than an empty
                                   // string.
                                   if (d.options().user_agent) return py::str(*d.options().user_agent);
                                   return py::none();
                               })
        .def_property_readonly("max_retries", [](const html::PlaywrightDownloader& d) { return d.options().max_retries; })
        .def_property_readonly("backoff_factor",
                               [](const html::PlaywrightDownloader& d) { return d.options().backoff_factor; });

    def_logger<html::PlaywrightDownloader>(playwright);
}

/// The Firecrawl page downloader.
void bind_html_firecrawl_downloader(pybind11::module_& m) {
    using namespace qavo::binding;
    namespace py = pybind11;

    // `api_key` has no default and must be given; `api_url` defaults to `None`.
    static const qavo::support::Settings kSettings{{"api_key", "str", qavo::support::kRequired, "the service's key"},
                                                   {"api_url", "Optional[str]", nullptr, "the service's address"}};
    auto firecrawl = bind_downloader<html::HTMLFirecrawlDownloader, FirecrawlDownloaderHooks>(
        m, "qavo_vodoziv.downloader.html.firecrawl_downloader", "HTMLFirecrawlDownloader",
        "Downloads a web page through the Firecrawl scrape API (`api_key`, `api_url`) and saves it as "
        "page JSON; `download(source, output)` answers the written path.");
    firecrawl
        .def("__init__",
             hooked_init<FirecrawlDownloaderHooks>([](const std::string& api_key, py::object api_url) {
                 std::optional<std::string> url;
                 // Only a `str` sets the URL. `None`, or any other type, leaves it unset and no
                 // error is raised.
                 if (py::isinstance<py::str>(api_url)) url = api_url.cast<std::string>();
                 // The hooks subclass is built so Python replacements of the response cleaning and
                 // format handling are reached.
                 return std::make_shared<FirecrawlDownloaderHooks>(api_key, url);
             }),
             py::detail::is_new_style_constructor(), settings(kSettings))
        .def("_clean_firecrawl_response",
             [](const html::HTMLFirecrawlDownloader& self, py::object response) {
                 // The Python response is converted to a Value for the C++ step, and the result is
                 // converted back, so Python always sees plain Python objects.
                 return from_value(self.HTMLFirecrawlDownloader::_clean_firecrawl_response(to_value(response)));
             },
             py::arg("response"))
        .def("_set_content_from_formats",
             [](const html::HTMLFirecrawlDownloader& self, py::object result, py::object formats) {
                 // The qualified call runs the C++ step directly, which lets a Python override
                 // delegate to it through `super()`.
                 return from_value(
                     self.HTMLFirecrawlDownloader::_set_content_from_formats(to_value(result), to_value(formats)));
             },
             py::arg("result"), py::arg("formats"))
        .def_property_readonly("api_url", [](const html::HTMLFirecrawlDownloader& d) {
            // The address is read from the downloader's Firecrawl instance, not from the
            // constructor argument.
            return d.firecrawl_instance()->api_url();
        });
    def_logger<html::HTMLFirecrawlDownloader>(firecrawl);
}

}  // namespace

// Registers each group of bindings onto `m`: the web utilities and Markdown functions first, then
// the three downloaders. The browser constants are added just before the browser downloader class.
void init_downloader_html_pages(pybind11::module_& m) {
    bind_web_utils_functions(m);
    bind_markdown_functions(m);
    bind_requests_downloader(m);
    bind_playwright_downloader_constants(m);
    bind_playwright_downloader(m);
    bind_html_firecrawl_downloader(m);
}
