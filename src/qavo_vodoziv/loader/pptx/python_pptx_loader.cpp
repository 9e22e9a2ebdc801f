// The PPTX loader: slides, shapes, pictures, tables and charts.
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "support/system/interrupt.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::pptx {

namespace ns = ooxml::ns;
namespace text = qavo::support::text;
using ooxml::attr;
using ooxml::child;
using ooxml::children;
using ooxml::is_elem;
using qavo::platform::qavo_core::LoggerManager;
using qavo::platform::qavo_core::Media;

namespace {

constexpr const char* kTableUri = "http://schemas.openxmlformats.org/drawingml/2006/table";
constexpr const char* kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

/// A chart that cannot be read; the message is what the warning shows.
struct ChartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Maps the XML placeholder `type` attribute to an upper-case name. An unknown type gives an empty
// string, and the caller then adds no "placeholder" metadata.
std::string placeholder_type_name(const std::string& xml_type) {
    static const std::map<std::string, std::string> names = {
        {"title", "TITLE"},        {"body", "BODY"},         {"ctrTitle", "CENTER_TITLE"},
        {"subTitle", "SUBTITLE"},  {"dt", "DATE"},           {"sldNum", "SLIDE_NUMBER"},
        {"ftr", "FOOTER"},         {"hdr", "HEADER"},        {"obj", "OBJECT"},
        {"chart", "CHART"},        {"tbl", "TABLE"},         {"clipArt", "CLIP_ART"},
        {"dgm", "ORG_CHART"},      {"media", "MEDIA_CLIP"},  {"sldImg", "SLIDE_IMAGE"},
        {"pic", "PICTURE"},
    };
    auto it = names.find(xml_type);
    return it == names.end() ? std::string() : it->second;
}

/// Paragraph text as the presentation reader gives it: runs, fields, and "\v" for breaks.
std::string paragraph_text(const xmlNode* p) {
    // Only a:r and a:fld children contribute text. Other paragraph children, such as properties,
    // add nothing.
    std::string out;
    for (const xmlNode* c = p->children; c != nullptr; c = c->next) {
        if (is_elem(c, ns::A, "r") || is_elem(c, ns::A, "fld")) out += ooxml::text_of(child(c, ns::A, "t"));
        else if (is_elem(c, ns::A, "br")) out += '\v';
    }
    return out;
}

// Paragraphs are joined with '\n'. A text body without paragraphs gives "", which `is_blank`
// treats as empty.
std::string text_frame_text(const xmlNode* tx_body) {
    std::string out;
    bool first = true;
    for (xmlNode* p : children(tx_body, ns::A, "p")) {
        if (!first) out += '\n';
        out += paragraph_text(p);
        first = false;
    }
    return out;
}

// A text made only of whitespace counts as blank.
bool is_blank(const std::string& s) { return text::strip(s).empty(); }

xmlNode* graphic_data(const xmlNode* frame) {
    return child(child(frame, ns::A, "graphic"), ns::A, "graphicData");
}

// A missing or empty attribute gives `fallback`. Otherwise strtol reads the leading integer:
// "12abc" gives 12, and "abc" gives 0 rather than the fallback.
long long_attr(const xmlNode* n, const char* name, long fallback) {
    std::string v = attr(n, nullptr, name);
    if (v.empty()) return fallback;
    return std::strtol(v.c_str(), nullptr, 10);
}

// ----- charts -----

long pt_count(const xmlNode* node) {
    // The first c:ptCount anywhere below `node`.
    if (node == nullptr) return 0;
    // Depth-first in document order. A c:ptCount among the direct children answers at once, even
    // with 0. A subtree whose search yields 0 is passed over for later siblings.
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_elem(c, ns::C, "ptCount")) return long_attr(c, "val", 0);
        long n = pt_count(c);
        if (n > 0) return n;
    }
    return 0;
}

// Collects c:pt nodes in document order. With `first_level_only`, the whole first c:lvl subtree is
// collected and the scan then stops, including its later siblings. For multi-level categories this
// keeps only the first level's labels.
void collect_pts(const xmlNode* node, std::vector<xmlNode*>& out, bool first_level_only) {
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_elem(c, ns::C, "pt")) {
            out.push_back(c);
        } else if (is_elem(c, ns::C, "lvl")) {
            collect_pts(c, out, false);
            if (first_level_only) return;
        } else {
            collect_pts(c, out, first_level_only);
        }
    }
}

