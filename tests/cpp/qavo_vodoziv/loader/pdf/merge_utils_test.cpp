// Coordinate merge, inside test, area share and box conversion.

#include <gtest/gtest.h>

#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using model::ElementMetadata;

// Values passed as null are left out of the metadata altogether, so the tests build elements with
// no page number or no coordinates this way.
Element make(const std::string& text, const std::string& structure, Value page, Value coords, Value extra = Value::object()) {
    ElementMetadata m("a.pdf", "pdf", "2024-01-01 00:00:00");
    if (!page.is_null()) m.set("page_number", page);
    if (!coords.is_null()) m.set("coordinates", coords);
    for (auto& [k, v] : extra.items()) m.set(k, v);
    return Element(text, structure, std::move(m));
}
Element text(const std::string& t, int page, Value coords, Value extra = Value::object()) {
    return make(t, model::UNCATEGORIZED_TEXT, page, std::move(coords), std::move(extra));
}
Element table(const std::string& t, int page, Value coords) { return make(t, model::TABLE, page, std::move(coords)); }

std::vector<std::string> texts(const ElementList& list) {
    std::vector<std::string> out;
    for (const Element& e : list) out.push_back(e.text);
    return out;
}

// Coordinates read as x0, x1, y1, y0 (see the rounding test). The share is the part of the object
// inside the box over the object's own size. In the first case a 10 by 10 square meets the box in
// a 5 by 5 square: 25 over 100 gives 0.25.
TEST(AreaShare, MatchesTheDefinedCases) {
    struct Case {
        std::vector<double> object, box;
        double share;
    } cases[] = {
        {{0, 10, 10, 0}, {5, 20, 20, 5}, 0.25},
        {{3, 3, 4, 4}, {0, 10, 10, 0}, 1.0},   // a point inside
        {{3, 3, 20, 0}, {0, 10, 10, 0}, 0.5},  // a vertical segment half inside
        {{11, 11, 20, 0}, {0, 10, 10, 0}, 0.0},
        {{0, 10, 5, 5}, {0, 10, 10, 0}, 1.0},  // a horizontal segment on the box
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(c.object, c.box), c.share);
}

TEST(InsideTest, NeedsCompleteListsAndCountsEdges) {
    // A list of fewer than four numbers, on either side, is never inside.
    EXPECT_FALSE(is_object_inside_box(std::vector<double>{1, 2, 3}, std::vector<double>{0, 10, 10, 0}));
    EXPECT_FALSE(is_object_inside_box(std::vector<double>{1, 2, 3, 0}, std::vector<double>{0, 10, 10}));
    EXPECT_TRUE(is_object_inside_box(std::vector<double>{0, 10, 10, 0}, std::vector<double>{0, 10, 10, 0}));
    // The share here is exactly 0.25, so a threshold equal to the share still counts as inside. A
    // threshold of 1.5 can never be reached.
    EXPECT_TRUE(is_object_inside_box(std::vector<double>{0, 10, 10, 0}, std::vector<double>{5, 20, 20, 5}, 0.25));
    EXPECT_FALSE(is_object_inside_box(std::vector<double>{0, 10, 10, 0}, std::vector<double>{0, 10, 10, 0}, 1.5));
}

TEST(BboxToCoordinates, RoundsHalfToEven) {
    // A bbox of x0, y0, x1, y1 comes back as round(x0), round(x1), round(y1), round(y0), with
    // halves going to the even neighbour. So 1.5, 2.5, 3.5, 4.5 give 2, 4, 4, 2; in the second
    // case 30.5 gives 30 and 20.6 gives 21.
    EXPECT_EQ(bbox_to_coordinates({1.5, 2.5, 3.5, 4.5}), (std::vector<long long>{2, 4, 4, 2}));
    EXPECT_EQ(bbox_to_coordinates({10.4, 20.6, 30.5, 40.5}), (std::vector<long long>{10, 30, 40, 21}));
    EXPECT_THROW(bbox_to_coordinates({1, 2, 3}), qavo::support::IndexError);
}

