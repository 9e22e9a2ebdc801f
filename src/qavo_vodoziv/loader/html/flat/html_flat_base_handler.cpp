// Where the flat HTML walk stops, and the elements of the leaf tags.
#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <typeinfo>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/html/flat/detail/svg_checks.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/gobject/gobject_owner.hpp"
#include "support/ids/ids.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/shared_library.hpp"
#include "support/text/text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qavo_vodoziv::loader::html::flat {

namespace core = qavo::platform::qavo_core;
using namespace detail;
using qavo::support::Value;
using html::detail::HtmlNode;
using html::detail::HtmlTree;
using utils::StringUtils;
namespace ContentDataKeys = qavo_vodoziv::utils::html_constants::ContentDataKeys;
namespace HTMLTags = qavo_vodoziv::utils::html_constants::HTMLTags;
namespace ItemDataKeys = qavo_vodoziv::utils::html_constants::ItemDataKeys;

namespace {

// Function-local static, so the logger is fetched once, on first use, and every handler in this
// file shares it.
const core::LoggerPtr& logger() {
    static const auto log = core::LoggerManager().get_logger("qavo_vodoziv.loader.html.flat.html_flat_base_handler");
    return log;
}

// Runs the Windows PATH setup before anything here loads librsvg or cairo, and always returns
// true; CAIROSVG_AVAILABLE takes its value from this call during static initialisation.
bool init_rasteriser() {
    setup_mingw_path_for_cairosvg();
    return true;
}

/// An attribute that is present and not empty.
std::optional<std::string> filled(const HtmlNode* node, std::string_view name) {
    // An attribute given as "" counts as absent, so for example `src=""` produces no element, just
    // as a missing `src` does.
    auto v = attribute(node, name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

/// A list of one element, moved in (a braced list would copy it).
FlatItems just(FlatItem item) {
    FlatItems out;
    out.push_back(std::move(item));
    return out;
}

FlatItem tagged(std::string text, std::string_view tag) {
    FlatItem item;
    item.text = std::move(text);
    item.set_tags(tag);
    return item;
}

/// "[" + `id` + "]", the text of an element that shows a medium.
std::string bracketed(std::string_view id) {
    // For example, id "m3" gives "[m3]". Reserving two extra bytes means the text is allocated
    // once; the table merger looks for exactly this bracketed form.
    std::string text;
    text.reserve(id.size() + 2);
    text += '[';
    text += id;
    text += ']';
    return text;
}

// The lone "\n" element is what _flatten_elements treats as a line break: it strips the trailing
// space before it instead of adding a separator.
FlatItems handle_br(const HtmlTree&, const HtmlNode*, const PageHead&, WalkBudget&) { return just(_create_text_dict("\n")); }

// An image with no usable `src` yields nothing, even when it has `alt`; `alt` defaults to "". The
// element keeps only a pointer to the record that the budget holds, so the budget has to outlive
// the element.
FlatItems handle_img(const HtmlTree&, const HtmlNode* node, const PageHead& head, WalkBudget& budget) {
    std::string alt = filled(node, ContentDataKeys::ALT).value_or("");
    auto src = filled(node, ContentDataKeys::SRC);
    if (!src) return {};
    // The address is resolved against the page head before it is recorded, so a relative `src` is
    // stored as the resolved address.
    std::string address = head.resolve(*src);
    const MediaRecord* medium = budget.keep_media(std::move(address), core::MediaContentType::URL);
    FlatItem item = tagged(bracketed(medium->id), HTMLTags::IMG);
    item.set_media({medium});
    item.set("alternate_text", std::move(alt));
    return just(std::move(item));
}

// Frames and embeds get no media record: their text is the resolved address in parentheses, e.g.
// src "a.html" resolving to U gives "(U)", tagged with the calling tag.
FlatItems handle_frame(const HtmlNode* node, const PageHead& head, const std::string& tag) {
    auto src = filled(node, ContentDataKeys::SRC);
    if (!src) return {};
    const std::string address = head.resolve(*src);
    return just(tagged("(" + address + ")", tag));
}

FlatItems handle_iframe(const HtmlTree&, const HtmlNode* node, const PageHead& head, WalkBudget&) {
    return handle_frame(node, head, HTMLTags::IFRAME);
}
FlatItems handle_embed(const HtmlTree&, const HtmlNode* node, const PageHead& head, WalkBudget&) {
    return handle_frame(node, head, HTMLTags::EMBED);
}

FlatItems handle_input(const HtmlTree&, const HtmlNode* node, const PageHead&, WalkBudget&) {
    // Hidden and password fields hold tokens and secrets, never page text.
    if (auto type = attribute(node, ContentDataKeys::TYPE)) {
        // Stripped and lower-cased before the comparison, so " Hidden " and "PASSWORD" are dropped
        // as well.
        std::string t = qavo::support::text::ascii_lower(std::string(qavo::support::text::strip(*type)));
        if (t == "hidden" || t == "password") return {};
    }
    // `placeholder` wins; `value` is used only when `placeholder` is missing or empty, and a field
    // with neither yields nothing.
    auto text = filled(node, ContentDataKeys::PLACEHOLDER);
    if (!text) text = filled(node, ContentDataKeys::VALUE);
    if (!text) return {};
    return just(tagged(*text, HTMLTags::INPUT));
}

FlatItems handle_svg(const HtmlTree& page, const HtmlNode* node, const PageHead& head, WalkBudget& budget) {
    // When rasterising is unavailable, each inline drawing logs this warning again and yields no
    // element.
    if (!CAIROSVG_AVAILABLE) {
        logger()->warning(
            "SVG processing not available: cairosvg not installed. Install the optional extra 'html-svg' to rasterise "
            "inline SVG drawings.");
        return {};
    }
    // The drawing is written out from libxml2's own tree of the page, as its serialiser writes it.
    xmlNode* drawing = page.libxml2_node(node);
    std::string svg_content = StringUtils::clean_text(outer_html(page.libxml2_doc(), drawing));
    try {
        // The drawing's tree is checked against the page limits before any rasterising is
        // attempted.
        detail::check_svg(drawing, head.limits, head.page);
        std::string png = svg2png(svg_content, head.limits, head.page);
        const MediaRecord* medium = budget.keep_media(qavo::support::ids::base64_encode(png), core::MediaContentType::BASE64);
        FlatItem item = tagged(bracketed(medium->id), HTMLTags::SVG);
        item.set_media({medium});
        return just(std::move(item));
    } catch (const LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        logger()->debug("SVG content: " + svg_content);
        logger()->warningf("Failed to convert SVG to PNG: %s", {std::string(e.what())});
        return {};
    }
}

/// {"tag": "source"} with "src" and "type" of the first child element when both are filled.
Value handle_source(const HtmlNode* media_node) {
    // Only the first element child is read; whitespace text before it is skipped. For
    // `<video><source src="a.mp4" type="video/mp4">` the result holds tag, src and type. A child
    // with `src` but no `type` leaves only the tag.
    Value out = Value::object({{ContentDataKeys::TAG, HTMLTags::SOURCE}});
    const HtmlNode* first = media_node->children;
    while (first && first->type != XML_ELEMENT_NODE) first = first->next;
    if (!first) return out;
    auto src = filled(first, ContentDataKeys::SRC);
    auto type = filled(first, ContentDataKeys::TYPE);
    if (src && type) {
        out[ContentDataKeys::SRC] = *src;
        out[ContentDataKeys::TYPE] = *type;
    }
    return out;
}

// Audio and video share this handler. The node's own `src` comes first, then the first child's
// `src`, which counts only when that child also has a `type`. The text is the resolved address,
// with no media record.
FlatItems handle_media(const HtmlTree&, const HtmlNode* node, const PageHead& head, WalkBudget&) {
    const std::string_view tag = node_name(node);
    auto src = filled(node, ContentDataKeys::SRC);
    if (!src) {
        Value source = handle_source(node);
        if (source.contains(ContentDataKeys::SRC)) src = source[ContentDataKeys::SRC].get<std::string>();
    }
    if (!src) return {};
    return just(tagged(head.resolve(*src), tag));
}

// Case-sensitive SVG names that an HTML parser lower-cases, restored so that the drawing
// reads as SVG again.
const std::vector<std::string>& svg_camel_names() {
    // Built once on first call.
    static const std::vector<std::string> names = {
        "viewBox", "preserveAspectRatio", "gradientUnits", "gradientTransform", "patternUnits", "patternContentUnits",
        "patternTransform", "clipPathUnits", "maskUnits", "maskContentUnits", "markerWidth", "markerHeight",
        "markerUnits", "refX", "refY", "stdDeviation", "textLength", "lengthAdjust", "startOffset", "spreadMethod",
        "linearGradient", "radialGradient", "clipPath", "textPath", "foreignObject", "feGaussianBlur", "feOffset",
        "feBlend", "feColorMatrix", "feComposite", "feFlood", "feMerge", "feMergeNode", "filterUnits",
        "primitiveUnits", "xlink:href"};
    return names;
}

// Every name that differs from its lower-case form is put back wherever it stands as a whole word
// (`xlink:href` is already lower-case, so it is skipped). Examples: `<lineargradient id=` becomes
// `<linearGradient id=`, and `</lineargradient>` becomes `</linearGradient>`; a name running into
// other letters is left alone.
std::string restore_svg_markup(std::string markup) {
    for (const auto& name : svg_camel_names()) {
        std::string low = qavo::support::text::ascii_lower(name);
        if (low == name) continue;
        // The lower-case and restored names have the same length, so after a replacement the
        // search resumes just past the word.
        for (size_t pos = markup.find(low); pos != std::string::npos; pos = markup.find(low, pos + name.size())) {
            char before = pos > 0 ? markup[pos - 1] : ' ';
            char after = pos + low.size() < markup.size() ? markup[pos + low.size()] : ' ';
            bool word_start = before == ' ' || before == '<' || before == '/';
            bool word_end = after == '=' || after == ' ' || after == '>' || after == '/';
            if (word_start && word_end) markup.replace(pos, low.size(), name);
        }
    }
    // Inline SVG belongs to the SVG namespace without saying so; as a file it must.
    size_t open = markup.find("<svg");
    if (open != std::string::npos) {
        // With no closing '>', the tag is taken to run to the end of the markup.
        size_t close = markup.find('>', open);
        // Both questions are asked of the tag before either insertion moves the text.
        const std::string_view tag =
            std::string_view(markup).substr(open, close == std::string::npos ? std::string::npos : close - open);
        // The default namespace is looked for only inside the opening tag, whereas any "xlink:"
        // anywhere in the markup calls for the xlink declaration.
        const bool needs_svg = tag.find("xmlns=") == std::string_view::npos;
        const bool needs_xlink =
            markup.find("xlink:") != std::string::npos && tag.find("xmlns:xlink") == std::string_view::npos;
        // Both insertions go right after "<svg"; the xlink one goes in second, so it ends up
        // first: `<svg xmlns:xlink=… xmlns=…`.
        if (needs_svg) markup.insert(open + 4, " xmlns=\"http://www.w3.org/2000/svg\"");
        if (needs_xlink) markup.insert(open + 4, " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    }
    return markup;
}

/// librsvg and the cairo it draws with, opened when a drawing is first drawn: they and the
/// libraries they need would otherwise add to the start-up of every program.
class Rasteriser {
    // These two members are declared before the function pointers, and members are initialised in
    // declaration order, so both libraries are open before any symbol is looked up in them.
    qavo::support::SharedLibrary rsvg_{"librsvg", {QAVO_RSVG_LIBRARY}};
    qavo::support::SharedLibrary cairo_{"cairo", {QAVO_CAIRO_LIBRARY}};

public:
// Each use declares a member whose type is a pointer to the named library function, initialised by
// looking that symbol up by name in the opened library.
#define QAVO_RSVG_FUNCTION(name) decltype(&::name) name = rsvg_.function<decltype(::name)>(#name)
#define QAVO_CAIRO_FUNCTION(name) decltype(&::name) name = cairo_.function<decltype(::name)>(#name)
    QAVO_RSVG_FUNCTION(rsvg_handle_new_from_data);
    QAVO_RSVG_FUNCTION(rsvg_handle_set_dpi);
    QAVO_RSVG_FUNCTION(rsvg_handle_get_intrinsic_size_in_pixels);
    QAVO_RSVG_FUNCTION(rsvg_handle_get_intrinsic_dimensions);
    QAVO_RSVG_FUNCTION(rsvg_handle_render_document);
    QAVO_CAIRO_FUNCTION(cairo_image_surface_create);
    QAVO_CAIRO_FUNCTION(cairo_surface_status);
    QAVO_CAIRO_FUNCTION(cairo_surface_destroy);
    QAVO_CAIRO_FUNCTION(cairo_create);
    QAVO_CAIRO_FUNCTION(cairo_destroy);
    QAVO_CAIRO_FUNCTION(cairo_surface_write_to_png_stream);
#undef QAVO_RSVG_FUNCTION
#undef QAVO_CAIRO_FUNCTION
};

// Function-local static: the libraries are opened on the first drawing, once, and C++ makes that
// first initialisation thread-safe.
const Rasteriser& rasteriser() {
    static const Rasteriser library;
    return library;
}

struct SurfaceFree {
    // The deleters call through the loaded library's own functions, so freeing matches the code
    // that allocated.
    void operator()(cairo_surface_t* s) const { rasteriser().cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { rasteriser().cairo_destroy(c); }
};

// Cairo's PNG writer calls this for each chunk; `closure` is the std::string passed to it, which
// collects the whole file. Every chunk reports success.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

/// Whether the description drops the node. The default description drops "script" and
/// "style" alone and reads no class; one of the caller's is asked for each node.
bool is_removed(const HtmlNode* node, std::string_view tag, const RemovedComponents* removed_components) {
    // With no description, nothing is removed.
    if (!removed_components) return false;
    // Only an object whose exact type is RemovedComponents takes this shortcut; a derived one is
    // asked through is_removed_component with the tag and the class attribute.
    if (typeid(*removed_components) == typeid(RemovedComponents)) return tag == "script" || tag == "style";
    return RemovedComponents::is_removed_component(std::string(tag), attribute(node, "class"), removed_components);
}

}  // namespace

const bool CAIROSVG_AVAILABLE = init_rasteriser();

// Null and non-element nodes count as base, so the walk never descends into them.
bool is_base_element(const HtmlNode* node, const RemovedComponents* removed_components) {
    if (!node) return true;
    if (!is_element(node)) return true;
    try {
        const std::string_view tag = node_name(node);
        if (is_removed(node, tag, removed_components)) return true;
        // The walk stops at these leaf tags; each one except "br"'s handler produces at most one
        // element.
        static constexpr std::string_view leaves[] = {"br", "img", "input", "svg", "audio", "video", "iframe", "embed"};
        return std::find(std::begin(leaves), std::end(leaves), tag) != std::end(leaves);
    } catch (...) {
        qavo::support::rethrow_interruption();
        qavo::support::rethrow_if_out_of_memory();
        return true;
    }
}

FlatItems handle_base_element(const HtmlTree& page, const HtmlNode* node, const PageHead& head, WalkBudget& budget,
                              const RemovedComponents* removed_components) {
    if (!node) return {};
    // Text-like nodes: content is read as a NUL-terminated string, cleaned, and dropped when
    // nothing is left.
    if (!is_element(node)) {
        std::string clean = StringUtils::clean_text(
            node->content ? std::string_view(reinterpret_cast<const char*>(node->content)) : std::string_view());
        if (clean.empty()) return {};
        FlatItems out;
        out.push_back(_create_text_dict(std::move(clean)));
        return out;
    }
    std::string tag(node_name(node));
    // A removed element yields nothing, and so does its whole subtree, since the walk stopped
    // here.
    if (is_removed(node, tag, removed_components)) return {};
    auto handler = get_handler(tag);
    // An element with no handler yields nothing.
    if (!handler) return {};
    return handler(page, node, head, budget);
}

BaseHandler get_handler(const std::string& tag) {
    // Audio and video share handle_media; any other tag, including a removed one, gets an empty
    // function.
    if (tag == HTMLTags::IMG) return handle_img;
    if (tag == HTMLTags::INPUT) return handle_input;
    if (tag == HTMLTags::SVG) return handle_svg;
    if (tag == HTMLTags::IFRAME) return handle_iframe;
    if (tag == HTMLTags::AUDIO || tag == HTMLTags::VIDEO) return handle_media;
    if (tag == HTMLTags::EMBED) return handle_embed;
    if (tag == HTMLTags::BR) return handle_br;
    return {};
}

FlatItem _create_text_dict(std::string message) {
    FlatItem item;
    item.text = std::move(message);
    return item;
}

std::string svg2png(const std::string& svg_markup, const HtmlLimits& limits, const std::string& page) {
    // Names and namespaces are restored before parsing, so librsvg reads the drawing as SVG.
    const std::string markup = restore_svg_markup(svg_markup);
    const Rasteriser& draw = rasteriser();
    GError* error = nullptr;
    qavo::support::gobject::GObjectPtr<RsvgHandle> handle(
        draw.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(markup.data()), markup.size(), &error));
    // A failed parse raises ValueError with the library's message when there is one, after freeing
    // the error.
    if (!handle) {
        std::string why = error && error->message ? error->message : "unreadable SVG";
        if (error) g_error_free(error);
        throw qavo::support::ValueError(why);
    }
    // At 96 dpi, absolute units map to pixels as CSS does, e.g. width="1in" gives 96 pixels.
    draw.rsvg_handle_set_dpi(handle.get(), 96.0);
    double width = 0, height = 0;
    // When no pixel size can be given (e.g. a percentage or missing width), the viewBox size is
    // used, and 100x100 when there is no viewBox either.
    if (!draw.rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean has_w, has_h, has_vb;
        RsvgLength w, h;
        RsvgRectangle vb;
        draw.rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_w, &w, &has_h, &h, &has_vb, &vb);
        if (has_vb) {
            width = vb.width;
            height = vb.height;
        } else {
            width = 100;
            height = 100;
        }
    }
    // Written as !(x > 0) so that NaN is caught along with zero and negatives.
    if (!(width > 0) || !(height > 0)) throw qavo::support::ValueError("the SVG drawing has no size");
    // For example, 2000x2000 is 4,000,000 pixels, compared with max_svg_pixels; each side must
    // also stay at or below 32767.
    if (width * height > static_cast<double>(limits.max_svg_pixels) || width > 32767 || height > 32767)
        throw_limit(page, "an SVG drawing of " + std::to_string(static_cast<long long>(width)) + "x" +
                              std::to_string(static_cast<long long>(height)) + " pixels",
                    "max_svg_pixels", limits.max_svg_pixels);
    // Rounded to the nearest pixel and at least 1: 0.3 becomes 1, 10.5 becomes 11.
    const int w = std::max(1, static_cast<int>(width + 0.5)), h = std::max(1, static_cast<int>(height + 0.5));
    // Every element may paint the whole drawing: their number times its pixels bounds the work.
    const unsigned long long painted = detail::svg_paint_count(markup);
    // Computed in double so the product cannot overflow: 40 painted elements on 500x500 give
    // 10,000,000, compared with max_svg_work.
    const double work = static_cast<double>(painted) * w * h;
    if (work > static_cast<double>(limits.max_svg_work))
        throw_limit(page, "an SVG drawing of " + std::to_string(w) + "x" + std::to_string(h) + " pixels paints up to " +
                              std::to_string(painted) + " elements",
                    "max_svg_work", limits.max_svg_work);
    // The surface is freed through SurfaceFree on every exit path, including exceptions.
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(draw.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (draw.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw qavo::support::RuntimeError("cannot allocate the image");
    // Declared after the surface, so the context is destroyed before it.
    std::unique_ptr<cairo_t, CairoFree> cr(draw.cairo_create(surface.get()));
    // The viewport covers the whole surface, so the drawing is scaled to w by h.
    RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
    if (!draw.rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        std::string why = error && error->message ? error->message : "the SVG drawing cannot be rendered";
        if (error) g_error_free(error);
        throw qavo::support::ValueError(why);
    }
    cr.reset();
    std::string png;
    // The PNG bytes collect into `png` through append_png.
    if (draw.cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS)
        throw qavo::support::RuntimeError("cannot write the PNG image");
    return png;
}

void setup_mingw_path_for_cairosvg() {
#ifdef _WIN32
    // An empty MINGW_BIN_PATH counts as unset.
    const char* env = std::getenv("MINGW_BIN_PATH");
    std::string mingw_bin = env && *env ? env : "C:\\msys64\\mingw64\\bin";
    DWORD attrs = GetFileAttributesA(mingw_bin.c_str());
    // When the folder does not exist, PATH and the DLL folders stay as they are.
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    const char* path = std::getenv("PATH");
    std::string value = mingw_bin + ";" + (path ? path : "");
    _putenv_s("PATH", value.c_str());
    // The path is widened one byte per character.
    AddDllDirectory(std::wstring(mingw_bin.begin(), mingw_bin.end()).c_str());
#endif
}

}  // namespace qavo_vodoziv::loader::html::flat
