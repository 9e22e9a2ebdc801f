// The web scraper: requests and responses, the seven spiders (with the operations a Python
// subclass may replace), the executor, and HTMLDownloader, which saves pages by running it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/downloader/html/html_downloader.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/rules.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"
#include "support/net/url.hpp"
#include "support/regex/pyre.hpp"

namespace scr = qavo_vodoziv::downloader::html::scraper;
namespace sp = qavo_vodoziv::downloader::html::scraper::scraper;
namespace spiders = qavo_vodoziv::downloader::html::scraper::scraper::spiders;
namespace html_dl = qavo_vodoziv::downloader::html;

namespace qavo::binding {
namespace {

// Exposes the crawl scraper to Python: the Request and Response records, LinkExtractor and Rule,
// the Spider base with its seven spider classes, WebScraperExecutor and HTMLDownloader. A crawl
// from Python passes through crawl_for_python. A spider class of the library itself runs in the
// crawl helper process. A Python subclass of one is built here and run in this process through
// run_in_process, so its overrides can be called. The reported (address, Item) pairs come back and
// are turned into Python bytes, text or exception objects. The hook templates let a Python
// subclass replace named steps, and each bound method calls the class's own step by its qualified
// name so that `super()` reaches it. The GIL is released around C++ crawl work and taken again in
// every call back into Python; kSpidersPath is the module prefix that tells library spider classes
// from Python subclasses.
constexpr const char* kSpidersPath = "qavo_vodoziv.downloader.html.scraper.scraper.spiders";
// Module path under which Request, Response and Spider are registered as classes.
constexpr const char* kCrawlerPath = "qavo_vodoziv.downloader.html.scraper.scraper.crawler";

// An error item as the Python exception it was raised as.
py::object exception_object(const std::string& type, const std::string& message) {
    py::object builtins = py::module_::import("builtins");
    // UnicodeDecodeError cannot be built from a message alone, because its constructor wants
    // (encoding, object, start, end, reason). So its message is parsed back into those parts; any
    // other type, or a message that does not match the pattern, takes the generic path below.
    if (type == "UnicodeDecodeError") {
        // "'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"
        auto m = support::pyre::match(R"('(.+)' codec can't decode byte 0x([0-9a-f]{2}) in position (\d+): (.*))",
                                      message);
        // Worked example: for "'utf-8' codec can't decode byte 0xff in position 9: invalid start
        // byte", group 1 is utf-8, group 2 is ff, group 3 is 9 and group 4 is the reason. The
        // object becomes nine spaces followed by byte 0xff, with start 9 and end 10, so str() of
        // the rebuilt exception repeats the original message.
        if (m) {
            size_t pos = std::stoul(std::string(m->group(3)));
            // Padding with spaces up to the position puts the bad byte exactly at index `pos`,
            // which is where start and end point.
            std::string object(pos, ' ');
            object += static_cast<char>(std::stoi(std::string(m->group(2)), nullptr, 16));
            return builtins.attr("UnicodeDecodeError")(std::string(m->group(1)), py::bytes(object), pos, pos + 1,
                                                       std::string(m->group(4)));
        }
    }
    py::object cls;
    try {
        // A type name the support library does not know maps to ErrorKind::Exception. If looking
        // up the Python class itself raises, the plain builtin Exception is used instead.
        cls = python_error_class(support::error_kind_named(type).value_or(support::ErrorKind::Exception));
    } catch (py::error_already_set&) {
        cls = builtins.attr("Exception");
    }
    // The instance is made with __new__ and set up with Exception.__init__ directly, skipping the
    // class's own __init__. That way a class whose constructor wants other arguments still carries
    // `message` as its single argument.
    py::object exc = cls.attr("__new__")(cls);
    builtins.attr("Exception").attr("__init__")(exc, message);
    // Setting `message` is best effort: a class that rejects the attribute still gives back a
    // usable exception, and its str() already holds the message.
    try {
        exc.attr("message") = message;
    } catch (py::error_already_set&) {
    }
    return exc;
}

// Bytes items become bytes and Text items become str. Every other kind becomes an exception object
// whose type comes from error_type and whose message comes from data.
py::object item_object(const sp::Item& item) {
    switch (item.kind) {
        case sp::Item::Kind::Bytes: return py::bytes(item.data);
        case sp::Item::Kind::Text: return py::str(item.data);
        default: return exception_object(item.error_type, item.data);
    }
}

// Keeps the vector's order and every entry, so an address reported twice shows up twice in the
// list.
py::list pairs_object(const std::vector<std::pair<std::string, sp::Item>>& pairs) {
    py::list out;
    for (const auto& [url, item] : pairs) out.append(py::make_tuple(url, item_object(item)));
    return out;
}

// When a header name repeats, only the first value met in iteration order is kept, because later
// ones fail the contains test. Values are handed over as bytes.
py::dict headers_object(const sp::Headers& headers) {
    py::dict out;
    for (const auto& [k, v] : headers)
        if (!out.contains(k)) out[py::str(k)] = py::bytes(v);
    return out;
}

// None gives no requests; otherwise every element of the iterable must cast to Request, or a cast
// error is raised.
std::vector<sp::Request> requests_of(py::handle seq) {
    std::vector<sp::Request> out;
    if (seq.is_none()) return out;
    for (auto r : seq) out.push_back(r.cast<sp::Request>());
    return out;
}

// The requests a Python `start()` answers: a sequence, or an asynchronous one (the framework's
// own form), drained on an event loop of its own.
std::vector<sp::Request> start_requests_of(py::object seq) {
    // Only an object with __aiter__ and no __iter__ is drained asynchronously. Lists, tuples and
    // ordinary generators go straight to requests_of.
    if (!py::hasattr(seq, "__iter__") && py::hasattr(seq, "__aiter__"))
        seq = qavo::binding::drive_awaitable(
            py::module_::import("qavo_vodoziv.downloader.html.scraper.scraper._requests").attr("drain")(seq));
    return requests_of(seq);
}

// A Python function in a rule (runs only in this process), called with the GIL held.
struct PyRuleCallback {
    // Shared, so every copy of the std::function that holds this wrapper refers to the same Python
    // function.
    std::shared_ptr<PyRef> fn;
    std::vector<sp::Request> operator()(const sp::Response& response) const {
        // Rule callbacks are called from crawl code that runs without the GIL, so it is taken here
        // before the Python function is touched.
        qavo::binding::GilAcquire gil;
        // The function's answer goes through requests_of, so a callback that answers None yields
        // no requests.
        return requests_of(call_host([&] { return fn->get()(response); }));
    }
};
// The process_request hook in Python form. An answer of None drops the request, and any other
// answer must cast to Request.
struct PyRequestHook {
    std::shared_ptr<PyRef> fn;
    std::optional<sp::Request> operator()(sp::Request request, const sp::Response& response) const {
        qavo::binding::GilAcquire gil;
        py::object kept = call_host([&] { return fn->get()(request, response); });
        if (kept.is_none()) return std::nullopt;
        return kept.cast<sp::Request>();
    }
};

// A rule's operation: its name, or the Python function given in place of one.
template <class Fn>
py::object rule_operation(const std::string& name, const std::function<Fn>& fn) {
    // A name takes precedence over a function. With no name and no function the answer is None,
    // and so is any C++ callable that is neither of the two Python wrappers, because no Python
    // object can be recovered from it.
    if (!name.empty()) return py::str(name);
    if (!fn) return py::none();
    if (const auto* c = fn.template target<PyRuleCallback>()) return c->fn->get();
    if (const auto* h = fn.template target<PyRequestHook>()) return h->fn->get();
    return py::none();
}

// Sets a rule's operation from None, a name, or a Python function.
template <class Wrapper, class Fn>
void set_rule_operation(py::handle value, const char* what, std::string& name, std::function<Fn>& fn) {
    // None leaves both the name and the function as they were. A str is tested before callable, so
    // a string is always taken as an operation name.
    if (value.is_none()) return;
    if (py::isinstance<py::str>(value)) name = value.cast<std::string>();
    else if (PyCallable_Check(value.ptr()))
        fn = Wrapper{std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(value))};
    else
        throw py::type_error(std::string("Rule ") + what + " must be the name of a spider operation or a callable, not " +
                             qavo::binding::type_name(value));
}

// A crawl rule from a Rule or from a mapping of its options.
sp::Rule rule_of(py::handle obj) {
    // A Rule is copied. A dict passes through to_value and Rule::from_value, the same path that
    // rule maps take in the crawl process.
    if (py::isinstance<sp::Rule>(obj)) return obj.cast<sp::Rule>();
    if (py::isinstance<py::dict>(obj)) return sp::Rule::from_value(to_value(obj));
    throw py::type_error("A crawl rule must be a Rule or a mapping of its options, not " +
                         qavo::binding::type_name(obj));
}

std::vector<sp::Rule> rules_of(py::handle seq) {
    // A str or a dict is iterable, but it would yield characters or keys, so both are rejected
    // explicitly before iteration.
    if (py::isinstance<py::str>(seq) || py::isinstance<py::dict>(seq) || !py::hasattr(seq, "__iter__"))
        throw py::type_error("'rules' must be a sequence of rules");
    std::vector<sp::Rule> out;
    for (auto r : seq) out.push_back(rule_of(r));
    return out;
}

// Operations a Python subclass may replace: one trampoline template per family of spiders,
// made for each spider class of the family.
template <class T>
struct ScrapeHooks final : Hooked<T, ScrapeHooks<T>> {
    using Base = Hooked<T, ScrapeHooks<T>>;
    using Base::Base;
    // The index passed to hook() is this array's position: parse 0, get_content_type 1, start 2.
    // Reordering the names means changing the indices in the methods below.
    static constexpr const char* kHooks[] = {"parse", "get_content_type", "start"};
    // A Python start() may answer a plain iterable or an asynchronous one; start_requests_of
    // accepts both.
    std::vector<sp::Request> start() override {
        return this->hook(2, [&] { return T::start(); }, [&](py::object fn) { return start_requests_of(fn()); });
    }
    void parse(const sp::Response& response) override {
        this->hook(0, [&] { T::parse(response); }, [&](py::object fn) { fn(response); });
    }
    // The Python override must answer a str; anything else fails the cast.
    std::string get_content_type(const sp::Response& response) override {
        return this->hook(1, [&] { return T::get_content_type(response); },
                          [&](py::object fn) { return fn(response).template cast<std::string>(); });
    }
};

template <class T>
struct CrawlHooks final : Hooked<T, CrawlHooks<T>> {
    using Base = Hooked<T, CrawlHooks<T>>;
    using Base::Base;
    // Indices as used below: parse_web 0, follow_selected_urls 1, add_playwright 2, start 3.
    static constexpr const char* kHooks[] = {"parse_web", "follow_selected_urls", "add_playwright", "start"};
    std::vector<sp::Request> start() override {
        return this->hook(3, [&] { return T::start(); }, [&](py::object fn) { return start_requests_of(fn()); });
    }
    std::vector<sp::Request> parse_web(const sp::Response& response) override {
        return this->hook(0, [&] { return T::parse_web(response); },
                          [&](py::object fn) { return requests_of(fn(response)); });
    }
    std::vector<sp::Request> follow_selected_urls(const sp::Response& response) override {
        return this->hook(1, [&] { return T::follow_selected_urls(response); },
                          [&](py::object fn) { return requests_of(fn(response)); });
    }
    // The C++ step answers a reference to the request it was given. The Python result is therefore
    // assigned into that same request and a reference to it is answered, so the caller's reference
    // never points at a temporary.
    sp::Request& add_playwright(sp::Request& request, const sp::Response& response) override {
        return this->hook(2, [&]() -> sp::Request& { return T::add_playwright(request, response); },
                          [&](py::object fn) -> sp::Request& {
                              request = fn(request, response).template cast<sp::Request>();
                              return request;
                          });
    }

