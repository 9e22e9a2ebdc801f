// Page layout analysis after pdfminer.six: lines from neighbouring glyphs, boxes from
// aligned neighbouring lines, and reading order from a hierarchy of nearest boxes.

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    void expand(const Box& o) {
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
};

template <class T>
Box box_of(const T& t) {
    return Box{t.x0, t.y0, t.x1, t.y1};
}

// Python's int(v) // d.
long long grid_index(double v, int d) {
    long long t = static_cast<long long>(v);  // truncation toward zero, as int()
    long long q = t / d;
    if ((t % d != 0) && ((t < 0) != (d < 0))) --q;
    return q;
}

/// Objects placed on the page, found by area through a grid of 50-point cells. The order in
/// which `find` reports objects is the grid walk's (rows, then columns, then insertion).
class Plane {
public:
    explicit Plane(const Box& bbox, int gridsize = 50) : bbox_(bbox), gridsize_(gridsize) {
        // A page's few hundred cells are kept in a table; a page of absurd extent keeps only
        // the cells in use, by key.
        constexpr double kFar = 1e9;
        constexpr long long kMostCells = 1 << 16;
        const bool finite = std::abs(bbox.x0) < kFar && std::abs(bbox.x1) < kFar && std::abs(bbox.y0) < kFar &&
                            std::abs(bbox.y1) < kFar && gridsize > 0;
        if (finite && bbox.x0 < bbox.x1 && bbox.y0 < bbox.y1) {
            gx_min_ = grid_index(bbox.x0, gridsize);
            gy_min_ = grid_index(bbox.y0, gridsize);
            cols_ = grid_index(bbox.x1 + gridsize, gridsize) - gx_min_;
            const long long rows = grid_index(bbox.y1 + gridsize, gridsize) - gy_min_;
            if (cols_ > 0 && rows > 0 && cols_ * rows <= kMostCells) table_.resize(static_cast<size_t>(cols_ * rows));
        }
    }

    void add(int id, const Box& b) {
        if (static_cast<size_t>(id) >= boxes_.size()) {
            boxes_.resize(id + 1);
            alive_.resize(id + 1, 0);
        }
        boxes_[id] = b;
        for_range(b, [&](long long gy, long long gx) { cell(gy, gx).push_back(id); });
        seq_.push_back(id);
        alive_[id] = 1;
    }

    void remove(int id) {
        const Box& b = boxes_[id];
        for_range(b, [&](long long gy, long long gx) {
            std::vector<int>* cell = find_cell(gy, gx);
            if (cell == nullptr) return;
            auto& v = *cell;
            auto pos = std::find(v.begin(), v.end(), id);
            if (pos != v.end()) v.erase(pos);
        });
        alive_[id] = 0;
    }

    bool contains(int id) const { return static_cast<size_t>(id) < alive_.size() && alive_[id]; }

    /// Objects examined by `find` so far.
    long long visits() const { return visits_; }

    template <class Fn>
    void find(const Box& q, Fn&& fn) {
        ++stamp_;
        if (seen_.size() < boxes_.size()) seen_.resize(boxes_.size(), 0);
        for_range(q, [&](long long gy, long long gx) {
            const std::vector<int>* cell = find_cell(gy, gx);
            if (cell == nullptr) return;
            visits_ += static_cast<long long>(cell->size());
            for (int id : *cell) {
                if (seen_[id] == stamp_) continue;
                seen_[id] = stamp_;
                const Box& o = boxes_[id];
                if (o.x1 <= q.x0 || q.x1 <= o.x0 || o.y1 <= q.y0 || q.y1 <= o.y0) continue;
                fn(id);
            }
        });
    }

    /// Calls `fn` for each live object in insertion order.
    template <class Fn>
    void for_each_live(Fn&& fn) const {
        for (int id : seq_)
            if (alive_[id]) fn(id);
    }

