// Ruled-table finding: edges, snapping and joining, intersections, cells, tables, text.

#include "qavo_vodoziv/loader/pdf/detail/table_finder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

// An axis-parallel segment; bbox gives (x0, top, x1, bottom), the order find_tables uses as the
// key that makes edges with equal boxes one edge.
struct Edge {
    double x0, x1, top, bottom;
    char orientation;  // 'h' or 'v'
    double width() const { return x1 - x0; }
    double height() const { return bottom - top; }
    std::tuple<double, double, double, double> bbox() const { return {x0, top, x1, bottom}; }
};

// Groups sorted values whose neighbours lie within `tolerance`; answers each value's group.
// Values are taken from `keys` (one per object); objects of a group keep their input order.
std::vector<std::vector<size_t>> cluster_indices(const std::vector<double>& keys, double tolerance) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> values(keys);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    // cluster index per distinct value
    std::vector<int> cluster_of(values.size(), 0);
    int c = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        // Each distinct value is compared only with the one before it, so a cluster can grow wider
        // than the tolerance: 10, 12, 14 and 16 with tolerance 3 form one cluster. A tolerance of
        // zero gives every distinct value its own cluster. Example: keys {20, 10, 12} with
        // tolerance 3 give values 10, 12, 20, cluster_of 0, 0, 1, and clusters {1, 2} and {0},
        // ordered by value.
        if (tolerance == 0 || !(values[i] <= values[i - 1] + tolerance)) ++c;
        cluster_of[i] = c;
    }
    // No keys means no clusters, not one empty cluster.
    std::vector<std::vector<size_t>> clusters(values.empty() ? 0 : c + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
        // Every key is among the distinct values, so lower_bound lands exactly on it.
        size_t pos = std::lower_bound(values.begin(), values.end(), keys[i]) - values.begin();
        clusters[cluster_of[pos]].push_back(i);
    }
    return clusters;
}

// Edges come out as all lines first, then the four sides of each rectangle, then curve segments;
// the stable sorts in merge_edges keep that order among edges at one position.
std::vector<Edge> shape_edges(const std::vector<PlumberShape>& shapes) {
    std::vector<Edge> lines, rects, curves;
    for (const PlumberShape& s : shapes) {
        switch (s.kind) {
            case PlumberShape::Line:
                // A line whose top and bottom differ is taken as vertical.
                lines.push_back(Edge{s.x0, s.x1, s.top, s.bottom, s.top == s.bottom ? 'h' : 'v'});
                break;
            case PlumberShape::Rect:
                // Two horizontal sides, the lower one running from top + height to bottom, then
                // the left side at x0 and the right side at x1, each spanning top to bottom.
                rects.push_back(Edge{s.x0, s.x1, s.top, s.top, 'h'});
                rects.push_back(Edge{s.x0, s.x1, s.top + s.height, s.bottom, 'h'});
                rects.push_back(Edge{s.x0, s.x0, s.top, s.bottom, 'v'});
                rects.push_back(Edge{s.x1, s.x1, s.top, s.bottom, 'v'});
                break;
            case PlumberShape::Curve:
                for (size_t i = 0; i + 1 < s.pts.size(); ++i) {
                    auto [ax, ay] = s.pts[i];
                    auto [bx, by] = s.pts[i + 1];
                    // Only segments between consecutive points that share x or y become edges; a
                    // diagonal segment is skipped, and two equal points give a vertical edge of
                    // zero length, which the length-1 filter in find_tables drops.
                    char o = ax == bx ? 'v' : (ay == by ? 'h' : 0);
                    if (o == 0) continue;
                    curves.push_back(Edge{std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by), o});
                }
                break;
        }
    }
    std::vector<Edge> all;
    all.reserve(lines.size() + rects.size() + curves.size());
    all.insert(all.end(), lines.begin(), lines.end());
    all.insert(all.end(), rects.begin(), rects.end());
    all.insert(all.end(), curves.begin(), curves.end());
    return all;
}

bool long_enough(const Edge& e, double min_length) {
    // Vertical edges are measured by height, all others by width.
    return (e.orientation == 'v' ? e.height() : e.width()) >= min_length;
}