    // Rules may name operations the Python class defines beyond the spider's own.
    bool has_operation(const std::string& name) const override {
        // The spider class's own operations are checked first. After that, any attribute of the
        // Python object counts, which lets a rule name a method that only the Python subclass
        // defines.
        if (T::has_operation(name)) return true;
        qavo::binding::GilAcquire gil;
        // The lookup needs the GIL. An empty handle, meaning no live Python object wraps this
        // spider, counts as no such operation.
        py::object self = self_object();
        return self && py::hasattr(self, name.c_str());
    }
    std::vector<sp::Request> call_operation(const std::string& name, const sp::Response& response) override {
        // Names the spider class knows are dispatched by the class; only other names are looked up
        // on the Python object.
        if (T::has_operation(name)) return T::call_operation(name, response);
        {
            qavo::binding::GilAcquire gil;
            if (py::object self = self_object(); self && py::hasattr(self, name.c_str()))
                return requests_of(call_host([&] { return self.attr(name.c_str())(response); }));
        }
        // Neither the class nor the Python object has the name, so the class's own handling of an
        // unknown operation applies.
        return T::call_operation(name, response);
    }
    std::optional<sp::Request> call_request_hook(const std::string& name, sp::Request request,
                                                 const sp::Response& response) override {
        // Same order as call_operation: first the class's names, then the Python object's
        // attributes, then the class again as the fallback.
        if (T::has_operation(name)) return T::call_request_hook(name, std::move(request), response);
        {
            qavo::binding::GilAcquire gil;
            if (py::object self = self_object(); self && py::hasattr(self, name.c_str())) {
                // A Python request hook that answers None drops the request, just as PyRequestHook
                // does.
                py::object kept = call_host([&] { return self.attr(name.c_str())(request, response); });
                if (kept.is_none()) return std::nullopt;
                return kept.cast<sp::Request>();
            }
        }
        return T::call_request_hook(name, std::move(request), response);
    }

private:
    // The Python object of this spider (empty once it is gone); with the GIL held.
    py::object self_object() const {
        // Finds the Python instance pybind11 registered for this C++ pointer, as the bound type T.
        // Borrowing adds a reference, so the returned object stays valid while it is used.
        return py::reinterpret_borrow<py::object>(
            py::detail::get_object_handle(static_cast<const T*>(this), py::detail::get_type_info(typeid(T))));
    }
};

template <class T>
struct SitemapHooks final : Hooked<T, SitemapHooks<T>> {
    using Base = Hooked<T, SitemapHooks<T>>;
    using Base::Base;
    // Indices as used below: _handle_response 0, _follow_links 1, parse 2, start 3.
    static constexpr const char* kHooks[] = {"_handle_response", "_follow_links", "parse", "start"};
    std::vector<sp::Request> start() override {
        return this->hook(3, [&] { return T::start(); }, [&](py::object fn) { return start_requests_of(fn()); });
    }
    void _handle_response(const sp::Response& response) override {
        this->hook(0, [&] { T::_handle_response(response); }, [&](py::object fn) { fn(response); });
    }
    std::vector<sp::Request> _follow_links(const sp::Response& response) override {
        return this->hook(1, [&] { return T::_follow_links(response); },
                          [&](py::object fn) { return requests_of(fn(response)); });
    }
    std::vector<sp::Request> parse(const sp::Response& response) override {
        return this->hook(2, [&] { return T::parse(response); },
                          [&](py::object fn) { return requests_of(fn(response)); });
    }
};

// A Python callable as the spider's result callback.
struct PyResultCallback {
    // The spider reports each result through this; whatever the Python callable answers is
    // ignored.
    std::shared_ptr<PyRef> fn;
    void operator()(const std::string& url, const sp::Item& item) const {
        qavo::binding::GilAcquire gil;
        // The item is converted with item_object while the GIL is held, so an error item arrives
        // as an exception object.
        call_host([&] { return fn->get()(url, item_object(item)); });
    }
};

// An item as a Python caller reports one: bytes, a text, or the error met.
sp::Item item_of(py::handle item) {
    // The reverse of item_object. bytes become a Bytes item and str becomes a Text item. Anything
    // else becomes an error item from its type name and str(), so an exception object made by
    // item_object goes back to its type name and message.
    if (py::isinstance<py::bytes>(item)) return sp::Item::bytes(item.cast<std::string>());
    if (py::isinstance<py::str>(item)) return sp::Item::text(item.cast<std::string>());
    return sp::Item::error(qavo::binding::type_name(item), py::str(item).cast<std::string>());
}

// A Python callable given as "callback" becomes the spider's result callback.
void take_callback(sp::Spider& spider, const py::kwargs& kwargs) {
    // An absent callback keyword, or one set to None, leaves the spider's callback as it was.
    if (!kwargs.contains("callback") || kwargs["callback"].is_none()) return;
    spider.callback = PyResultCallback{std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(kwargs["callback"]))};
}