    /// Live objects in insertion order.
    std::vector<int> live() const {
        std::vector<int> out;
        for (int id : seq_)
            if (alive_[id]) out.push_back(id);
        return out;
    }

private:
    template <class Fn>
    void for_range(const Box& b, Fn&& fn) const {
        if (b.x1 <= bbox_.x0 || bbox_.x1 <= b.x0 || b.y1 <= bbox_.y0 || bbox_.y1 <= b.y0) return;
        double x0 = std::max(bbox_.x0, b.x0), y0 = std::max(bbox_.y0, b.y0);
        double x1 = std::min(bbox_.x1, b.x1), y1 = std::min(bbox_.y1, b.y1);
        long long gy0 = grid_index(y0, gridsize_), gy1 = grid_index(y1 + gridsize_, gridsize_);
        long long gx0 = grid_index(x0, gridsize_), gx1 = grid_index(x1 + gridsize_, gridsize_);
        for (long long gy = gy0; gy < gy1; ++gy)
            for (long long gx = gx0; gx < gx1; ++gx) fn(gy, gx);
    }

    static long long key_of(long long gy, long long gx) { return (gy << 32) ^ (gx & 0xffffffffLL); }

    // The cell (gy, gx), made when missing; in the table, (gy, gx) lies within the page's
    // grid (for_range keeps to the page).
    std::vector<int>& cell(long long gy, long long gx) {
        if (!table_.empty()) return table_[static_cast<size_t>((gy - gy_min_) * cols_ + (gx - gx_min_))];
        return grid_[key_of(gy, gx)];
    }
    std::vector<int>* find_cell(long long gy, long long gx) {
        if (!table_.empty()) return &table_[static_cast<size_t>((gy - gy_min_) * cols_ + (gx - gx_min_))];
        auto it = grid_.find(key_of(gy, gx));
        return it == grid_.end() ? nullptr : &it->second;
    }

    Box bbox_;
    int gridsize_;
    std::unordered_map<long long, std::vector<int>> grid_;
    std::vector<std::vector<int>> table_;  // cells row by row, when the page's grid is small
    long long gx_min_ = 0, gy_min_ = 0, cols_ = 0;
    std::vector<Box> boxes_;
    std::vector<char> alive_;
    std::vector<int> seq_;
    std::vector<unsigned> seen_;
    unsigned stamp_ = 0;
    long long visits_ = 0;
};

bool is_voverlap(const Box& a, const Box& b) { return b.y0 <= a.y1 && a.y0 <= b.y1; }
bool is_hoverlap(const Box& a, const Box& b) { return b.x0 <= a.x1 && a.x0 <= b.x1; }
double voverlap(const Box& a, const Box& b) {
    return is_voverlap(a, b) ? std::min(std::abs(a.y0 - b.y1), std::abs(a.y1 - b.y0)) : 0.0;
}
double hdistance(const Box& a, const Box& b) {
    return is_hoverlap(a, b) ? 0.0 : std::min(std::abs(a.x0 - b.x1), std::abs(a.x1 - b.x0));
}

/// The line's text (glyph texts and separators) is not empty and only white space.
bool is_blank_line(const TextLine& line, const std::vector<LayoutGlyph>& glyphs) {
    bool any = false;
    for (const LineItem& item : line.items) {
        if (!item.is_glyph()) {
            if (!qavo::support::text::is_space(static_cast<unsigned char>(item.separator))) return false;
            any = true;
            continue;
        }
        const std::string& t = glyphs[item.glyph].text;
        bool ascii = true;
        for (char ch : t) {
            if (static_cast<unsigned char>(ch) >= 0x80) {
                ascii = false;
                break;
            }
            if (!qavo::support::text::is_space(static_cast<unsigned char>(ch))) return false;
        }
        if (!ascii) {
            for (char32_t c : qavo::support::text::decode(t))
                if (!qavo::support::text::is_space(c)) return false;
        }
        any = any || !t.empty();
    }
    return any;
}

struct LineBuilder {
    TextLine line;
    double last_x1 = kInf;
    bool any = false;