// Looks only at direct children: it answers the text of the first child element c:<local>, or ""
// when `n` is null or has no such child.
std::string descendant_text(const xmlNode* n, const char* local) {
    for (xmlNode* c = n == nullptr ? nullptr : n->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_elem(c, ns::C, local)) return ooxml::text_of(c);
    }
    return {};
}

// Chooses the type name from the plot element's local name and its settings. A grouping missing
// from a kind's table throws ChartError with the value quoted. For example, a barChart whose
// grouping is "standard" throws "'standard'".
std::string chart_type_name(const xmlNode* plot) {
    std::string_view kind = ooxml::local_name(plot);
    auto grouping = [&](const char* fallback) {
        xmlNode* g = child(plot, ns::C, "grouping");
        std::string v = g == nullptr ? std::string() : attr(g, nullptr, "val");
        return v.empty() ? std::string(fallback) : v;
    };
    auto sers = children(plot, ns::C, "ser");
    auto any_ser_child = [&](const char* local) {
        for (xmlNode* s : sers)
            if (child(s, ns::C, local) != nullptr) return true;
        return false;
    };
    // Answers false as soon as any series has a marker symbol "none". Series without a marker
    // symbol count as marked, so a plot with no series counts as having markers.
    auto has_line_markers = [&] {
        for (xmlNode* s : sers)
            if (xmlNode* sym = child(child(s, ns::C, "marker"), ns::C, "symbol"); sym && attr(sym, nullptr, "val") == "none")
                return false;
        return true;
    };
    auto pick = [&](const std::map<std::string, std::string>& m, const std::string& key) {
        auto it = m.find(key);
        if (it == m.end()) throw ChartError("'" + key + "'");
        return it->second;
    };
    if (kind == "areaChart")
        return pick({{"standard", "AREA"}, {"stacked", "AREA_STACKED"}, {"percentStacked", "AREA_STACKED_100"}}, grouping("standard"));
    if (kind == "area3DChart")
        return pick({{"standard", "THREE_D_AREA"}, {"stacked", "THREE_D_AREA_STACKED"}, {"percentStacked", "THREE_D_AREA_STACKED_100"}},
                    grouping("standard"));
    if (kind == "barChart") {
        xmlNode* dir = child(plot, ns::C, "barDir");
        // A missing c:barDir, or one without `val`, is taken as "col" (columns).
        std::string bar_dir = dir == nullptr ? "col" : attr(dir, nullptr, "val", "col");
        std::string g = grouping("clustered");
        if (bar_dir == "bar")
            return pick({{"clustered", "BAR_CLUSTERED"}, {"stacked", "BAR_STACKED"}, {"percentStacked", "BAR_STACKED_100"}}, g);
        if (bar_dir == "col")
            return pick({{"clustered", "COLUMN_CLUSTERED"}, {"stacked", "COLUMN_STACKED"}, {"percentStacked", "COLUMN_STACKED_100"}}, g);
        throw ChartError("invalid barDir value '" + bar_dir + "'");
    }
    if (kind == "bubbleChart") {
        // The first series that has c:bubble3D decides. An empty `val` there counts as on.
        for (xmlNode* s : sers)
            if (xmlNode* b = child(s, ns::C, "bubble3D"))
                return ooxml::on_off(attr(b, nullptr, "val"), true) ? "BUBBLE_THREE_D_EFFECT" : "BUBBLE";
        return "BUBBLE";
    }
    // Any single series with c:explosion makes the whole chart the exploded variant.
    if (kind == "doughnutChart") return any_ser_child("explosion") ? "DOUGHNUT_EXPLODED" : "DOUGHNUT";
    if (kind == "pieChart") return any_ser_child("explosion") ? "PIE_EXPLODED" : "PIE";
    if (kind == "lineChart") {
        std::string g = grouping("standard");
        if (has_line_markers())
            return pick({{"standard", "LINE_MARKERS"}, {"stacked", "LINE_MARKERS_STACKED"}, {"percentStacked", "LINE_MARKERS_STACKED_100"}}, g);
        return pick({{"standard", "LINE"}, {"stacked", "LINE_STACKED"}, {"percentStacked", "LINE_STACKED_100"}}, g);
    }
    if (kind == "radarChart") {
        // A radar chart without c:radarStyle is plain "RADAR", whatever its markers.
        xmlNode* rs = child(plot, ns::C, "radarStyle");
        if (rs == nullptr) return "RADAR";
        if (attr(rs, nullptr, "val") == "filled") return "RADAR_FILLED";
        return has_line_markers() ? "RADAR_MARKERS" : "RADAR";
    }
    if (kind == "scatterChart") {
        xmlNode* st = child(plot, ns::C, "scatterStyle");
        std::string style = st == nullptr ? std::string() : attr(st, nullptr, "val");
        // `no_line` is set when any series' line has a:noFill. `no_markers` comes only from the
        // first series that has a marker symbol.
        bool no_line = false;
        for (xmlNode* s : sers)
            if (child(child(child(s, ns::C, "spPr"), ns::A, "ln"), ns::A, "noFill")) no_line = true;
        bool no_markers = false;
        for (xmlNode* s : sers)
            if (xmlNode* sym = child(child(s, ns::C, "marker"), ns::C, "symbol")) {
                no_markers = attr(sym, nullptr, "val") == "none";
                break;
            }
        // For example, "lineMarker" with lines drawn and a first marker symbol of "none" gives
        // XY_SCATTER_LINES_NO_MARKERS. A missing or other style gives XY_SCATTER.
        if (style == "lineMarker") {
            if (no_line) return "XY_SCATTER";
            if (no_markers) return "XY_SCATTER_LINES_NO_MARKERS";
            return "XY_SCATTER_LINES";
        }
        if (style == "smoothMarker") return no_markers ? "XY_SCATTER_SMOOTH_NO_MARKERS" : "XY_SCATTER_SMOOTH";
        return "XY_SCATTER";
    }
    throw ChartError("unsupported plot type " + std::string(kind));
}