// The spider's result callback as Python sees it: the callable it was given, the crawl's own
// recorder as a callable, or None.
py::object callback_object(const sp::Spider& spider) {
    // No callback gives None. A callback set from Python gives back the very callable. Any other
    // callback (the crawl's recorder) is wrapped as a new Python function on every access.
    if (!spider.callback) return py::none();
    if (const auto* given = spider.callback.target<PyResultCallback>()) return given->fn->get();
    // Copied into the lambda, so the wrapper keeps working even if the spider's callback is later
    // replaced.
    const sp::ResultCallback recorder = spider.callback;
    return py::cpp_function(
        [recorder](const std::string& url, py::object item) {
            // The Python item is converted while the GIL is still held. The recorder then runs
            // without the GIL, because it is C++ code.
            sp::Item i = item_of(item);
            qavo::binding::GilRelease nogil;
            recorder(url, i);
        },
        py::name("callback"), py::arg("url"), py::arg("item"));
}

// The requests a spider starts with, for `for` and `async for` alike.
py::object start_requests(std::vector<sp::Request> requests) {
    // Each request is moved into its own Python Request object, and the list is wrapped in
    // StartRequests so callers can iterate it either way.
    py::list out;
    for (auto& r : requests) out.append(py::cast(std::move(r)));
    return py::module_::import("qavo_vodoziv.downloader.html.scraper.scraper._requests").attr("StartRequests")(out);
}

template <class T>
void spider_class_attributes(py::handle cls) {
    // A throwaway instance built with empty keywords supplies the name and custom_settings, which
    // become class attributes readable without an instance. T must therefore be constructible from
    // empty Kwargs.
    auto probe = std::make_shared<T>(support::Kwargs());
    cls.attr("name") = probe->name();
    cls.attr("custom_settings") = from_value(probe->custom_settings());
}

template <class H, class Cls>
Cls& hooked_spider_init(Cls& cls) {
    // Positional arguments are taken as the crawl framework's spiders take them (a name at most)
    // and not read: every spider class has its own name.
    cls.def("__init__", hooked_init<H>([](py::args, py::kwargs kwargs) {
                // to_kwargs carries every keyword as data. Callback and rules are then set again
                // from the Python objects themselves, because they may hold Python functions.
                auto s = std::make_shared<H>(to_kwargs(kwargs));
                take_callback(*s, kwargs);
                // Rules given as Rule objects (which may hold Python functions) are set here.
                if constexpr (std::is_base_of_v<spiders::CrawlBaseSpider, H>)
                    if (kwargs.contains("rules") && !kwargs["rules"].is_none()) s->set_rules(rules_of(kwargs["rules"]));
                return s;
            }),
            py::detail::is_new_style_constructor());
    // Class attributes come from qavo_base, the spider class the hooks wrap, so a probe instance
    // never goes through the hook type.
    spider_class_attributes<typename H::qavo_base>(cls);
    // The class's own start, called by its qualified name: `super().start()` in an override of a
    // Python subclass answers the built-in requests and never comes back to the override.
    using T = typename H::qavo_base;
    // Overrides the `start` that the Spider base binds, so that this class's own start is reached.
    cls.def("start", [](T& s) {
        std::vector<sp::Request> requests;
        {
            qavo::binding::GilRelease nogil;
            // The qualified call bypasses virtual dispatch, so it cannot reach the hook. The GIL
            // is released while the C++ start runs and is held again to build the Python requests.
            requests = s.T::start();
        }
        return start_requests(std::move(requests));
    }, qavo::binding::Typed{{"return", "Iterable[Request]"}},
        "Answers the requests the crawl starts with, in order (iterable with `for` and with `async for`).");
    return cls;
}

// The bound spider class `cls` is, or derives from: its C++ name.
std::string spider_name(py::handle cls) {
    // Seven names, one for each bound spider class. The MRO is walked from the class outward, so
    // the nearest library class wins. Example: for `class Mine(CrawlPDFSpider)` defined in module
    // "app", Mine is skipped because of its module, and CrawlPDFSpider matches before
    // CrawlBaseSpider is reached.
    static const char* names[] = {"CrawlPDFSpider", "CrawlSitemapLinkSpider", "PlaywrightScrapeSpider",
                                  "ZyteScrapeSpider", "CrawlSitemapSpider", "CrawlBaseSpider", "ScrapeSpider"};
    for (py::handle base : cls.attr("__mro__")) {
        if (!py::hasattr(base, "__module__")) continue;
        std::string module = py::str(base.attr("__module__"));
        // rfind with start position 0 is a starts-with test on the module name.
        if (module.rfind(kSpidersPath, 0) != 0) continue;
        std::string name = py::str(base.attr("__name__"));
        for (const char* n : names)
            if (name == n) return name;
    }
    throw py::type_error("spider_type must be one of the spider classes of " + std::string(kSpidersPath) +
                         " or a subclass of one");
}

using Pairs = std::vector<std::pair<std::string, sp::Item>>;

// A crawl for Python callers, whose "spider_type" is a class: a spider class of the library
// runs in the crawl process; a Python subclass of one runs in this process, where its own
// operations can be called. Called without the GIL.
Pairs crawl_for_python(const std::vector<std::string>& urls, Kwargs kwargs,
                       std::vector<std::pair<std::string, std::string>>* saved_files = nullptr) {
    // cls stays empty, and the crawl stays out of process, unless spider_type is held as a Python
    // object.
    py::object cls;
    bool in_process = false;
    {
        qavo::binding::GilAcquire gil;
        if (const auto* h = kwargs.find_handle("spider_type")) {
            cls = handle_object(*h);
            // The executor and the crawl process read spider_type as the C++ class name, so the
            // class object is replaced by that name here.
            kwargs.set("spider_type", spider_name(cls));
            // A class whose own module lies outside the spiders package is a Python subclass and
            // must run here, where its overrides can be called.
            in_process = cls.attr("__module__").cast<std::string>().rfind(kSpidersPath, 0) != 0;
        }
        // Rule objects cross to the crawl process as data (TypeError for a rule holding a
        // function, which only a spider of this process can run).
        if (const auto* h = kwargs.find_handle("rules"); h != nullptr && !in_process)
            kwargs.set("rules", sp::rules_to_value(rules_of(handle_object(*h))));
    }
    // Built before the in_process branch because both paths use it: the child process run, and
    // run_in_process.
    scr::WebScraperExecutor executor(urls, kwargs);
    if (!in_process) {
        // Library spider class: the crawl runs in the helper process. The files it saved are
        // copied out only when the caller asked for them.
        Pairs pairs = executor.get_url_content_pairs();
        if (saved_files != nullptr) *saved_files = executor.saved_files();
        return pairs;
    }
    qavo::binding::GilAcquire gil;
    // The spider is built from the executor's keywords, converted back to Python, with spider_type
    // set to the class object again.
    py::dict kw = from_kwargs(executor.kwargs());
    kw["spider_type"] = cls;
    // The callback keyword is removed before the spider is built, so take_callback installs no
    // Python callback from it.
    if (kw.contains("callback")) PyDict_DelItemString(kw.ptr(), "callback");
    // Calling the class runs the hooked __init__ of the bound spider class, and the subclass's own
    // __init__ if it has one.
    py::object spider = cls(**kw);
    // A reference to the C++ spider inside the Python object. `spider` stays in scope until
    // return, which keeps the object alive during the run.
    auto& cpp = spider.cast<sp::Spider&>();
    // Declared after `spider`, so on return this guard is destroyed first and takes the GIL again
    // before `spider` drops its reference.
    qavo::binding::GilRelease nogil;
    Pairs pairs = executor.run_in_process(cpp);
    if (saved_files != nullptr) *saved_files = executor.saved_files();
    return pairs;
}