    void add(int g, const LayoutGlyph& glyph, double word_margin) {
        if (word_margin != 0) {
            double margin = word_margin * std::max(glyph.x1 - glyph.x0, glyph.y1 - glyph.y0);
            if (last_x1 < glyph.x0 - margin) line.items.push_back(LineItem{-1, ' '});
        }
        last_x1 = glyph.x1;
        line.items.push_back(LineItem{g, 0});
        if (!any) {
            line.x0 = glyph.x0, line.y0 = glyph.y0, line.x1 = glyph.x1, line.y1 = glyph.y1;
            any = true;
        } else {
            line.x0 = std::min(line.x0, glyph.x0);
            line.y0 = std::min(line.y0, glyph.y0);
            line.x1 = std::max(line.x1, glyph.x1);
            line.y1 = std::max(line.y1, glyph.y1);
        }
    }
};

// Characters to lines, in drawing order: a glyph joins the line of the glyph before it
// when the two overlap vertically enough and lie close enough horizontally.
std::vector<TextLine> group_objects(const std::vector<LayoutGlyph>& glyphs, const LayoutParams& p) {
    std::vector<TextLine> out;
    int obj0 = -1;
    std::optional<LineBuilder> line;
    for (int obj1 = 0; obj1 < static_cast<int>(glyphs.size()); ++obj1) {
        if (obj0 >= 0) {
            Box a = box_of(glyphs[obj0]), b = box_of(glyphs[obj1]);
            bool halign = is_voverlap(a, b) &&
                          std::min(a.height(), b.height()) * p.line_overlap < voverlap(a, b) &&
                          hdistance(a, b) < std::max(a.width(), b.width()) * p.char_margin;
            if (halign && line) {
                line->add(obj1, glyphs[obj1], p.word_margin);
            } else if (line) {
                out.push_back(std::move(line->line));
                line.reset();
            } else if (halign) {
                line.emplace();
                line->add(obj0, glyphs[obj0], p.word_margin);
                line->add(obj1, glyphs[obj1], p.word_margin);
            } else {
                LineBuilder single;
                single.add(obj0, glyphs[obj0], p.word_margin);
                out.push_back(std::move(single.line));
            }
        }
        obj0 = obj1;
    }
    if (!line && obj0 >= 0) {
        line.emplace();
        line->add(obj0, glyphs[obj0], p.word_margin);
    }
    if (line) out.push_back(std::move(line->line));
    return out;
}

// Lines to boxes: each line gathers its same-height, aligned neighbours within
// `line_margin` of its height, together with the boxes those neighbours already joined.
std::vector<std::vector<int>> group_textlines(const std::vector<TextLine>& lines, const Box& page,
                                              const LayoutParams& p) {
    Plane plane(page);
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) plane.add(i, box_of(lines[i]));

    std::vector<std::vector<int>> box_members;  // box id -> lines
    std::vector<int> line_box(lines.size(), -1);
    std::vector<int> mark(lines.size(), -1);
    // The box that took over a box (-1 while it stands). Every line of a box taken over moves
    // into the new box, so a box is taken over whole, once.
    std::vector<int> taken_by;
    std::vector<int> members, taken;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const TextLine& line = lines[i];
        double h = line.y1 - line.y0;
        double d = p.line_margin * h;
        const int id = static_cast<int>(box_members.size());
        members.assign(1, i);
        taken.clear();
        plane.find(Box{line.x0, line.y0 - d, line.x1, line.y1 + d}, [&](int j) {
            const TextLine& o = lines[j];
            if (std::abs((o.y1 - o.y0) - h) > d) return;
            bool aligned = std::abs(o.x0 - line.x0) <= d || std::abs(o.x1 - line.x1) <= d ||
                           std::abs((o.x0 + o.x1) / 2 - (line.x0 + line.x1) / 2) <= d;
            if (!aligned) return;
            members.push_back(j);
            // boxes.pop(obj1): the neighbour's box is taken over whole. Neighbours from a box
            // taken over by this line already would only add its lines again (dropped as
            // repeats below), so they add nothing: dense overlapping text then costs the
            // neighbours found, not their square.
            if (line_box[j] >= 0) {
                const int old = line_box[j];
                if (taken_by[old] != id) {
                    taken_by[old] = id;
                    taken.push_back(old);
                    for (int m : box_members[old]) members.push_back(m);
                }
                // Only obj1's entry leaves the map; the others are re-pointed below.
                line_box[j] = -1;
            }
        });
        if (p.max_comparisons > 0 && plane.visits() > p.max_comparisons) throw LayoutTooDense(p.max_comparisons);
        box_members.emplace_back();
        taken_by.push_back(-1);
        for (int m : members) {
            if (mark[m] == id) continue;
            mark[m] = id;
            box_members[id].push_back(m);
            line_box[m] = id;
        }
        // The boxes taken over hold no line any more (all of theirs moved here): drop their
        // lists, so that memory stays linear in the lines.
        for (int old : taken) std::vector<int>().swap(box_members[old]);
    }
    std::vector<std::vector<int>> out;
    std::vector<char> done(box_members.size(), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        int b = line_box[i];
        if (b < 0 || done[b]) continue;
        done[b] = 1;
        if (!box_members[b].empty()) out.push_back(box_members[b]);
    }
    return out;
}