// Accepts a c: element whose local name is longer than five characters and ends in "Chart", such
// as "barChart". A bare "Chart" is rejected.
bool is_plot(const xmlNode* n) {
    std::string_view name = ooxml::local_name(n);
    return n->type == XML_ELEMENT_NODE && is_elem(n, ns::C, std::string(name).c_str()) && name.size() > 5 &&
           name.substr(name.size() - 5) == "Chart";
}

// The parts of one chart that the loader reports: its title, type name, category labels and
// series.
struct ChartRead {
    std::string title;
    std::string type;
    std::vector<std::string> categories;
    std::vector<ChartSeries> series;
};

/// The chart's title: the rich text of c:title stripped, or UNTITLED_CHART.
std::string chart_title(const xmlNode* chart) {
    xmlNode* title = child(chart, ns::C, "title");
    if (title == nullptr) return UNTITLED_CHART;
    std::string t = text::strip(text_frame_text(child(child(title, ns::C, "tx"), ns::C, "rich")));
    return t.empty() ? UNTITLED_CHART : t;
}

// Only the first plot in c:plotArea is read; later plots of a combined chart are ignored.
// Categories come from the first series after sorting.
ChartRead read_chart(const xmlNode* chart) {
    ChartRead r;
    r.title = chart_title(chart);
    xmlNode* plot_area = child(chart, ns::C, "plotArea");
    std::vector<xmlNode*> plots;
    for (xmlNode* c = plot_area == nullptr ? nullptr : plot_area->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && is_plot(c)) plots.push_back(c);
    // A chart without a plot throws. `chart_element` turns this into an unsupported-chart
    // paragraph.
    if (plots.empty()) throw ChartError("list index out of range");
    r.type = chart_type_name(plots[0]);
    std::vector<xmlNode*> sers = children(plots[0], ns::C, "ser");
    // stable_sort keeps document order among series with equal or missing c:idx. Missing indexes
    // read as 0.
    std::stable_sort(sers.begin(), sers.end(), [](xmlNode* a, xmlNode* b) {
        return long_attr(child(a, ns::C, "idx"), "val", 0) < long_attr(child(b, ns::C, "idx"), "val", 0);
    });
    if (!sers.empty()) {
        if (xmlNode* cat = child(sers[0], ns::C, "cat")) {
            long count = pt_count(cat);
            std::vector<xmlNode*> pts;
            collect_pts(cat, pts, true);
            std::map<long, std::string> labels;
            for (xmlNode* pt : pts) labels.emplace(long_attr(pt, "idx", 0), descendant_text(pt, "v"));
            // Labels are placed by idx up to c:ptCount, and gaps become "". For example, ptCount 3
            // with points idx 0 "A" and idx 2 "C" gives ["A", "", "C"]. Points at idx >= count are
            // dropped, and the loop stops at 1,000,000 entries.
            for (long i = 0; i < count && i < 1000000; ++i) {
                auto it = labels.find(i);
                r.categories.push_back(it == labels.end() ? std::string() : it->second);
            }
        }
    }
    for (size_t p = 0; p < sers.size(); ++p) {
        ChartSeries s;
        std::vector<xmlNode*> name_pts;
        if (xmlNode* tx = child(sers[p], ns::C, "tx")) collect_pts(tx, name_pts, false);
        if (!name_pts.empty()) s.name = descendant_text(name_pts[0], "v");
        // The fallback name uses the position after sorting, starting at "Series 0".
        if (s.name.empty()) s.name = "Series " + std::to_string(p);
        xmlNode* val = child(sers[p], ns::C, "val");
        // Series without c:val use c:yVal. A series with neither keeps an empty value list.
        if (val == nullptr) val = child(sers[p], ns::C, "yVal");
        if (val != nullptr) {
            long count = pt_count(val);
            std::vector<xmlNode*> pts;
            collect_pts(val, pts, false);
            std::map<long, double> values;
            for (xmlNode* pt : pts) {
                std::string v = text::strip(descendant_text(pt, "v"));
                char* end = nullptr;
                double d = std::strtod(v.c_str(), &end);
                // The whole string must parse after stripping. "1.5x" stops at 'x' and throws, and
                // one bad point makes the whole chart unsupported.
                if (v.empty() || end == v.c_str() || *end != '\0') throw ChartError("could not convert string to float: '" + v + "'");
                values.emplace(long_attr(pt, "idx", 0), d);
            }
            // Indexes without a point become nullopt, which the chart table shows as an empty
            // cell.
            for (long i = 0; i < count && i < 1000000; ++i) {
                auto it = values.find(i);
                s.values.push_back(it == values.end() ? std::nullopt : std::optional<double>(it->second));
            }
        }
        r.series.push_back(std::move(s));
    }
    return r;
}

}  // namespace