// A single str counts as one address, not as a sequence of characters.
std::vector<std::string> url_list(py::handle urls) {
    std::vector<std::string> list;
    if (py::isinstance<py::str>(urls)) list.push_back(urls.cast<std::string>());
    else
        for (auto u : urls) list.push_back(u.cast<std::string>());
    return list;
}

class PyExecutor {
public:
    // With no spider_type, or spider_type None, the ScrapeSpider class is used. spider_name checks
    // the class at construction, so an unknown class raises TypeError here rather than during the
    // crawl.
    PyExecutor(py::object urls_arg, py::kwargs kwargs) : urls(url_list(urls_arg)) {
        spider_type = kwargs.contains("spider_type") && !kwargs["spider_type"].is_none()
                          ? py::reinterpret_borrow<py::object>(kwargs["spider_type"])
                          : py::module_::import(kSpidersPath).attr("ScrapeSpider");
        std::string name = spider_name(spider_type);
        for (auto kv : kwargs) py_kwargs[kv.first] = kv.second;
        py_kwargs["spider_type"] = spider_type;
        // The addresses go under "sitemap_urls" for a sitemap spider and under "start_urls"
        // otherwise. Either one replaces any value the caller gave for that keyword.
        py_kwargs[sp::is_sitemap_spider(name) ? "sitemap_urls" : "start_urls"] = py::cast(urls);
    }

    // Each crawl gets a new items dict, so a map handed out earlier is not changed by later
    // crawls.
    py::list run() {
        items = py::dict();
        // The keywords are converted while the GIL is held; the crawl itself then runs with the
        // GIL released.
        Kwargs k = to_kwargs(py_kwargs);
        Pairs pairs;
        {
            qavo::binding::GilRelease nogil;
            pairs = crawl_for_python(urls, k, &saved_files);
        }
        py::list out = pairs_object(pairs);
        // A repeated address keeps its first position in the dict but takes the later item. For
        // example, pairs (a, x), (b, y), (a, z) give items {a: z, b: y}, while the returned list
        // holds all three.
        for (py::handle pair : out) items[pair[py::int_(0)]] = pair[py::int_(1)];
        return out;
    }

    std::vector<std::string> urls;
    py::object spider_type;
    py::dict py_kwargs;
    /// The last crawl's result map, address to item, in the order of first report.
    py::dict items;
    /// The queue of the crawl's messages; each is taken as it comes, so it is empty between crawls.
    py::object results = py::module_::import("queue").attr("SimpleQueue")();
    // Filled by run() with the (address, path) pairs of the files the last crawl's spider wrote.
    std::vector<std::pair<std::string, std::string>> saved_files;
};

struct HTMLDownloaderHooks final : Hooked<html_dl::HTMLDownloader, HTMLDownloaderHooks> {
    using Hooked::Hooked;
    // Hook index 0 is download_from_multiple_urls.
    static constexpr const char* kHooks[] = {"download_from_multiple_urls"};
    /// Also names the logger after the Python class (a subclass logs under its own name).
    void qavo_bind_overrides(py::handle self) {
        Hooked::qavo_bind_overrides(self);
        // Runs after the base binding so the logger is replaced on every Python instance. A
        // subclass therefore logs under its own type name.
        logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(qavo::binding::type_name(self));
    }
    std::vector<std::string> download_from_multiple_urls(const std::vector<std::string>& urls, const std::string& output,
                                                         const Kwargs& kwargs) override {
        return hook(0, [&] { return HTMLDownloader::download_from_multiple_urls(urls, output, kwargs); },
                    [&](py::object fn) {
                        // The Python override gets the keywords as a dict, with a spider_type
                        // given as text replaced by the class of that name. For example,
                        // "CrawlPDFSpider" becomes the spiders module's CrawlPDFSpider.
                        py::dict kw = from_kwargs(kwargs);
                        // The chosen spider as its class, as Python callers name it.
                        if (kw.contains("spider_type") && py::isinstance<py::str>(kw["spider_type"]))
                            kw["spider_type"] = py::module_::import(kSpidersPath).attr(kw["spider_type"]);
                        // The override must answer a list of str, the saved paths; anything else
                        // fails the cast.
                        return fn(urls, output, **kw).cast<std::vector<std::string>>();
                    });
    }

protected:
    // Routes every crawl the downloader starts through crawl_for_python, so Python spider classes
    // and subclasses work there too. No saved files are asked for.
    Pairs scrape(const std::vector<std::string>& urls, const Kwargs& merged) override {
        return crawl_for_python(urls, merged);
    }
};

// The call's keywords, with a `spider_type` argument set over them.
Kwargs call_kwargs(const py::kwargs& kwargs, py::handle spider_type) {
    // A spider_type of None leaves any spider_type keyword of the call as it was; any other value
    // replaces it.
    py::dict d;
    for (auto kv : kwargs) d[kv.first] = kv.second;
    if (!spider_type.is_none()) d["spider_type"] = spider_type;
    return to_kwargs(d);
}

py::list texts_object(const std::vector<std::string>& v) {
    py::list out;
    for (const auto& s : v) out.append(s);
    return out;
}