/// A candidate merge of two boxes or groups.
struct PairEntry {
    double d;
    int id1, id2;
    bool skip_isany;
};

/// `a` comes after `b` in the merge order: (skip_isany, d, id1, id2) compared as a tuple.
inline bool entry_after(const PairEntry& a, const PairEntry& b) {
    if (b.skip_isany != a.skip_isany) return b.skip_isany < a.skip_isany;
    if (b.d < a.d) return true;
    if (a.d < b.d) return false;
    if (b.id1 != a.id1) return b.id1 < a.id1;
    return b.id2 < a.id2;
}

/// Merge candidates with the exact tuple order for any distance, NaN included: one heap,
/// changed one push or pop at a time (with a NaN in it, the pops depend on the heap's
/// arrangement, so it is never rebuilt).
class TupleMergeQueue {
public:
    void reserve(size_t pairs) { heap_.reserve(pairs); }
    void add(double d, int id1, int id2) {
        heap_.push_back(PairEntry{d, id1, id2, false});
        if (started_) std::push_heap(heap_.begin(), heap_.end(), entry_after);
    }
    void start() {
        std::make_heap(heap_.begin(), heap_.end(), entry_after);
        started_ = true;
    }
    bool pop(double& d, int& id1, int& id2, bool& skip_isany) {
        if (heap_.empty()) return false;
        std::pop_heap(heap_.begin(), heap_.end(), entry_after);
        const PairEntry top = heap_.back();
        heap_.pop_back();
        d = top.d, id1 = top.id1, id2 = top.id2, skip_isany = top.skip_isany;
        return true;
    }
    void push_skipped(double d, int id1, int id2) {
        heap_.push_back(PairEntry{d, id1, id2, true});
        std::push_heap(heap_.begin(), heap_.end(), entry_after);
    }
    template <class IsDead>
    void added(IsDead&&, size_t) {}

private:
    std::vector<PairEntry> heap_;
    bool started_ = false;
};