// `max_image_bytes` becomes the limit of the image budget that `load` creates for each deck.
PythonPPTXLoader::PythonPPTXLoader(bool include_hidden_slides, std::uint64_t max_image_bytes)
    : include_hidden_slides(include_hidden_slides), logger(LoggerManager().get_logger("PythonPPTXLoader")),
      max_image_bytes_(max_image_bytes) {}

// Both elements share one metadata object whose "media" list holds the image. A linked picture
// adds a markdown-link paragraph, placed before the image element, with the same "[<media_id>]"
// text.
model::ElementList PythonPPTXLoader::_extract_image_element(const PictureShape& image,
                                                           const model::ElementMetadata& image_metadata) const {
    Media media = Media::create_at(qavo::platform::qavo_core::MediaType::IMAGE, image.image_base64,
                                   qavo::platform::qavo_core::MediaContentType::BASE64, image.place);
    auto pic_md = std::make_shared<model::ElementMetadata>(image_metadata);
    Value list = Value::array();
    list.push_back(media.dump());
    pic_md->set("media", std::move(list));
    const std::string ref = "[" + media.media_id + "]";
    model::ElementList out;
    if (!image.address.empty()) out.emplace_back(_convert_hyperlink_to_markdown(ref, image.address), model::PARAGRAPH, pic_md);
    out.emplace_back(ref, model::IMAGE, pic_md);
    return out;
}

