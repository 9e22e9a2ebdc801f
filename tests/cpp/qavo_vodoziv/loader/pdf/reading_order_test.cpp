// Reading order of text boxes: the merge hierarchy against a plain rendering of the same
// rules, and the top-down order against a stable sort of the reading order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <random>
#include <tuple>

#include "qavo_vodoziv/loader/pdf/detail/layout.hpp"

namespace qavo_vodoziv::loader::pdf::detail {
namespace {

const double kPage[4] = {0, 0, 612, 792};

// The merge hierarchy written as directly as possible: one priority queue of
// (skip_isany, distance, id1, id2), a linear scan for boxes in between, no shortcuts.
std::vector<int> plain_reading_order(const std::vector<TextBox>& boxes) {
    struct Node {
        double x0, y0, x1, y1;
        std::vector<int> children;
        int box;
    };
    std::vector<Node> nodes;
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i)
        nodes.push_back(Node{boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1, {}, i});
    std::vector<char> live(nodes.size(), 1);
    auto dist = [&](int a, int b) {
        const Node& p = nodes[a];
        const Node& q = nodes[b];
        return (std::max(p.x1, q.x1) - std::min(p.x0, q.x0)) * (std::max(p.y1, q.y1) - std::min(p.y0, q.y0)) -
               (p.x1 - p.x0) * (p.y1 - p.y0) - (q.x1 - q.x0) * (q.y1 - q.y0);
    };
    using Entry = std::tuple<bool, double, int, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
        for (int j = i + 1; j < static_cast<int>(nodes.size()); ++j) queue.emplace(false, dist(i, j), i, j);
    auto count_live = [&] { return std::count(live.begin(), live.end(), 1); };
    while (!queue.empty() && count_live() > 1) {
        auto [skip, d, a, b] = queue.top();
        queue.pop();
        if (!live[a] || !live[b]) continue;
        if (!skip) {
            const double x0 = std::min(nodes[a].x0, nodes[b].x0), y0 = std::min(nodes[a].y0, nodes[b].y0);
            const double x1 = std::max(nodes[a].x1, nodes[b].x1), y1 = std::max(nodes[a].y1, nodes[b].y1);
            bool between = false;
            for (int o = 0; o < static_cast<int>(nodes.size()); ++o) {
                const Node& n = nodes[o];
                if (live[o] && o != a && o != b && !(n.x1 <= x0 || x1 <= n.x0 || n.y1 <= y0 || y1 <= n.y0))
                    between = true;
            }
            if (between) {
                queue.emplace(true, d, a, b);
                continue;
            }
        }
        Node g{std::min(nodes[a].x0, nodes[b].x0), std::min(nodes[a].y0, nodes[b].y0),
               std::max(nodes[a].x1, nodes[b].x1), std::max(nodes[a].y1, nodes[b].y1), {a, b}, -1};
        live[a] = live[b] = 0;
        const int gid = static_cast<int>(nodes.size());
        nodes.push_back(g);
        for (int o = 0; o < gid; ++o)
            if (live[o]) queue.emplace(false, dist(gid, o), gid, o);
        live.push_back(1);
    }
    auto key = [&](int id) { return 0.5 * nodes[id].x0 - 1.5 * (nodes[id].y0 + nodes[id].y1); };
    std::vector<int> order;
    std::function<void(int)> walk = [&](int id) {
        if (nodes[id].children.empty()) return order.push_back(nodes[id].box);
        std::vector<int> c = nodes[id].children;
        std::stable_sort(c.begin(), c.end(), [&](int x, int y) { return key(x) < key(y); });
        for (int k : c) walk(k);
    };
    for (int id = 0; id < static_cast<int>(nodes.size()); ++id)
        if (live[id]) walk(id);
    return order;
}

// Boxes on a coarse grid, so that many pairs are equally distant and the ids decide.
std::vector<TextBox> grid_boxes(unsigned seed, int n) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> col(0, 11), row(0, 15), span(1, 3);
    std::vector<TextBox> boxes;
    for (int i = 0; i < n; ++i) {
        TextBox b;
        b.x0 = 50.0 * col(rng);
        b.x1 = b.x0 + 10.0 * span(rng);
        b.y0 = 48.0 * row(rng);
        b.y1 = b.y0 + 12.0 * span(rng);
        boxes.push_back(b);
    }
    return boxes;
}

TEST(ReadingOrder, MatchesThePlainHierarchyIncludingDistanceTies) {
    // Sizes on both sides of the point where the merge queue is compacted.
    for (int n : {1, 2, 3, 7, 30, 60, 120})
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const std::vector<TextBox> boxes = grid_boxes(seed * 7919u + static_cast<unsigned>(n), n);
            EXPECT_EQ(reading_order(boxes, kPage), plain_reading_order(boxes)) << "n=" << n << " seed=" << seed;
        }
}

// Lines of 5-point-wide glyphs of height `h` starting at (x, y), one box each when far apart.
void put(std::vector<LayoutGlyph>& g, const std::string& text, double x, double y, double h) {
    for (char c : text) {
        g.push_back(LayoutGlyph{x, y, x + 5, y + h, h, std::string(1, c), "F"});
        x += 6;
    }
}

std::vector<std::string> texts(const PageLayout& layout, const std::vector<LayoutGlyph>& g) {
    std::vector<std::string> out;
    for (const TextBox& b : layout.boxes) out.push_back(box_text(b, g));
    return out;
}

std::vector<std::string> stable_top_down(PageLayout layout, const std::vector<LayoutGlyph>& g) {
    std::stable_sort(layout.boxes.begin(), layout.boxes.end(), [](const TextBox& a, const TextBox& b) {
        return a.y1 != b.y1 ? a.y1 > b.y1 : a.x0 < b.x0;
    });
    return texts(layout, g);
}

TEST(ReadingOrder, TopDownBreaksEqualEdgesByReadingOrder) {
    // Two boxes share their top-left corner (a tall narrow one and a short one), and a
    // third lies apart: the tie goes to the reading order.
    std::vector<LayoutGlyph> g;
    put(g, "tall", 72, 680, 30);
    put(g, "short", 72, 700, 10);
    put(g, "else", 400, 300, 10);
    const PageLayout reading = analyze_layout(g, kPage);
    const PageLayout top_down = analyze_layout(g, kPage, {}, BoxOrder::top_down);
    ASSERT_EQ(top_down.boxes.size(), 3u);
    EXPECT_EQ(top_down.boxes[0].y1, top_down.boxes[1].y1);
    EXPECT_EQ(top_down.boxes[0].x0, top_down.boxes[1].x0);
    EXPECT_EQ(texts(top_down, g), stable_top_down(reading, g));

    // Random pages with shared corners.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> cell(0, 9), height(1, 3);
    for (int page = 0; page < 20; ++page) {
        std::vector<LayoutGlyph> r;
        for (int i = 0; i < 25; ++i) {
            const double x = 60.0 * cell(rng), top = 700 - 70.0 * cell(rng), h = 10.0 * height(rng);
            put(r, "w" + std::to_string(i), x, top - h, h);
        }
        EXPECT_EQ(texts(analyze_layout(r, kPage, {}, BoxOrder::top_down), r),
                  stable_top_down(analyze_layout(r, kPage), r))
            << "page " << page;
    }
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf::detail