void bind_rules(py::module_& m) {
    const char* rules_path = "qavo_vodoziv.downloader.html.scraper.scraper.rules";
    // A pattern list is given as one text or a sequence of them; none by default.
    auto patterns = [](const char* name, const char* help) {
        // Each pattern list defaults to an empty array, shown to Python as "()".
        return qavo::support::Setting{name, "Union[str, Sequence[str]]", Value::array(), help, "()"};
    };
    // A default-constructed Options supplies the bool defaults, so the Python signature follows
    // the C++ defaults.
    const sp::LinkExtractor::Options extractor;
    // Static, so it is built on the first bind and kept for as long as the bound class refers to
    // it.
    static const qavo::support::Settings kExtractorSettings{
        patterns("allow", "patterns a kept link matches one of; none: every link"),
        patterns("deny", "patterns no kept link matches"),
        patterns("allow_domains", "domains a kept link is in one of; none: every domain"),
        patterns("deny_domains", "domains no kept link is in"),
        patterns("restrict_xpaths", "XPath expressions of the elements whose links count; none: the whole page"),
        {"canonicalize", "bool", extractor.canonicalize, "links in canonical form"},
        {"unique", "bool", extractor.unique, "each link once"}};
    static const qavo::support::Settings kRuleSettings{
        {"link_extractor", "Any", nullptr, "a LinkExtractor or its map; default: one that keeps every link"},
        {"callback", "Any", nullptr, "the spider operation (or its name) each response goes to"},
        {"follow", "Optional[bool]", nullptr, "the rules applied again to each response; default: when no callback"},
        {"process_request", "Any", nullptr, "the spider operation (or its name) each new request passes through"}};
    bind_class<sp::LinkExtractor>(m, rules_path, "LinkExtractor",
                                  "Picks the links of an HTML page. A link is kept when it matches one of `allow` (or `allow` is "
                                  "empty), matches none of `deny`, its host is in one of `allow_domains` (or that is empty) and in "
                                  "none of `deny_domains`; with `restrict_xpaths`, only links inside the elements those "
                                  "expressions select count. Patterns are regular expressions searched in the absolute address. "
                                  "Links to files that are no web pages (documents, media, archives) and to schemes other than "
                                  "http, https, ftp and file are never kept.")
        .def(py::init([](py::object allow, py::object deny, py::object allow_domains, py::object deny_domains,
                         py::object restrict_xpaths, bool canonicalize, bool unique) {
                 // All arguments are gathered into one map and passed through
                 // LinkExtractor::from_value, the same path that an extractor map follows from a
                 // Rule mapping or the crawl process.
                 return sp::LinkExtractor::from_value(Value::object({{"allow", to_value(allow)},
                                                                     {"deny", to_value(deny)},
                                                                     {"allow_domains", to_value(allow_domains)},
                                                                     {"deny_domains", to_value(deny_domains)},
                                                                     {"restrict_xpaths", to_value(restrict_xpaths)},
                                                                     {"canonicalize", canonicalize},
                                                                     {"unique", unique}}));
             }),
             settings(kExtractorSettings))
        .def_property_readonly("allow", [](const sp::LinkExtractor& e) { return texts_object(e.options().allow); })
        .def_property_readonly("deny", [](const sp::LinkExtractor& e) { return texts_object(e.options().deny); })
        .def_property_readonly("allow_domains",
                               [](const sp::LinkExtractor& e) { return texts_object(e.options().allow_domains); })
        .def_property_readonly("deny_domains",
                               [](const sp::LinkExtractor& e) { return texts_object(e.options().deny_domains); })
        .def_property_readonly("restrict_xpaths",
                               [](const sp::LinkExtractor& e) { return texts_object(e.options().restrict_xpaths); })
        .def_property_readonly("canonicalize", [](const sp::LinkExtractor& e) { return e.options().canonicalize; })
        .def_property_readonly("unique", [](const sp::LinkExtractor& e) { return e.options().unique; })
        .def("extract_links", &sp::LinkExtractor::extract_links, py::arg("response"),
             "Answers the links of a page response that pass the extractor's filters (patterns, domains, tags "
             "and attributes), each once in document order.")
        .def("matches", &sp::LinkExtractor::matches, py::arg("url"),
             "Answers whether an address passes the extractor's address filters (patterns and domains).")
        .def("to_dict", [](const sp::LinkExtractor& e) { return from_value(e.to_value()); },
            "Answers the extractor's settings as a plain map (how it crosses to the crawl process).")
        .def("__repr__", [](const sp::LinkExtractor& e) {
            return "LinkExtractor(" + py::repr(from_value(e.to_value())).cast<std::string>() + ")";
        });
    bind_class<sp::Rule>(m, rules_path, "Rule",
                         "One crawl rule: the links its extractor keeps become requests; each response goes to the spider "
                         "operation `callback` names (none: nothing reports it) and, when the rule follows, the rules are "
                         "applied to it again. `process_request` names the spider operation each new request passes "
                         "through before it is scheduled.")
        .def(py::init([](py::object link_extractor, py::object callback, py::object follow, py::object process_request) {
                 // A default Rule. A link_extractor of None keeps its default extractor, and a
                 // non-extractor value is read as an extractor map.
                 sp::Rule r;
                 if (py::isinstance<sp::LinkExtractor>(link_extractor))
                     r.link_extractor = link_extractor.cast<sp::LinkExtractor>();
                 else if (!link_extractor.is_none())
                     r.link_extractor = sp::LinkExtractor::from_value(to_value(link_extractor));
                 set_rule_operation<PyRuleCallback>(callback, "callback", r.callback, r.callback_fn);
                 set_rule_operation<PyRequestHook>(process_request, "process_request", r.process_request,
                                                   r.process_request_fn);
                 // Without follow, follow_flag stays unset and the Rule decides by itself whether
                 // it follows.
                 if (!follow.is_none()) r.follow_flag = follow.cast<bool>();
                 return r;
             }),
             settings(kRuleSettings))
        .def_property_readonly("link_extractor", [](const sp::Rule& r) { return r.link_extractor; })
        .def_property_readonly("callback", [](const sp::Rule& r) { return rule_operation(r.callback, r.callback_fn); })
        .def_property_readonly("follow", &sp::Rule::follow)
        .def_property_readonly("process_request",
                               [](const sp::Rule& r) { return rule_operation(r.process_request, r.process_request_fn); })
        .def("to_dict", [](const sp::Rule& r) { return from_value(r.to_value()); },
            "Answers the rule as a plain map: its link extractor's settings and the names of its callbacks.");
}

/// The crawl helper an installed package carries beside its compiled module ("" when there is
/// none, as in a build tree, whose helper the library names itself). Found once.
std::string carried_crawl_helper() {
    // The GIL serializes every access to the cached answer below.
    qavo::binding::GilAcquire gil;
    static std::optional<std::string> found;  // guarded by the GIL
    if (found) return *found;
    // Set before the search, so a search that finds nothing or raises is cached as "" and never
    // repeated.
    found = "";
    try {
        // Only a qavo_vodoziv._core already present in sys.modules is looked at; it is not
        // imported here.
        py::object core = py::module_::import("sys").attr("modules").attr("get")("qavo_vodoziv._core");
        if (core.is_none() || !py::hasattr(core, "__file__")) return *found;
        py::module_ os = py::module_::import("os");
        py::object dir = os.attr("path").attr("dirname")(core.attr("__file__"));
        // The two names are tried in order and the first executable one wins.
        for (const char* name : {"qavo_crawl", "qavo_crawl.exe"}) {
            py::object path = os.attr("path").attr("join")(dir, name);
            if (os.attr("access")(path, os.attr("X_OK")).cast<bool>()) {
                found = path.cast<std::string>();
                break;
            }
        }
    } catch (py::error_already_set&) {
        // No package location to look in: the library's own helper serves.
    }
    return *found;
}

/// The crawler's request record.
void bind_request(py::module_& m) {
    // A default Request supplies the defaults of the signature.
    const sp::Request defaults;
    static const qavo::support::Settings kSettings{
        {"url", "str", qavo::support::kRequired},
        {"callback", "str", defaults.callback, "the spider operation the answer goes to; \"\": the spider's default"},
        {"meta", "Optional[Mapping[str, Any]]", nullptr, "carried along with the request"},
        {"dont_filter", "bool", defaults.dont_filter, "fetched even when already seen"}};
    bind_class<sp::Request>(m, kCrawlerPath, "Request",
                            "One request of a crawl: its `url`, the spider `callback` that handles the answer, `meta` "
                            "carried along, and `dont_filter` to fetch it even when already seen.")
        .def(py::init([](std::string url, std::string callback, py::object meta, bool dont_filter) {
                 sp::Request r;
                 r.url = std::move(url);
                 r.callback = std::move(callback);
                 // meta None keeps the Request's default meta.
                 if (!meta.is_none()) r.meta = to_value(meta);
                 r.dont_filter = dont_filter;
                 return r;
             }),
             settings(kSettings))
        .def_readwrite("url", &sp::Request::url)
        .def_readwrite("callback", &sp::Request::callback)
        .def_readwrite("dont_filter", &sp::Request::dont_filter)
        .def_property(
            "meta", [](const sp::Request& r) { return from_value(r.meta); },
            [](sp::Request& r, py::handle v) { r.meta = to_value(v); })
        .def("__repr__", [](const sp::Request& r) { return "<" + r.method + " " + r.url + ">"; });
}