Value PythonPPTXLoader::attributes() const {
    Value a = Value::object();
    a["include_hidden_slides"] = include_hidden_slides;
    return a;
}

// The header is "Category" followed by the series names, then one row per category. A series that
// is shorter than the categories, or has a missing value, gives an empty cell. For example,
// categories ["Q1","Q2"] with series "Sales" [1.0, nullopt] give a Q2 row with an empty Sales
// cell.
TableGrid PythonPPTXLoader::_build_raw_chart_table(const std::vector<std::string>& categories,
                                                   const std::vector<ChartSeries>& series_data) {
    TableGrid grid;
    std::vector<std::string> header = {"Category"};
    for (const auto& s : series_data) header.push_back(s.name);
    grid.push_back(std::move(header));
    for (size_t i = 0; i < categories.size(); ++i) {
        std::vector<std::string> row = {categories[i]};
        for (const auto& s : series_data) {
            if (i >= s.values.size() || !s.values[i]) row.emplace_back();
            else row.push_back(qavo::support::pyfmt::repr_float(*s.values[i]));
        }
        grid.push_back(std::move(row));
    }
    return grid;
}

namespace {

/// The pictures of one deck: each image part read and encoded once, however often it is
/// placed; every placement counts against the deck's image budget.
struct DeckImages {
    // A single budget per deck, so the byte limit covers all slides together.
    office::ImageBudget budget;
    // Keyed by part name, so a picture placed several times is read and encoded only once.
    std::map<std::string, std::pair<std::uint64_t, std::string>> base64;  // by part name: size, text
};

// Walks one slide's shapes. It holds references to the loader, the package and the deck's images,
// which must outlive it. `part_` resolves relationships and labels pictures.
class SlideWalker {
public:
    SlideWalker(const PythonPPTXLoader& loader, const ooxml::Package& pkg, std::string part, DeckImages& images)
        : loader_(loader), pkg_(pkg), part_(std::move(part)), images_(images) {}

    // Only direct shape kinds are handled. Group shapes and connectors yield nothing, and text
    // shapes count only when their text is not blank.
    void shape(const xmlNode* sp, const model::ElementMetadata& md, model::ElementList& out) {
        if (is_elem(sp, ns::P, "sp")) {
            xmlNode* tx = child(sp, ns::P, "txBody");
            if (tx != nullptr && !is_blank(text_frame_text(tx))) {
                loader_.logger->debug("Extracting text element.");
                out.push_back(text_element(sp, tx, md));
            }
        } else if (is_elem(sp, ns::P, "pic")) {
            loader_.logger->debug("Extracting image element.");
            picture(sp, md, out);
        } else if (is_elem(sp, ns::P, "graphicFrame")) {
            xmlNode* gd = graphic_data(sp);
            std::string uri = attr(gd, nullptr, "uri");
            // A table needs both the table URI and an a:tbl child. A chart is chosen by its URI
            // alone.
            if (uri == kTableUri && child(gd, ns::A, "tbl") != nullptr) {
                loader_.logger->debug("Extracting table element.");
                out.push_back(table_element(child(gd, ns::A, "tbl"), md));
            } else if (uri == kChartUri) {
                loader_.logger->debug("Extracting chart element.");
                out.push_back(chart_element(child(gd, ns::C, "chart"), md));
            }
        }
    }

private:
    // An absent link or empty r:id gives nullopt. An r:id with no relationship throws with the id
    // quoted. Otherwise the relationship target is answered as is.
    std::optional<std::string> link_address(const xmlNode* hlink) const {
        if (hlink == nullptr) return std::nullopt;
        std::string rid = attr(hlink, ns::R, "id");
        if (rid.empty()) return std::nullopt;
        const ooxml::Relationship* rel = pkg_.relationship(part_, rid);
        if (rel == nullptr) throw std::runtime_error("'" + rid + "'");
        return rel->target;
    }