// Moves every edge of a cluster of nearby positions onto the cluster's average position.
std::vector<Edge> snap(std::vector<Edge> edges, bool vertical, double tolerance) {
    std::vector<double> keys;
    keys.reserve(edges.size());
    // Vertical edges cluster by x0 and horizontal edges by top; both ends shift by the same
    // amount, so an edge keeps its length. Example: x0 values 10 and 12 with tolerance 3 average
    // 11, moving the first by +1 and the second by -1. Output follows cluster order, not input
    // order.
    for (const Edge& e : edges) keys.push_back(vertical ? e.x0 : e.top);
    std::vector<Edge> out;
    out.reserve(edges.size());
    for (const auto& cluster : cluster_indices(keys, tolerance)) {
        double sum = 0;
        for (size_t i : cluster) sum += keys[i];
        double avg = sum / static_cast<double>(cluster.size());
        for (size_t i : cluster) {
            Edge e = edges[i];
            double d = avg - keys[i];
            if (vertical) {
                e.x0 += d;
                e.x1 += d;
            } else {
                e.top += d;
                e.bottom += d;
            }
            out.push_back(e);
        }
    }
    return out;
}

std::vector<Edge> merge_edges(const std::vector<Edge>& edges, const TableSettings& s) {
    std::vector<Edge> v, h;
    for (const Edge& e : edges) (e.orientation == 'v' ? v : h).push_back(e);
    std::vector<Edge> snapped;
    // Snapping runs only when either tolerance is positive; with a zero tolerance for one
    // orientation, snap leaves those edges at their positions.
    if (s.snap_x_tolerance > 0 || s.snap_y_tolerance > 0) {
        snapped = snap(v, true, s.snap_x_tolerance);
        auto sh = snap(h, false, s.snap_y_tolerance);
        snapped.insert(snapped.end(), sh.begin(), sh.end());
    } else {
        snapped = v;
        snapped.insert(snapped.end(), h.begin(), h.end());
    }
    // Groups are keyed by orientation and exact position, so after sorting all horizontal edges
    // ('h' < 'v') come before vertical ones, each ordered by position.
    auto group_key = [](const Edge& e) { return std::make_pair(e.orientation, e.orientation == 'h' ? e.top : e.x0); };
    std::stable_sort(snapped.begin(), snapped.end(), [&](const Edge& a, const Edge& b) { return group_key(a) < group_key(b); });

    std::vector<Edge> out;
    size_t i = 0;
    while (i < snapped.size()) {
        size_t j = i;
        while (j < snapped.size() && group_key(snapped[j]) == group_key(snapped[i])) ++j;
        bool horizontal = snapped[i].orientation == 'h';
        // Horizontal edges join along x with join_x_tolerance, vertical edges along y with
        // join_y_tolerance.
        double tol = horizontal ? s.join_x_tolerance : s.join_y_tolerance;
        std::vector<Edge> group(snapped.begin() + static_cast<long>(i), snapped.begin() + static_cast<long>(j));
        auto lo = [&](const Edge& e) { return horizontal ? e.x0 : e.top; };
        auto hi = [&](const Edge& e) { return horizontal ? e.x1 : e.bottom; };
        std::stable_sort(group.begin(), group.end(), [&](const Edge& a, const Edge& b) { return lo(a) < lo(b); });
        // j > i here, so the group is never empty.
        std::vector<Edge> joined{group[0]};
        for (size_t k = 1; k < group.size(); ++k) {
            Edge& last = joined.back();
            const Edge& e = group[k];
            // Overlapping edges, or edges with a gap no wider than the tolerance, merge by
            // stretching the last edge's end. Example: horizontal edges at top 50 spanning [0, 40]
            // and [42, 80] with tolerance 3: 42 <= 43, so they become [0, 80].
            if (lo(e) <= hi(last) + tol) {
                if (hi(e) > hi(last)) (horizontal ? last.x1 : last.bottom) = hi(e);
            } else {
                joined.push_back(e);
            }
        }
        out.insert(out.end(), joined.begin(), joined.end());
        i = j;
    }
    return out;
}

using Point = std::pair<double, double>;

struct Crossing {
    // Every vertical and horizontal edge that met at this point; several edges can share one point
    // after snapping.
    std::vector<int> v, h;  // canonical edge ids
};