/// Merge candidates for finite distances: (d, id1, id2) packed into two integers that
/// compare as the tuple does, and the pairs already skipped once in a heap of their own
/// (they all come after every other pair).
class KeyedMergeQueue {
public:
    void reserve(size_t pairs) { heap_.reserve(pairs); }
    void add(double d, int id1, int id2) {
        (started_ ? fresh_ : heap_).push_back(Entry{key_of(d), pack(id1, id2)});
    }
    void start() {
        std::make_heap(heap_.begin(), heap_.end(), after);
        started_ = true;
    }
    bool pop(double& d, int& id1, int& id2, bool& skip_isany) {
        std::vector<Entry>* from = !heap_.empty() ? &heap_ : !skipped_.empty() ? &skipped_ : nullptr;
        if (from == nullptr) return false;
        std::pop_heap(from->begin(), from->end(), after);
        const Entry top = from->back();
        from->pop_back();
        d = value_of(top.d);
        id1 = static_cast<int>(top.ids >> 32);
        id2 = static_cast<int>(top.ids & 0xffffffffu);
        skip_isany = from == &skipped_;
        return true;
    }
    void push_skipped(double d, int id1, int id2) {
        skipped_.push_back(Entry{key_of(d), pack(id1, id2)});
        std::push_heap(skipped_.begin(), skipped_.end(), after);
    }
    template <class IsDead>
    void added(IsDead&& is_dead, size_t live_pairs) {
        const size_t size = heap_.size() + skipped_.size();
        if (size > 1024 && size > 2 * live_pairs) {
            auto dead = [&](const Entry& e) {
                return is_dead(static_cast<int>(e.ids >> 32)) || is_dead(static_cast<int>(e.ids & 0xffffffffu));
            };
            std::erase_if(heap_, dead);
            std::erase_if(skipped_, dead);
            heap_.insert(heap_.end(), fresh_.begin(), fresh_.end());
            std::make_heap(heap_.begin(), heap_.end(), after);
            std::make_heap(skipped_.begin(), skipped_.end(), after);
        } else {
            for (const Entry& e : fresh_) {
                heap_.push_back(e);
                std::push_heap(heap_.begin(), heap_.end(), after);
            }
        }
        fresh_.clear();
    }

private:
    struct Entry {
        uint64_t d;
        uint64_t ids;
    };
    static bool after(const Entry& a, const Entry& b) { return a.d != b.d ? a.d > b.d : a.ids > b.ids; }
    static uint64_t pack(int id1, int id2) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(id1)) << 32) | static_cast<uint32_t>(id2);
    }
    // An order-keeping image of a non-NaN double (-0 and 0 equal, as they compare).
    static uint64_t key_of(double d) {
        const uint64_t u = std::bit_cast<uint64_t>(d + 0.0);
        return (u >> 63) != 0 ? ~u : (u | (uint64_t{1} << 63));
    }
    static double value_of(uint64_t k) {
        return std::bit_cast<double>((k >> 63) != 0 ? (k & ~(uint64_t{1} << 63)) : ~k);
    }
    std::vector<Entry> heap_, skipped_, fresh_;
    bool started_ = false;
};