TEST(Merge, TableTakesThePlaceOfTheTextsItCovers) {
    // The table spans x 0 to 200 and y 90 to 200. Total (y 100–110), 12 and 34 (y 120–130) lie
    // inside it; before (y 20–40) and after (y 280–300) lie outside.
    ElementList existing = {text("before", 2, {0, 100, 40, 20}), text("Total", 2, {10, 50, 110, 100}, {{"font_size", 10}}),
                            text("12", 2, {10, 30, 130, 120}, {{"font_size", 12}}),
                            text("34", 2, {40, 60, 130, 120}, {{"font_size", 12}}), text("after", 2, {0, 100, 300, 280})};
    ElementList tables = {table("T", 2, {0, 200, 200, 90})};
    ElementList merged = merge_loaded_elements_by_coordinates(tables, existing);
    // The three covered texts go, and the table takes their place between the two texts that
    // remain.
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"before", "T", "after"}));
    EXPECT_EQ(merged[1].metadata->get("font_size"), 10);  // weight 5 against 4
    EXPECT_EQ(tables[0].metadata->get("font_size"), 10);  // the caller's list holds the folded table
}

TEST(Merge, FoldWeighsByTextLengthAndJoinsLinks) {
    Element t = table("T", 1, {0, 100, 100, 0});
    t.metadata->set("links", Value::array({"own"}));
    // ab and cd weigh 2 each, so font_size is a tie between 12 and 10. Links are gathered in the
    // duplicates' order with repeats kept, and the table's own link is absent from the expected
    // result.
    ElementList dups = {text("ab", 1, {0, 1, 1, 0}, {{"font_size", 12}, {"links", {"a"}}}),
                        text("cd", 1, {0, 1, 1, 0}, {{"font_size", 10}, {"font_color", "#000000"}, {"links", {"b", "a"}}}),
                        text("", 1, {0, 1, 1, 0}, {{"font_family", "Arial"}})};
    Element out = _merge_element_with_duplicates(t, dups);
    EXPECT_EQ(out.metadata->get("font_size"), 12);  // tie: first entered wins
    EXPECT_EQ(out.metadata->get("font_family"), "Arial");  // weight 0 still counts as an entry
    EXPECT_EQ(out.metadata->get("font_color"), "#000000");
    EXPECT_EQ(out.metadata->get("links"), Value::array({"a", "b", "a"}));
    // With no duplicates the table's metadata gains no font keys.
    Element untouched = _merge_element_with_duplicates(table("U", 1, {0, 1, 1, 0}), {});
    EXPECT_FALSE(untouched.metadata->has("font_size"));
}

TEST(Merge, ThresholdDecidesHalfCoveredTexts) {
    // half spans x 50 to 150 and y 0 to 10, so exactly half of it lies in the table. The default
    // threshold keeps it as text; a threshold of 0.5 lets the table replace it.
    ElementList existing = {text("half", 1, {50, 150, 10, 0})};
    ElementList tables = {table("T", 1, {0, 100, 100, 0})};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables, existing)), (std::vector<std::string>{"half", "T"}));
    Kwargs kw;
    kw.set("is_object_inside_box_threshold", 0.5);
    // A fresh table list, because the first merge folds metadata into the tables it is given.
    ElementList tables2 = {table("T", 1, {0, 100, 100, 0})};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(tables2, existing, kw)), (std::vector<std::string>{"T"}));
}

TEST(Merge, TableCoveringNoTextIsPlacedByPositionNotDropped) {
    ElementList existing = {text("p1", 1, {0, 10, 10, 0}), text("top", 2, {0, 100, 20, 10}),
                            text("bottom", 2, {0, 100, 520, 500}), text("p3", 3, {0, 10, 10, 0})};
    // No page-2 text lies inside T2 (y 100–300) or Tfirst (y 5–8). Both are placed among the
    // page's texts by y, lower values first. T4, on a page with no texts, follows the last
    // element.
    ElementList tables = {table("T2", 2, {0, 300, 300, 100}), table("T4", 4, {0, 1, 1, 0}),
                          table("Tfirst", 2, {0, 300, 8, 5})};
    ElementList merged = merge_loaded_elements_by_coordinates(tables, existing);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"p1", "Tfirst", "top", "T2", "bottom", "p3", "T4"}));
    // An empty list of existing elements still yields the table.
    ElementList alone = {table("T", 5, {0, 1, 1, 0})};
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(alone, {})), std::vector<std::string>{"T"});
}