/// The crawler's response record.
void bind_response(py::module_& m) {
    bind_class<sp::Response>(m, kCrawlerPath, "Response",
                             "One answer of a crawl, as a spider's callback sees it: URL, status, headers, body and text, and "
                             "helpers to follow links.")
        .def_readonly("url", &sp::Response::url)
        .def_readonly("status", &sp::Response::status)
        .def_property_readonly("headers", [](const sp::Response& r) { return headers_object(r.headers); })
        .def_property_readonly("body", [](const sp::Response& r) { return py::bytes(r.body); })
        .def_property_readonly("text",
                               [](const sp::Response& r) {
                                   // Each access decodes again. Invalid UTF-8 becomes replacement
                                   // characters instead of raising.
                                   return py::bytes(r.body).attr("decode")("utf-8", "replace");
                               })
        .def("urljoin", [](const sp::Response& r, const std::string& url) { return support::url::urljoin(r.url, url); },
            "Answers `url` resolved against the address of this response, as Python's urljoin does.")
        .def_property_readonly("meta", [](const sp::Response& r) { return from_value(r.request.meta); })
        .def_property_readonly("request", [](const sp::Response& r) { return r.request; })
        .def("__repr__", [](const sp::Response& r) { return "<" + std::to_string(r.status) + " " + r.url + ">"; });
}

/// The spider base: settings, domains, keyword attributes and the result callback.
void bind_spider(py::module_& m) {
    // Registered as the base class of every spider class bound below.
    auto base = bind_class<sp::Spider>(m, kCrawlerPath, "Spider",
                                       "Base of every spider. Keyword arguments are kept as attributes; operations are reached by name, "
                                       "as the crawl names them in requests.");
    base.def_property_readonly("settings", [](const sp::Spider& s) { return from_value(s.settings.values()); })
        .def_property_readonly("allowed_domains", [](const sp::Spider& s) { return s.allowed_domains; })
        .def("start", [](sp::Spider& s) {
            std::vector<sp::Request> requests;
            {
                qavo::binding::GilRelease nogil;
                requests = s.start();
            }
            return start_requests(std::move(requests));
        }, qavo::binding::Typed{{"return", "Iterable[Request]"}},
            "Answers the requests the crawl starts with, in order (iterable with `for` and with `async for`).")
        .def_property("callback", [](const sp::Spider& s) { return callback_object(s); },
            [](sp::Spider& s, py::object fn) {
                // None clears the callback. Any other object is wrapped without a check that it is
                // callable, so a bad value fails only when the spider reports.
                if (fn.is_none()) s.callback = nullptr;
                else s.callback = PyResultCallback{std::make_shared<PyRef>(fn)};
            },
            "The result callback `callback(url, item)` the spider reports through: the keyword \"callback\" "
            "(None when absent), or the recorder of the crawl that runs the spider.")
        .def_property_readonly("removed_components", [](const sp::Spider& s) -> py::object {
            // A keyword held as a Python object is preferred over a data value of the same name.
            if (const auto* h = s.kwargs().find_handle("removed_components")) return handle_object(*h);
            if (const Value* v = s.kwargs().find("removed_components")) return from_value(*v);
            return py::none();
        }, "The keyword \"removed_components\" (None when absent); the spiders keep it and do not read it.")
        .def("__getattr__", [](const sp::Spider& s, const std::string& name) -> py::object {
            // Python calls __getattr__ only when normal lookup fails, so bound fields and methods
            // come first. Keywords held as data are tried before those held as Python objects.
            if (const Value* v = s.kwargs().find(name)) return from_value(*v);
            if (const auto* h = s.kwargs().find_handle(name)) return handle_object(*h);
            throw py::attribute_error("'" + std::string(s.name()) + "' spider has no attribute '" + name + "'");
        });
    // Built by the crawl: the spider of the class from the crawl's arguments, bound to its settings.
    py::setattr(base, "from_crawler",
                py::module_::import("builtins").attr("classmethod")(make_function(
                    [](py::object cls, py::object, py::args args, py::kwargs kwargs) {
                        // The crawler argument is ignored. The class is called with the remaining
                        // arguments, and the new spider is then bound to its settings.
                        py::object spider = cls(*args, **kwargs);
                        spider.cast<sp::Spider&>().from_crawler();
                        return spider;
                    },
                    py::name("from_crawler"), py::scope(base), py::arg("cls"), py::arg("crawler"),
                    Typed{{"crawler", "Any"}},
                    "Builds the spider for a crawl from the crawl's arguments and binds it to its settings: the "
                    "class settings, then the \"custom_settings\" keyword, each at priority \"spider\" (and what "
                    "the spider class adds, such as its API key). `crawler` is not read.")));
}

/// The public module path of a spider module.
std::string spider_module(const char* module) { return std::string(kSpidersPath) + "." + module; }

// Each spider class binds the operations it defines, called by their qualified names so that
// `super()` inside a Python override runs the class's own step.

/// The spider that scrapes the pages it is given.
void bind_scrape_spider(py::module_& m) {
    // Bound with ScrapeSpider's hooks and with Spider as its Python base.
    auto scrape = bind_class<spiders::ScrapeSpider, ScrapeHooks<spiders::ScrapeSpider>, sp::Spider>(
        m, spider_module("scrape_spider").c_str(), "ScrapeSpider",
        "Reports each start page: its body when it is HTML, empty bytes otherwise, the error when "
        "reading its type fails.");
    hooked_spider_init<ScrapeHooks<spiders::ScrapeSpider>>(scrape);
    // parse accepts and ignores extra keywords, so it can be called with what the crawl passes
    // along.
    scrape.def_readonly("start_urls", &spiders::ScrapeSpider::start_urls)
        .def("parse", [](spiders::ScrapeSpider& s, const sp::Response& r, py::kwargs) { s.ScrapeSpider::parse(r); },
             py::arg("response"),
             "The page callback: reports the page through `callback` (its body when it is HTML, empty "
             "bytes otherwise) and yields no further requests.")
        .def("get_content_type",
             [](spiders::ScrapeSpider& s, const sp::Response& r) { return s.ScrapeSpider::get_content_type(r); },
             py::arg("response"),
            "Answers the Content-Type header of a response as text (UnicodeDecodeError for bytes that are "
            "not UTF-8).");
}

/// The scrape spider that renders pages in a browser.
void bind_playwright_scrape_spider(py::module_& m) {
    auto playwright =
        bind_class<spiders::PlaywrightScrapeSpider, ScrapeHooks<spiders::PlaywrightScrapeSpider>, spiders::ScrapeSpider>(
            m, spider_module("playwright_scrape_spider").c_str(), "PlaywrightScrapeSpider",
            "`ScrapeSpider` with browser-rendered start pages.");
    // Only __init__, start and the class attributes are bound here; parse and get_content_type
    // come from ScrapeSpider.
    hooked_spider_init<ScrapeHooks<spiders::PlaywrightScrapeSpider>>(playwright);
}

/// The scrape spider that fetches through Zyte.
void bind_zyte_scrape_spider(py::module_& m) {
    auto zyte = bind_class<spiders::ZyteScrapeSpider, ScrapeHooks<spiders::ZyteScrapeSpider>, spiders::ScrapeSpider>(
        m, spider_module("zyte_scrape_spider").c_str(), "ZyteScrapeSpider",
        "Reports each start page with the rendered HTML the service answers, whatever its type. The "
        "service address is the setting ZYTE_API_URL (Zyte's own by default).");
    hooked_spider_init<ScrapeHooks<spiders::ZyteScrapeSpider>>(zyte);
    // Unlike ScrapeSpider.parse, this binding takes no extra keywords.
    zyte.def("parse", [](spiders::ZyteScrapeSpider& s, const sp::Response& r) { s.ZyteScrapeSpider::parse(r); },
             py::arg("response"),
             "The page callback: reports the rendered HTML the service answered through `callback` and yields "
             "no further requests.");
}