    // Blank paragraphs are dropped entirely, and the kept lines are joined with "\n". Unlike
    // `paragraph_text`, only a:r runs contribute here.
    model::Element text_element(const xmlNode* sp, const xmlNode* tx, const model::ElementMetadata& md) {
        std::vector<std::string> lines;
        Value links = Value::array();
        for (xmlNode* p : children(tx, ns::A, "p")) {
            if (is_blank(paragraph_text(p))) continue;
            std::string line;
            // A line break between the texts of two runs breaks the line there: dropped, it
            // would glue the words on either side of it into one. Breaks before the first text
            // or after the last one separate nothing and add nothing.
            size_t breaks = 0;
            // For example, runs "Hello", br, "World" give "Hello\nWorld". A break before the first
            // text adds nothing, and two breaks between texts add two newlines.
            auto add = [&](const std::string& contribution) {
                if (contribution.empty()) return;
                if (!line.empty()) line.append(breaks, '\n');
                breaks = 0;
                line += contribution;
            };
            for (xmlNode* r = p->children; r != nullptr; r = r->next) {
                // The break is counted; the check below then skips the node because it is not a
                // run.
                if (is_elem(r, ns::A, "br")) ++breaks;
                if (!is_elem(r, ns::A, "r")) continue;
                std::string run_text = ooxml::text_of(child(r, ns::A, "t"));
                std::optional<std::string> address;
                try {
                    address = link_address(child(child(r, ns::A, "rPr"), ns::A, "hlinkClick"));
                } catch (const std::exception& e) {
                    qavo::support::rethrow_if_out_of_memory();
                    loader_.logger->warning("Failed to extract hyperlink for run text '" + run_text + "': " + e.what() +
                                            ". Falling back to plain text.");
                    address.reset();
                }
                // An empty link target falls back to plain run text and is not listed in "links".
                if (address && !address->empty()) {
                    add(PythonPPTXLoader::_convert_hyperlink_to_markdown(run_text, *address));
                    links.push_back(*address);
                } else {
                    add(run_text);
                }
            }
            lines.push_back(std::move(line));
        }
        model::ElementMetadata out_md = md;
        if (!links.empty()) out_md.set("links", std::move(links));
        if (xmlNode* ph = child(child(child(sp, ns::P, "nvSpPr"), ns::P, "nvPr"), ns::P, "ph")) {
            // A placeholder without `type` defaults to "obj", which is reported as "OBJECT".
            std::string name = placeholder_type_name(attr(ph, nullptr, "type", "obj"));
            if (!name.empty()) out_md.set("placeholder", name);
        }
        return model::Element(text::join(lines, "\n"), model::UNCATEGORIZED_TEXT, std::move(out_md));
    }

    void picture(const xmlNode* pic, const model::ElementMetadata& md, model::ElementList& out) {
        xmlNode* blip = child(child(pic, ns::P, "blipFill"), ns::A, "blip");
        std::string rid = attr(blip, ns::R, "embed");
        const ooxml::Relationship* rel = rid.empty() ? nullptr : pkg_.relationship(part_, rid);
        // Only images embedded in the package are read. Linked, unresolvable or missing image
        // parts are skipped with a debug log.
        if (rid.empty() || rel == nullptr || rel->external || !pkg_.has_part(rel->part_name)) {
            loader_.logger->debug("Skipping picture shape: no embedded image");
            return;
        }
        auto cached = images_.base64.find(rel->part_name);
        if (cached == images_.base64.end()) {
            // Refused before it is read when the archive's own size says it cannot fit.
            if (const std::uint64_t hint = pkg_.part_size(rel->part_name); !images_.budget.fits(hint))
                images_.budget.take(hint, rel->part_name);
            // This is reached only on the first placement of this part; later placements reuse the
            // cached size and text.
            const std::string bytes = pkg_.read_part(rel->part_name);
            cached = images_.base64.emplace(rel->part_name, std::make_pair(bytes.size(), qavo::support::ids::base64_encode(bytes))).first;
        }
        // Every placement, including reuses, charges the image's full size. An image placed three
        // times counts three times against the deck's limit.
        images_.budget.take(cached->second.first, rel->part_name);
        PictureShape shape;
        shape.image_base64 = cached->second.second;
        // Pictures are numbered per slide starting at 1, e.g. "pptx <part> picture 2" for the
        // slide's second picture.
        shape.place = "pptx " + part_ + " picture " + std::to_string(++pictures_);
        try {
            // A failed picture link is ignored silently. The picture is still kept, without an
            // address.
            if (auto address = link_address(child(child(child(pic, ns::P, "nvPicPr"), ns::P, "cNvPr"), ns::A, "hlinkClick")))
                shape.address = *address;
        } catch (const std::exception&) {
        }
        for (auto& e : loader_._extract_image_element(shape, md)) out.push_back(std::move(e));
    }