// The boxes-flow hierarchy: repeatedly merge the closest pair of boxes or groups (by the
// area their joint bounding box adds) that has nothing else between them; then read each
// group's members top-left to bottom-right and number the boxes in that walk.
std::vector<int> hierarchy_order(const std::vector<TextBox>& boxes, const Box& page, const LayoutParams& p) {
    const int n = static_cast<int>(boxes.size());
    std::vector<int> order;
    if (n == 0) return order;

    struct Node {
        Box b;
        std::vector<int> children;  // empty for a box
        int box = -1;
    };
    std::vector<Node> nodes;
    nodes.reserve(2 * n);
    for (int i = 0; i < n; ++i) nodes.push_back(Node{box_of(boxes[i]), {}, i});

    auto dist = [&](int a, int b) {
        const Box& p1 = nodes[a].b;
        const Box& p2 = nodes[b].b;
        double x0 = std::min(p1.x0, p2.x0), y0 = std::min(p1.y0, p2.y0);
        double x1 = std::max(p1.x1, p2.x1), y1 = std::max(p1.y1, p2.y1);
        return (x1 - x0) * (y1 - y0) - p1.width() * p1.height() - p2.width() * p2.height();
    };
    Plane plane(page);
    for (int i = 0; i < n; ++i) plane.add(i, nodes[i].b);
    std::vector<char> done(2 * n, 0);
    int live = n;

    // Candidate merges come out by (skip_isany, d, id1, id2). Distances of ordinary boxes
    // are finite and go into compact integer keys; otherwise (a NaN compares equal to
    // everything) a queue that keeps the exact tuple comparison is used.
    bool ordinary = true;
    for (int i = 0; i < n; ++i) {
        const Box& b = nodes[i].b;
        for (double v : {b.x0, b.y0, b.x1, b.y1})
            if (!(std::abs(v) <= 1e150)) ordinary = false;
    }
    auto merge_all = [&](auto& queue) {
        queue.reserve(static_cast<size_t>(n) * (n - 1) / 2 + static_cast<size_t>(n) * 4);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) queue.add(dist(i, j), i, j);
        queue.start();
        auto is_dead = [&](int id) { return done[id] != 0; };
        // Once a single group is left every remaining pair holds a merged object: stop there.
        int id1 = 0, id2 = 0;
        double d = 0;
        bool skip_isany = false;
        while (live > 1 && queue.pop(d, id1, id2, skip_isany)) {
            if (done[id1] || done[id2]) continue;
            if (!skip_isany) {
                const Box& a = nodes[id1].b;
                const Box& b = nodes[id2].b;
                Box u{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
                bool any = false;
                plane.find(u, [&](int o) {
                    if (o != id1 && o != id2) any = true;
                });
                if (any) {
                    queue.push_skipped(d, id1, id2);
                    continue;
                }
            }
            Node g;
            g.children = {id1, id2};
            g.b = nodes[id1].b;
            g.b.expand(nodes[id2].b);
            int gid = static_cast<int>(nodes.size());
            nodes.push_back(std::move(g));
            if (done.size() < nodes.size()) done.resize(nodes.size() * 2, 0);
            plane.remove(id1);
            plane.remove(id2);
            done[id1] = done[id2] = 1;
            --live;
            plane.for_each_live([&](int other) { queue.add(dist(gid, other), gid, other); });
            queue.added(is_dead, static_cast<size_t>(live) * (live - 1) / 2);
            plane.add(gid, nodes[gid].b);
        }
    };
    if (ordinary) {
        KeyedMergeQueue queue;
        merge_all(queue);
    } else {
        TupleMergeQueue queue;
        merge_all(queue);
    }

    // Sort each group's members (children first), then walk.
    const double flow = p.boxes_flow;
    std::vector<int> stack;
    auto key = [&](int id) {
        const Box& b = nodes[id].b;
        return (1 - flow) * b.x0 - (1 + flow) * (b.y0 + b.y1);
    };
    for (auto& node : nodes)
        if (!node.children.empty())
            std::stable_sort(node.children.begin(), node.children.end(),
                             [&](int a, int b) { return key(a) < key(b); });
    for (int root : plane.live()) {
        stack.push_back(root);
        while (!stack.empty()) {
            int id = stack.back();
            stack.pop_back();
            if (nodes[id].children.empty()) {
                order.push_back(nodes[id].box);
            } else {
                for (auto it = nodes[id].children.rbegin(); it != nodes[id].children.rend(); ++it)
                    stack.push_back(*it);
            }
        }
    }
    return order;
}

// Pages with more boxes than this are ordered top to bottom instead of by the pairwise
// hierarchy, whose queue grows with the square of the box count.
constexpr int kMaxHierarchyBoxes = 2000;

bool above_or_left(const TextBox& a, const TextBox& b) {
    if (a.y1 != b.y1) return a.y1 > b.y1;
    return a.x0 < b.x0;
}