/// The spider that follows the links its rules select.
void bind_crawl_base_spider(py::module_& m) {
    auto crawl = bind_class<spiders::CrawlBaseSpider, CrawlHooks<spiders::CrawlBaseSpider>, sp::Spider>(
        m, spider_module("crawl_spider").c_str(), "CrawlBaseSpider",
        "The crawl spider. Without \"allowed_domains\" the crawl keeps to the hosts of its start "
        "addresses; DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it further when set. Its rules decide "
        "which links of a page are requested: the class rule takes every link of a start page to "
        "`parse_web`, which reports the page and requests all of its links in turn. A \"rules\" keyword (a "
        "list of rule maps, see `Rule::from_value`) replaces the class rules; the crawl then goes only "
        "where those rules lead: `parse_web` reports the pages but follows no links itself, and a rule "
        "continues from the pages it reaches only when it follows.");
    hooked_spider_init<CrawlHooks<spiders::CrawlBaseSpider>>(crawl);
    // `rules` builds a new copy of the spider's rules on each access.
    crawl.def_readonly("start_urls", &spiders::CrawlBaseSpider::start_urls)
        .def_property_readonly("rules", [](const spiders::CrawlBaseSpider& s) { return s.rules(); })
        .def("parse_web", [](spiders::CrawlBaseSpider& s, const sp::Response& r) { return s.CrawlBaseSpider::parse_web(r); },
            py::arg("response"),
            "The rule's page callback: reports the page through `callback`, then answers the requests for "
            "its links.")
        .def("follow_selected_urls",
             [](spiders::CrawlBaseSpider& s, const sp::Response& r) { return s.CrawlBaseSpider::follow_selected_urls(r); },
            py::arg("response"),
            "Answers plain requests for the page's selected links, each with `parse_web` as its callback.")
        .def("add_playwright", [](spiders::CrawlBaseSpider& s, sp::Request request, const sp::Response& r) {
            // The request is taken by value, so the Python caller's Request is not changed; the
            // updated copy is what is answered.
            return s.CrawlBaseSpider::add_playwright(request, r);
        }, py::arg("request"), py::arg("_"),
            "The rule's request hook: adds the browser settings and the error handler to a link request and "
            "answers it; the response it came from is not read.")
        .def("errback", [](spiders::CrawlBaseSpider& s, py::object failure) {
            // A failure carries its request (as the crawl framework's failures do); a request stands for itself.
            py::object request = py::hasattr(failure, "request") ? failure.attr("request") : failure;
            // An object that neither has a request attribute nor is a Request fails this cast with
            // a TypeError.
            sp::Request r = request.cast<sp::Request>();
            qavo::binding::GilRelease nogil;
            // The GIL is released while the C++ handler runs.
            s.errback(r);
        }, py::arg("failure"), Typed{{"failure", "Any"}},
            "The error handler of the browser requests: closes the browser page the failed request held, if "
            "any; reports and logs nothing. Runs to its end before it answers.");
}

/// The crawl spider that also prints pages as PDF.
void bind_crawl_pdf_spider(py::module_& m) {
    auto pdf = bind_class<spiders::CrawlPDFSpider, CrawlHooks<spiders::CrawlPDFSpider>, spiders::CrawlBaseSpider>(
        m, spider_module("crawl_pdf_spider").c_str(), "CrawlPDFSpider",
        "`CrawlBaseSpider` whose browser pages stay open until printed. The files go to the folder of "
        "the keyword \"pdf_output\" (the working folder by default, created when missing), named by the "
        "first 60 characters of the cleaned address + \".pdf\", with \"_1\", \"_2\", ... added before the "
        "extension when that name is taken; each path is told to `file_saved`.");
    hooked_spider_init<CrawlHooks<spiders::CrawlPDFSpider>>(pdf);
    // Overrides CrawlBaseSpider's parse_web and add_playwright with this class's own steps; the
    // other bound steps are inherited.
    pdf.def("parse_web", [](spiders::CrawlPDFSpider& s, const sp::Response& r) { return s.CrawlPDFSpider::parse_web(r); },
        py::arg("response"),
        "The rule's page callback: saves or reports the PDF documents the page leads to and answers the "
        "requests for its links.")
        .def("add_playwright", [](spiders::CrawlPDFSpider& s, sp::Request request, const sp::Response& r) {
            return s.CrawlPDFSpider::add_playwright(request, r);
        }, py::arg("request"), py::arg("_"),
            "The rule's request hook: adds the browser settings and the error handler to a link request and "
            "answers it.");
}

/// The spider that reads sitemaps.
void bind_crawl_sitemap_spider(py::module_& m) {
    auto sitemap = bind_class<spiders::CrawlSitemapSpider, SitemapHooks<spiders::CrawlSitemapSpider>, sp::Spider>(
        m, spider_module("crawl_sitemap_spider").c_str(), "CrawlSitemapSpider",
        "The sitemap crawl spider. Without \"allowed_domains\" it keeps to the hosts of its sitemap "
        "addresses; an empty list puts no limit on hosts.");
    hooked_spider_init<SitemapHooks<spiders::CrawlSitemapSpider>>(sitemap);
    // Both fields are read-only from Python.
    sitemap.def_readonly("sitemap_urls", &spiders::CrawlSitemapSpider::sitemap_urls)
        .def_readonly("is_follow_page", &spiders::CrawlSitemapSpider::is_follow_page)
        .def("parse", [](spiders::CrawlSitemapSpider& s, const sp::Response& r) { return s.CrawlSitemapSpider::parse(r); },
             py::arg("response"),
             "The page callback: reports the page through `callback`, then (with `is_follow_page`) answers "
             "the requests for its links.")
        .def("_handle_response",
             [](spiders::CrawlSitemapSpider& s, const sp::Response& r) { s.CrawlSitemapSpider::_handle_response(r); },
             py::arg("response"))
        .def("_follow_links",
             [](spiders::CrawlSitemapSpider& s, const sp::Response& r) { return s.CrawlSitemapSpider::_follow_links(r); },
             py::arg("response"));
}

/// The sitemap spider that reports the links it finds.
void bind_crawl_sitemap_link_spider(py::module_& m) {
    auto link = bind_class<spiders::CrawlSitemapLinkSpider, SitemapHooks<spiders::CrawlSitemapLinkSpider>,
                           spiders::CrawlSitemapSpider>(m, spider_module("crawl_sitemap_link_spider").c_str(),
                                                        "CrawlSitemapLinkSpider",
                               "Crawl spider that reads a site's sitemaps and follows the links of the pages they list, within "
                               "the start hosts (or `allowed_domains`) and the crawl's limits; its pages are saved as "
                               "downloaded HTML JSON.");
    hooked_spider_init<SitemapHooks<spiders::CrawlSitemapLinkSpider>>(link);
    // Only _handle_response is replaced; parse and _follow_links come from CrawlSitemapSpider.
    link.def("_handle_response", [](spiders::CrawlSitemapLinkSpider& s, const sp::Response& r) {
        s.CrawlSitemapLinkSpider::_handle_response(r);
    }, py::arg("response"));
}