bool share(const std::vector<int>& a, const std::vector<int>& b) {
    for (int x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

std::vector<CellBox> intersections_to_cells(const std::map<Point, Crossing>& crossings) {
    std::vector<Point> points;
    points.reserve(crossings.size());
    for (const auto& [p, _] : crossings) points.push_back(p);  // sorted by (x, y)

    // Two points are joined only if they lie exactly in one column and share a vertical edge, or
    // exactly in one row and share a horizontal edge.
    auto connects = [&](const Point& p1, const Point& p2) {
        const Crossing& a = crossings.at(p1);
        const Crossing& b = crossings.at(p2);
        if (p1.first == p2.first && share(a.v, b.v)) return true;
        if (p1.second == p2.second && share(a.h, b.h)) return true;
        return false;
    };
    // Points by row (same y), each row sorted by x.
    std::map<double, std::vector<Point>> rows;
    for (const Point& p : points) rows[p.second].push_back(p);

    std::vector<CellBox> cells;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point& pt = points[i];
        // Directly below: the following points of the same x.
        std::vector<Point> below;
        // Points sorted by (x, y) put those below pt on the same x right after it, nearest first.
        for (size_t k = i + 1; k < points.size() && points[k].first == pt.first; ++k) below.push_back(points[k]);
        const auto& row = rows[pt.second];
        // Each row was filled from points sorted by (x, y), so it is sorted by x and upper_bound
        // starts just right of pt.
        auto start = std::upper_bound(row.begin(), row.end(), pt);
        bool found = false;
        // Each point as top-left corner gives at most one cell, the smallest: the nearest
        // connected point below, then the nearest connected point to the right whose bottom-right
        // corner exists and connects to both.
        for (const Point& b : below) {
            if (!connects(pt, b)) continue;
            for (auto it = start; it != row.end(); ++it) {
                const Point& r = *it;
                if (!connects(pt, r)) continue;
                Point br{r.first, b.second};
                if (crossings.count(br) && connects(br, r) && connects(br, b)) {
                    cells.push_back(CellBox{pt.first, pt.second, br.first, br.second});
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    return cells;
}

// Cells sharing a corner belong to one table.
std::vector<std::vector<CellBox>> cells_to_tables(const std::vector<CellBox>& cells) {
    std::vector<int> parent(cells.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Path halving: each step points x at its grandparent before moving on.
    auto find = [&](int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::map<Point, int> corner_owner;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        const CellBox& c = cells[i];
        Point corners[4] = {{c[0], c[1]}, {c[0], c[3]}, {c[2], c[1]}, {c[2], c[3]}};
        for (const Point& p : corners) {
            // The first cell to claim a corner owns it; each later cell with that corner joins the
            // owner's set.
            auto [it, fresh] = corner_owner.emplace(p, i);
            if (!fresh) parent[find(i)] = find(it->second);
        }
    }
    std::map<int, std::vector<CellBox>> groups;
    std::vector<int> first_seen;
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        int r = find(i);
        // Tables keep the order of their first cell until the stable sort by top-left corner.
        if (!groups.count(r)) first_seen.push_back(r);
        groups[r].push_back(cells[i]);
    }
    std::vector<std::vector<CellBox>> tables;
    for (int r : first_seen) tables.push_back(std::move(groups[r]));
    auto top_left = [](const std::vector<CellBox>& t) {
        Point best{t[0][1], t[0][0]};
        // Corners compare as (top, x0), so the top-most corner wins, then the left-most.
        for (const CellBox& c : t) best = std::min(best, Point{c[1], c[0]});
        return best;
    };
    std::stable_sort(tables.begin(), tables.end(),
                     [&](const auto& a, const auto& b) { return top_left(a) < top_left(b); });
    std::vector<std::vector<CellBox>> kept;
    for (auto& t : tables)
        if (t.size() > 1) kept.push_back(std::move(t));
    return kept;
}

bool centre_in(const PlumberChar& c, const CellBox& b) {
    double v_mid = (c.top + c.bottom) / 2, h_mid = (c.x0 + c.x1) / 2;
    // The box is half-open on the right and bottom, so a character centred on a border between two
    // cells falls in only one of them.
    return h_mid >= b[0] && h_mid < b[2] && v_mid >= b[1] && v_mid < b[3];
}

bool is_blank(const std::string& s) {
    // Empty text is not blank, so such a character does not split words.
    if (s.empty()) return false;
    for (char32_t c : qavo::support::text::decode(s))
        if (!qavo::support::text::is_space(c)) return false;
    return true;
}

}  // namespace

std::vector<FoundTable> find_tables(const std::vector<PlumberShape>& shapes, const TableSettings& settings) {
    std::vector<Edge> base;
    // Vertical edges are gathered before horizontal ones, each at least one unit long;
    // edge_min_length applies only after joining.
    for (const Edge& e : shape_edges(shapes))
        if (e.orientation == 'v' && long_enough(e, 1)) base.push_back(e);
    for (const Edge& e : shape_edges(shapes))
        if (e.orientation == 'h' && long_enough(e, 1)) base.push_back(e);

    std::vector<Edge> edges;
    for (const Edge& e : merge_edges(base, settings))
        if (long_enough(e, settings.edge_min_length)) edges.push_back(e);

    // Canonical ids: edges with equal boxes are one edge.
    std::map<std::tuple<double, double, double, double>, int> ids;
    std::vector<int> id_of(edges.size());
    // The new id is the count of distinct boxes seen so far, taken before emplace inserts; a
    // repeated box keeps its first id.
    for (size_t i = 0; i < edges.size(); ++i)
        id_of[i] = ids.emplace(edges[i].bbox(), static_cast<int>(ids.size())).first->second;

    std::vector<size_t> vs, hs;
    for (size_t i = 0; i < edges.size(); ++i) (edges[i].orientation == 'v' ? vs : hs).push_back(i);
    std::sort(hs.begin(), hs.end(), [&](size_t a, size_t b) {
        return std::make_pair(edges[a].top, edges[a].x0) < std::make_pair(edges[b].top, edges[b].x0);
    });
    const double xt = settings.intersection_x_tolerance, yt = settings.intersection_y_tolerance;
    std::map<Point, Crossing> crossings;
    for (size_t vi : vs) {
        const Edge& v = edges[vi];
        // Horizontal edges are sorted by top: only those within the vertical span can cross.
        auto first = std::lower_bound(hs.begin(), hs.end(), v.top - yt,
                                      [&](size_t h, double y) { return edges[h].top < y; });
        // The lower_bound above skips edges with top below v.top - yt; the loop stops at the first
        // edge whose top lies past v.bottom + yt.
        for (auto it = first; it != hs.end(); ++it) {
            const Edge& h = edges[*it];
            if (h.top - yt > v.bottom) break;
            // The crossing lies at (v.x0, h.top). Example: v at x 100 from 50 to 200 and h at top
            // 52 from 0 to 98, tolerances 3: 50 <= 55, 200 >= 49, 100 >= -3 and 100 <= 101, so the
            // point (100, 52) is recorded.
            if (v.top <= h.top + yt && v.bottom >= h.top - yt && v.x0 >= h.x0 - xt && v.x0 <= h.x1 + xt) {
                Crossing& c = crossings[Point{v.x0, h.top}];
                c.v.push_back(id_of[vi]);
                c.h.push_back(id_of[*it]);
            }
        }
    }

    std::vector<FoundTable> tables;
    for (auto& cells : cells_to_tables(intersections_to_cells(crossings))) {
        FoundTable t;
        std::stable_sort(cells.begin(), cells.end(), [](const CellBox& a, const CellBox& b) {
            return std::make_pair(a[0], a[1]) < std::make_pair(b[0], b[1]);
        });
        // Each table has at least two cells, so cells[0] exists.
        t.bbox = cells[0];
        for (const CellBox& c : cells) {
            t.bbox[0] = std::min(t.bbox[0], c[0]);
            t.bbox[1] = std::min(t.bbox[1], c[1]);
            t.bbox[2] = std::max(t.bbox[2], c[2]);
            t.bbox[3] = std::max(t.bbox[3], c[3]);
        }
        t.cells = std::move(cells);
        tables.push_back(std::move(t));
    }
    return tables;
}

std::string extract_text(std::vector<PlumberChar> chars, double x_tolerance, double y_tolerance) {
    if (chars.empty()) return "";
    // Upright characters first, each group clustered into lines by top, lines read by x0.
    std::vector<PlumberChar> ordered;
    // Pass 0 takes upright characters, clustered by top into lines read by x0; pass 1 takes the
    // others, clustered by x0 into columns read by top. Both passes cluster with y_tolerance.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<PlumberChar> group;
        for (const PlumberChar& c : chars)
            if (c.upright == (pass == 0)) group.push_back(c);
        std::vector<double> keys;
        for (const PlumberChar& c : group) keys.push_back(pass == 0 ? c.top : c.x0);
        for (const auto& cluster : cluster_indices(keys, y_tolerance)) {
            std::vector<PlumberChar> line;
            for (size_t i : cluster) line.push_back(group[i]);
            std::stable_sort(line.begin(), line.end(), [&](const PlumberChar& a, const PlumberChar& b) {
                return pass == 0 ? a.x0 < b.x0 : a.top < b.top;
            });
            ordered.insert(ordered.end(), line.begin(), line.end());
        }
    }

    struct Word {
        std::string text;
        double top;
    };
    std::vector<Word> words;
    const PlumberChar* prev = nullptr;
    for (const PlumberChar& c : ordered) {
        // Blank characters are dropped and end the current word.
        if (is_blank(c.text)) {
            prev = nullptr;
            continue;
        }
        // A new word starts left of the previous character, past a gap, or on a lower line.
        bool starts_word = prev == nullptr ||
                           (c.upright ? (c.x0 < prev->x0 || c.x0 > prev->x1 + x_tolerance || c.top > prev->top + y_tolerance)
                                      : (c.top < prev->top || c.top > prev->bottom + y_tolerance ||
                                         c.x0 > prev->x0 + x_tolerance));
        // A word keeps the top of its first character; later characters are appended to its text.
        if (starts_word)
            words.push_back(Word{c.text, c.top});
        else
            words.back().text += c.text;
        // prev points into ordered, which is not changed during this loop.
        prev = &c;
    }

    std::vector<double> tops;
    for (const Word& w : words) tops.push_back(w.top);
    std::string out;
    bool first_line = true;
    // Words cluster into lines by top, in word order within a line. Example: words "a" at top 10,
    // "b" at 11 and "c" at 30 with tolerance 3 give "a b\nc".
    for (const auto& cluster : cluster_indices(tops, y_tolerance)) {
        if (!first_line) out += "\n";
        first_line = false;
        bool first_word = true;
        for (size_t i : cluster) {
            if (!first_word) out += " ";
            first_word = false;
            out += words[i].text;
        }
    }
    return out;
}

ExtractedGrid extract_table(const FoundTable& table, const std::vector<PlumberChar>& chars,
                            const TableSettings& settings) {
    // Rows: cells grouped by top; columns: the distinct x0 values.
    std::vector<double> xs;
    // Columns are the distinct x0 values over the whole table; a cell's column is found by exact
    // match.
    for (const CellBox& c : table.cells) xs.push_back(c[0]);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<CellBox> by_row(table.cells);
    std::stable_sort(by_row.begin(), by_row.end(), [](const CellBox& a, const CellBox& b) {
        return std::make_pair(a[1], a[0]) < std::make_pair(b[1], b[0]);
    });

    ExtractedGrid grid;
    size_t i = 0;
    while (i < by_row.size()) {
        // A row is the run of cells with exactly the same top.
        size_t j = i;
        while (j < by_row.size() && by_row[j][1] == by_row[i][1]) ++j;
        std::vector<std::optional<CellBox>> row(xs.size());
        // The row box is the union of the row's cells; characters are filtered to it first, so
        // each cell scans only its row's characters.
        CellBox row_box = by_row[i];
        for (size_t k = i; k < j; ++k) {
            size_t col = std::lower_bound(xs.begin(), xs.end(), by_row[k][0]) - xs.begin();
            row[col] = by_row[k];
            row_box[0] = std::min(row_box[0], by_row[k][0]);
            row_box[1] = std::min(row_box[1], by_row[k][1]);
            row_box[2] = std::max(row_box[2], by_row[k][2]);
            row_box[3] = std::max(row_box[3], by_row[k][3]);
        }
        std::vector<PlumberChar> row_chars;
        for (const PlumberChar& c : chars)
            if (centre_in(c, row_box)) row_chars.push_back(c);
        std::vector<std::optional<std::string>> out;
        for (const auto& cell : row) {
            // Null marks a column where no cell begins in this row; a cell with no characters
            // gives an empty string instead.
            if (!cell) {
                out.emplace_back(std::nullopt);
                continue;
            }
            std::vector<PlumberChar> cell_chars;
            for (const PlumberChar& c : row_chars)
                if (centre_in(c, *cell)) cell_chars.push_back(c);
            out.emplace_back(cell_chars.empty()
                                 ? std::string()
                                 : extract_text(std::move(cell_chars), settings.text_x_tolerance,
                                                settings.text_y_tolerance));
        }
        grid.push_back(std::move(out));
        i = j;
    }
    return grid;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