TEST(Merge, ElementsOtherThanTextStayInPlaceWhateverTheTableOrder) {
    // The image lies inside A just as cell does, but only the text is replaced. B covers nothing
    // and falls between the image and end (y 890–900).
    Element image = make("[img]", model::IMAGE, 1, {10, 20, 20, 10});
    ElementList existing = {text("cell", 1, {30, 40, 40, 30}), image, text("end", 1, {0, 10, 900, 890})};
    for (int order = 0; order < 2; ++order) {
        ElementList tables = {table("A", 1, {0, 100, 100, 0}), table("B", 1, {500, 600, 600, 500})};
        if (order == 1) std::swap(tables[0], tables[1]);
        ElementList merged = merge_loaded_elements_by_coordinates(tables, existing);
        EXPECT_EQ(texts(merged), (std::vector<std::string>{"A", "[img]", "B", "end"})) << order;
    }
}

TEST(Merge, TextInTwoTablesIsReplacedByTheFirstOnly) {
    // x spans 10 to 20 on both axes, so it lies inside both A and B.
    ElementList existing = {text("x", 1, {10, 20, 20, 10}, {{"font_size", 9}})};
    ElementList tables = {table("A", 1, {0, 100, 100, 0}), table("B", 1, {5, 50, 50, 5})};
    ElementList merged = merge_loaded_elements_by_coordinates(tables, existing);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"A", "B"}));  // B placed by position after A
    // B still folds in x's metadata, even though x is replaced only once.
    EXPECT_EQ(tables[1].metadata->get("font_size"), 9);
}

TEST(Merge, PagesAndMissingCoordinates) {
    // "no page" has coordinates but no page number, and so does the table, so the table replaces
    // it. "no coords" has no coordinates and is never covered.
    ElementList existing = {text("no coords", 1, nullptr), make("no page", model::UNCATEGORIZED_TEXT, nullptr, {1, 2, 2, 1}),
                            text("other page", 2, {1, 2, 2, 1})};
    ElementList tables = {make("T", model::TABLE, nullptr, {0, 10, 10, 0})};
    ElementList merged = merge_loaded_elements_by_coordinates(tables, existing);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"no coords", "T", "other page"}));
    // A table without a position still reaches the answer: at the end of its page's run.
    ElementList unplaced = {make("U", model::TABLE, 1, nullptr)};
    // U follows "no coords", the last element with page 1; "no page" has no page number, so it is
    // outside that run.
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(unplaced, existing)),
              (std::vector<std::string>{"no coords", "U", "no page", "other page"}));
    ElementList none;
    EXPECT_EQ(texts(merge_loaded_elements_by_coordinates(none, existing)),
              (std::vector<std::string>{"no coords", "no page", "other page"}));
}

TEST(Merge, CustomFoldIsCalledForEveryTableAndItsAnswerPlaced) {
    int calls = 0;
    // The custom fold goes through Kwargs as a shared handle. It counts its calls and names its
    // result by how many duplicates it received.
    auto fold = std::make_shared<MergeElementFunction>([&](Element e, const ElementList& dups) {
        ++calls;
        return Element("folded " + std::to_string(dups.size()), e.structure, e.metadata);
    });
    Kwargs kw;
    kw.set_handle("merge_element_with_duplicates", fold);
    ElementList existing = {text("x", 1, {1, 2, 2, 1})};
    ElementList tables = {table("A", 1, {0, 10, 10, 0}), table("B", 1, {50, 60, 60, 50})};
    ElementList merged = merge_loaded_elements_by_coordinates(tables, existing, kw);
    EXPECT_EQ(calls, 2);
    // A covered x (one duplicate) and B covered none; each fold's answer is placed where its table
    // goes.
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"folded 1", "folded 0"}));
}

TEST(Merge, CoordinatesThatAreNotAListFail) {
    ElementList existing = {make("x", model::UNCATEGORIZED_TEXT, 1, Value::object())};
    // Unlike an absent key, a coordinates key that is present but null raises a type error.
    existing[0].metadata->set("coordinates", nullptr);
    ElementList tables = {table("A", 1, {0, 10, 10, 0})};
    EXPECT_THROW(merge_loaded_elements_by_coordinates(tables, existing), qavo::support::TypeError);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