/// The executor that runs one crawl.
void bind_web_scraper_executor(py::module_& m) {
    const char* executor_path = "qavo_vodoziv.downloader.html.scraper.web_scraper_executor";
    static const qavo::support::Settings kExecutorSettings{
        {"urls", "Union[str, Sequence[str]]", qavo::support::kRequired, "the addresses the crawl starts from"}};
    // Held by shared_ptr, which matches the std::make_shared the constructor returns.
    bind_class<PyExecutor>(m, executor_path, "WebScraperExecutor",
                           "Runs one crawl per `get_url_content_pairs` call in a child process (the crawl helper program) "
                           "and answers the (address, item) pairs its spider reported. Keywords read here (all are handed "
                           "to the spider as well): \"spider_type\", the spider class name (default \"ScrapeSpider\"); "
                           "\"zyte_api_key\"; \"crawl_timeout\", seconds after which the crawl is stopped and CrawlProcessDied "
                           "raised (none by default); \"connectivity_check_url\", an address probed with one GET (5 s) before "
                           "the crawl, ScraperConnectivityError when it fails (no probe by default).")
        .def(py::init([](py::object urls, py::kwargs kwargs) { return std::make_shared<PyExecutor>(urls, kwargs); }),
             qavo::binding::settings(kExecutorSettings))
        .def("get_url_content_pairs", &PyExecutor::run,
             "Runs one crawl over the executor's addresses in a child process and answers (address, item) "
             "pairs: each reported address once, in the order of its first report, with the page's bytes or "
             "the error met on it.")
        .def_property_readonly("spider", [](const PyExecutor& e) { return e.spider_type; })
        .def_property_readonly("items", [](const PyExecutor& e) { return e.items; },
            "The last crawl's results, address to item, in the order of each address's first report (empty "
            "before the first crawl; a new map for every crawl).")
        .def_typed_property("results", [](const PyExecutor& e) { return e.results; }, "queue.SimpleQueue",
            "The queue the crawl process's messages arrive on; each is taken as it comes, so the queue is empty "
            "between crawls.")
        .def_property_readonly("kwargs", [](const PyExecutor& e) { return e.py_kwargs; })
        // Files the last crawl's spider wrote beside its results (the PDF prints), as
        // (address, path) pairs.
        .def_property_readonly("saved_files", [](const PyExecutor& e) { return e.saved_files; })
        .def("_is_connected_to_internet", [](const PyExecutor& e) {
            // Converted while the GIL is held. The probe runs on a fresh executor with the same
            // addresses and keywords, and no crawl is started.
            Kwargs k = to_kwargs(e.py_kwargs);
            qavo::binding::GilRelease nogil;
            return scr::WebScraperExecutor(e.urls, k)._is_connected_to_internet();
        });
}

/// Binds HTMLDownloader: its five downloads (a page, a list of pages, a crawl, the pages and the
/// links of sitemaps), with the steps a Python subclass may replace.
void bind_html_downloader(py::module_& m) {
    const char* downloader_path = "qavo_vodoziv.downloader.html.html_downloader";
    // Bound with HTMLDownloaderHooks, so a Python subclass can replace
    // download_from_multiple_urls.
    auto dl = bind_downloader<html_dl::HTMLDownloader, HTMLDownloaderHooks>(m, downloader_path, "HTMLDownloader",
        "Runs one crawl per call (WebScraperExecutor) and saves each reported page. Keywords given at "
        "construction are the defaults of every call; a call's own keywords replace them. Keywords read "
        "here: \"include_markdown\" (add a Markdown rendering), \"spider_type\", and "
        "\"allow_private_addresses\" (false unless a caller sets it: pages on loopback, private and other "
        "non-public addresses are refused). Everything is handed to the spider.");
    // The positions of the address and of the content in a result pair, as the C++ class defines
    // them.
    dl.attr("URL_INDEX") = html_dl::HTMLDownloader::URL_INDEX;
    dl.attr("CONTENT_INDEX") = html_dl::HTMLDownloader::CONTENT_INDEX;
    // Every keyword given at construction is kept as the default of later calls.
    dl.def("__init__", hooked_init<HTMLDownloaderHooks>([](py::kwargs kwargs) {
               return std::make_shared<HTMLDownloaderHooks>(to_kwargs(kwargs));
           }),
           py::detail::is_new_style_constructor())
        .def_property_readonly("kwargs", [](const html_dl::HTMLDownloader& d) { return from_kwargs(d.kwargs()); })
        .def_typed_property("logger",
                               [](const html_dl::HTMLDownloader& d) {
                                   // Python's logging hands back the same logger for the same
                                   // name, so this names the C++ logger's channel and does not
                                   // create a new one.
                                   return py::module_::import("logging").attr("getLogger")(d.logger()->name());
                               }, "logging.Logger")
        .def(
            "download_from_multiple_urls",
            [](html_dl::HTMLDownloader& d, py::object urls, const qavo::binding::FsPath& output, py::kwargs kwargs) {
                auto list = url_list(urls);
                Kwargs k = call_kwargs(kwargs, py::none());
                // The qualified call bypasses the hook. A Python override that calls super()
                // therefore reaches the C++ download and does not come back to itself.
                return without_gil([&] { return d.HTMLDownloader::download_from_multiple_urls(list, output, k); });
            },
            py::arg("urls"), py::arg("output") = ".",
            "Fetches every page of `urls` with the chosen spider into the folder `output` and answers the "
            "saved file paths; a page that fails is logged and skipped.")
        .def(
            "download_crawl",
            [](html_dl::HTMLDownloader& d, py::object urls, const qavo::binding::FsPath& output, py::object spider_type,
               py::kwargs kwargs) {
                auto list = url_list(urls);
                // A spider_type argument replaces any spider_type keyword.
                Kwargs k = call_kwargs(kwargs, spider_type);
                return without_gil([&] { return d.download_crawl(list, output, std::nullopt, k); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none(),
            "Crawls a whole site from its start addresses (spider CrawlBaseSpider unless another is named) "
            "and saves every page into `output`; answers the saved file paths.")
        .def(
            "download_sitemap",
            [](html_dl::HTMLDownloader& d, py::object urls, const qavo::binding::FsPath& output, py::object spider_type,
               py::kwargs kwargs) {
                auto list = url_list(urls);
                Kwargs k = call_kwargs(kwargs, spider_type);
                return without_gil([&] { return d.download_sitemap(list, output, std::nullopt, k); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none(),
            "Fetches the pages that the sitemaps at `urls` list (spider CrawlSitemapSpider unless another is "
            "named) into `output`; answers the saved file paths.")
        .def(
            "download_sitemap_links",
            [](html_dl::HTMLDownloader& d, py::object urls, const qavo::binding::FsPath& output, py::object spider_type) {
                auto list = url_list(urls);
                std::optional<std::string> name;
                // The spider class is checked and turned into its C++ name; None lets the
                // downloader use its own default.
                if (!spider_type.is_none()) name = spider_name(spider_type);
                return without_gil([&] { return d.download_sitemap_links(list, output, name); });
            },
            py::arg("urls"), py::arg("output") = ".", py::arg("spider_type") = py::none(),
            "Writes the page addresses that the sitemaps at `urls` list into one text file in `output` "
            "(named by the time) and answers its path.")
        .def(
            "_convert_to_json",
            [](const html_dl::HTMLDownloader& d, const std::string& url, py::bytes content, bool include_markdown) {
                // The Python bytes become a Bytes item, so the conversion takes the same path as a
                // crawled page.
                return from_value(d._convert_to_json(url, sp::Item::bytes(content), include_markdown));
            },
            py::arg("url"), py::arg("html_content"), py::arg("include_markdown") = false)
        .def(
            "_save_web_content",
            [](const html_dl::HTMLDownloader& d, const std::string& url, py::bytes content, const qavo::binding::FsPath& output,
               bool include_markdown) {
                // The item is built while the GIL is held, because it reads a Python bytes object;
                // only the save runs without the GIL.
                sp::Item item = sp::Item::bytes(content);
                return without_gil([&] { return d._save_web_content(url, item, output, include_markdown); });
            },
            py::arg("url"), py::arg("html_content"), py::arg("output"), py::arg("include_markdown") = false);
}

void bind_scraper(py::module_& m) {
    // The locator is installed before any class is bound, so every crawl started through these
    // bindings can find the helper an installed package carries.
    scr::set_crawl_helper_locator(&carried_crawl_helper);
    bind_request(m);
    bind_response(m);
    bind_rules(m);
    bind_spider(m);
    bind_scrape_spider(m);
    bind_playwright_scrape_spider(m);
    bind_zyte_scrape_spider(m);
    bind_crawl_base_spider(m);
    bind_crawl_pdf_spider(m);
    bind_crawl_sitemap_spider(m);
    bind_crawl_sitemap_link_spider(m);
    bind_web_scraper_executor(m);
    bind_html_downloader(m);
}

}  // namespace
}  // namespace qavo::binding

// Module entry point: binds every scraper class into the given module.
void init_downloader_html_scraper(pybind11::module_& m) { qavo::binding::bind_scraper(m); }