    model::Element table_element(const xmlNode* tbl, const model::ElementMetadata& md) {
        std::vector<xmlNode*> rows = children(tbl, ns::A, "tr");
        // The grid is sized from the a:tr rows and the tblGrid columns. Cells beyond the column
        // count are dropped, and missing cells stay "".
        size_t cols = children(child(tbl, ns::A, "tblGrid"), ns::A, "gridCol").size();
        loader_.logger->info("Normalizing table with " + std::to_string(rows.size()) + " rows and " + std::to_string(cols) +
                             " columns.");
        TableGrid grid(rows.size(), std::vector<std::string>(cols));
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<xmlNode*> cells = children(rows[r], ns::A, "tc");
            for (size_t c = 0; c < cols && c < cells.size(); ++c) {
                const xmlNode* tc = cells[c];
                // Cells marked hMerge or vMerge are continuations and are skipped. Their content
                // comes from the origin cell that covers them.
                bool spanned = ooxml::on_off(attr(tc, nullptr, "hMerge"), false) || ooxml::on_off(attr(tc, nullptr, "vMerge"), false);
                long h = std::max(1L, long_attr(tc, "rowSpan", 1));
                long w = std::max(1L, long_attr(tc, "gridSpan", 1));
                // An unmerged cell with rowSpan or gridSpan above 1 is an origin. Its text fills
                // every covered cell. For example, gridSpan 2 with "X" at column 0 writes "X" to
                // columns 0 and 1.
                bool origin = (h > 1 || w > 1) && !spanned;
                if (!origin && spanned) continue;
                if (!origin) h = w = 1;
                std::string t = text::strip(text_frame_text(child(tc, ns::A, "txBody")));
                // Spans reaching past the table's edge are clipped to it.
                for (size_t rr = r; rr < std::min(rows.size(), r + static_cast<size_t>(h)); ++rr)
                    for (size_t cc = c; cc < std::min(cols, c + static_cast<size_t>(w)); ++cc) grid[rr][cc] = t;
            }
        }
        // "raw_table" and the element text both come from this trimmed grid.
        grid = trim_table_empty_cells(grid);
        model::ElementMetadata out_md = md;
        Value raw = Value::array();
        for (const auto& row : grid) raw.push_back(row);
        out_md.set("raw_table", std::move(raw));
        return model::Element(office::table_text(grid), model::TABLE, std::move(out_md));
    }