/// Box indices ordered by top edge, then left edge, ties in the order `reading()` answers.
/// When no two boxes tie the order is fully decided by the edges, so the costly reading
/// order is skipped; it is also needed when an edge is NaN (no consistent order).
template <class Reading>
std::vector<int> top_down_order(const std::vector<TextBox>& boxes, Reading&& reading) {
    const int n = static_cast<int>(boxes.size());
    std::vector<int> order(boxes.size());
    for (int i = 0; i < n; ++i) order[i] = i;
    bool need_reading = false;
    for (const TextBox& b : boxes)
        if (std::isnan(b.y1) || std::isnan(b.x0)) need_reading = true;
    if (!need_reading) {
        std::sort(order.begin(), order.end(), [&](int a, int b) { return above_or_left(boxes[a], boxes[b]); });
        for (int i = 1; i < n && !need_reading; ++i)
            need_reading = !above_or_left(boxes[order[i - 1]], boxes[order[i]]);
        if (!need_reading) return order;
    }
    order = reading();
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return above_or_left(boxes[a], boxes[b]); });
    return order;
}

}  // namespace

std::vector<int> reading_order(const std::vector<TextBox>& boxes, const double page_bbox[4],
                               const LayoutParams& params) {
    return hierarchy_order(boxes, Box{page_bbox[0], page_bbox[1], page_bbox[2], page_bbox[3]}, params);
}

std::string line_text(const TextLine& line, const std::vector<LayoutGlyph>& glyphs) {
    std::string out;
    for (const LineItem& item : line.items) {
        if (item.is_glyph())
            out += glyphs[item.glyph].text;
        else
            out += item.separator;
    }
    return out;
}

std::string box_text(const TextBox& box, const std::vector<LayoutGlyph>& glyphs) {
    std::string out;
    for (const TextLine& line : box.lines) out += line_text(line, glyphs);
    return out;
}

PageLayout analyze_layout(const std::vector<LayoutGlyph>& glyphs, const double page_bbox[4],
                          const LayoutParams& params, BoxOrder box_order) {
    PageLayout result;
    if (glyphs.empty()) return result;
    Box page{page_bbox[0], page_bbox[1], page_bbox[2], page_bbox[3]};

    std::vector<TextLine> lines;
    for (TextLine& line : group_objects(glyphs, params)) {
        if (line.items.empty() || is_blank_line(line, glyphs)) {
            line.items.push_back(LineItem{-1, '\n'});
            result.blank_lines.push_back(std::move(line));
        } else {
            lines.push_back(std::move(line));
        }
    }

    std::vector<TextBox> boxes;
    const std::vector<std::vector<int>> groups = group_textlines(lines, page, params);
    // Lines listed in one box only are moved into it, any other is copied.
    std::vector<int> listed(lines.size(), 0);
    for (const std::vector<int>& members : groups)
        for (int m : members) ++listed[m];
    for (const std::vector<int>& members : groups) {
        TextBox box;
        box.x0 = box.y0 = kInf;
        box.x1 = box.y1 = -kInf;
        for (int m : members) {
            TextLine& l = lines[m];
            box.x0 = std::min(box.x0, l.x0);
            box.y0 = std::min(box.y0, l.y0);
            box.x1 = std::max(box.x1, l.x1);
            box.y1 = std::max(box.y1, l.y1);
            if (listed[m] == 1)
                box.lines.push_back(std::move(l));
            else
                box.lines.push_back(l);
        }
        std::stable_sort(box.lines.begin(), box.lines.end(),
                         [](const TextLine& a, const TextLine& b) { return -a.y1 < -b.y1; });
        for (TextLine& l : box.lines) l.items.push_back(LineItem{-1, '\n'});
        boxes.push_back(std::move(box));
    }

    auto reading = [&] {
        std::vector<int> order;
        if (static_cast<int>(boxes.size()) <= kMaxHierarchyBoxes) {
            order = hierarchy_order(boxes, page, params);
        } else {
            order.resize(boxes.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return std::make_pair(-boxes[a].y0, boxes[a].x0) < std::make_pair(-boxes[b].y0, boxes[b].x0);
            });
        }
        return order;
    };
    std::vector<int> order;
    if (box_order == BoxOrder::reading) {
        order = reading();
    } else {
        order = top_down_order(boxes, reading);
    }
    result.boxes.reserve(boxes.size());
    for (int i : order) result.boxes.push_back(std::move(boxes[i]));
    return result;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