    model::Element chart_element(const xmlNode* chart_ref, const model::ElementMetadata& md) {
        // The document is declared outside the try so that `chart` stays valid in the catch, where
        // the title is read again.
        ooxml::XmlDocument doc;
        const xmlNode* chart = nullptr;
        try {
            std::string rid = attr(chart_ref, ns::R, "id");
            const ooxml::Relationship* rel = pkg_.relationship(part_, rid);
            // Any failure here, from a missing part to an unsupported type or a bad value, ends in
            // the catch. One bad chart becomes an "[Unsupported Chart: ...]" paragraph and never
            // stops the deck.
            if (rel == nullptr || rel->external) throw ChartError("'" + rid + "'");
            doc = pkg_.read_xml(rel->part_name);
            chart = child(doc.root(), ns::C, "chart");
            if (chart == nullptr) throw ChartError("chart part holds no chart");
            ChartRead r = read_chart(chart);
            loader_.logger->debug("Extracting chart: " + r.title + " of type " + r.type);
            Value out_md = md.dump();
            out_md["chart_type"] = r.type;
            std::string body;
            // Without categories the series values are not shown at all, and "raw_chart_table" is
            // an empty list.
            if (!r.categories.empty()) {
                TableGrid grid = PythonPPTXLoader::_build_raw_chart_table(r.categories, r.series);
                body = "[Chart: " + r.title + "]\n" + office::table_text(grid) + "\n\nType: " + r.type;
                Value raw = Value::array();
                for (const auto& row : grid) raw.push_back(row);
                out_md["raw_chart_table"] = std::move(raw);
            } else {
                body = "[Chart: " + r.title + "]\nType: " + r.type + "\n(No data or empty plot)";
                out_md["raw_chart_table"] = Value::array();
            }
            return model::Element(body, model::PARAGRAPH, model::ElementMetadata::from_value(out_md));
        } catch (const std::exception& e) {
            qavo::support::rethrow_if_out_of_memory();
            loader_.logger->warning(std::string("Chart extraction failed: ") + e.what());
            // A title that cannot be read falls back to the untitled text.
            std::string title = UNTITLED_CHART;
            // `chart` is set only once the chart part has been parsed. Earlier failures keep the
            // untitled text.
            if (chart != nullptr) {
                try {
                    title = chart_title(chart);
                } catch (const std::exception&) {
                }
            }
            return model::Element("[Unsupported Chart: " + title + "]", model::PARAGRAPH, md);
        }
    }

    const PythonPPTXLoader& loader_;
    const ooxml::Package& pkg_;
    std::string part_;
    DeckImages& images_;
    int pictures_ = 0;  ///< pictures of this slide so far
};

}  // namespace

// Opens the package and checks that the main part is a presentation. It then walks the slides in
// p:sldIdLst order and answers all elements as a list of dicts.
Value PythonPPTXLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, {model::PPTX}, "PythonPPTX Loader");
    logger->info("Loading PPTX from source: " + source + ", hidden slides included: " +
                 (include_hidden_slides ? "True" : "False"));
    ooxml::Package pkg(source, "PPTX");
    const std::string presentation = pkg.main_part();
    ooxml::XmlDocument pres = pkg.read_xml(presentation);
    // A DOCX or XLSX under a .pptx name has a main part too, but no presentation in it.
    if (!ooxml::is_elem(pres.root(), ns::P, "presentation"))
        pkg.fail("is not a valid PPTX package: its main part holds no presentation");
    model::ElementMetadata base = create_base_element_metadata(office::reported_source(source, kwargs), model::PPTX);

    model::ElementList out;
    // A fresh budget and image cache are made for each call, so nothing carries over between
    // decks.
    DeckImages images{office::ImageBudget("PPTX", source, max_image_bytes_), {}};
    std::vector<xmlNode*> ids = children(child(pres.root(), ns::P, "sldIdLst"), ns::P, "sldId");
    for (size_t i = 0; i < ids.size(); ++i) {
        const ooxml::Relationship* rel = pkg.relationship(presentation, attr(ids[i], ns::R, "id"));
        // A listed slide without an internal part fails the whole load rather than being skipped.
        if (rel == nullptr || rel->external) pkg.fail("lists a slide without a part");
        ooxml::XmlDocument slide = pkg.read_xml(rel->part_name);
        // Only show="0" hides a slide; a missing `show` counts as shown.
        if (attr(slide.root(), nullptr, "show") == "0" && !include_hidden_slides) {
            logger->debug("Skipping hidden slide " + std::to_string(i + 1));
            continue;
        }
        model::ElementMetadata md = base;
        // Numbers follow the list position, including skipped hidden slides. Slide 3 stays 3 when
        // slide 2 is hidden.
        md.set("slide_number", static_cast<long long>(i + 1));
        qavo::support::check_interrupt();
        SlideWalker walker(*this, pkg, rel->part_name, images);
        xmlNode* tree = child(child(slide.root(), ns::P, "cSld"), ns::P, "spTree");
        // Only the top-level children of p:spTree are visited, in document order, so the output
        // follows the shape order on the slide.
        for (xmlNode* sp : ooxml::element_children(tree)) walker.shape(sp, md, out);
    }
    return model::Element::to_list_dict(out);
}

}  // namespace qavo_vodoziv::loader::pptx
