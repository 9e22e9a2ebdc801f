// CSS selectors as XPath 1.0 expressions.
#include "qavo_vodoziv/loader/html/selector/css_to_xpath.hpp"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::selector {

namespace {

/// One compound selector: an element name test and the conditions on it.
struct Compound {
    // "*" means no name test: compound_condition then adds no name() condition.
    std::string element = "*";
    std::vector<std::string> conditions;
    // Set by :scope. step_text then writes "*[1]" in place of the element name.
    bool scope = false;
};

/// A compound and the combinator that joins it to the one before (0 for the first).
struct Step {
    // One of ' ' (descendant), '>', '+' or '~'. The first step's combinator is replaced by the
    // starting axis in path_of.
    char combinator = 0;
    Compound compound;
};

/// A complex selector: its steps and the pseudo-element after the last one ("", "text" or "attr").
struct Complex {
    std::vector<Step> steps;
    std::string pseudo_element;
    // Read only when `pseudo_element` is "attr".
    std::string attribute;
};

// Byte-wise ASCII lowercasing: bytes of a UTF-8 name pass through unchanged.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The condition a compound puts on an element (its name test included); "true()" for none.
std::string compound_condition(const Compound& c) {
    // Each condition is wrapped in parentheses and joined with "and". Example: div#x gives
    // "(name() = 'div') and (@id = 'x')".
    std::string out;
    auto add = [&out](const std::string& condition) { out += (out.empty() ? "" : " and ") + ("(" + condition + ")"); };
    if (c.element != "*") add("name() = " + xpath_literal(c.element));
    for (const auto& condition : c.conditions) add(condition);
    return out.empty() ? "true()" : out;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // The whole input must be consumed: a trailing character that no rule took fails with its
    // position.
    std::vector<Complex> parse() {
        std::vector<Complex> group = complex_group(false);
        skip_space();
        if (i_ != s_.size()) fail("unexpected '" + std::string(1, s_[i_]) + "'");
        return group;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        throw qavo::support::ValueError("Invalid CSS selector " + std::string(1, '\'') + std::string(s_) + "': " + why +
                                        " at position " + std::to_string(i_));
    }
    bool at_end() const { return i_ >= s_.size(); }
    // Past the end it answers '\0', which the combinator and pseudo-class checks treat as the end
    // of the input.
    char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    bool skip_space() {
        const size_t start = i_;
        while (!at_end() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
        return i_ != start;
    }
    static bool ident_char(char c) {
        // Any byte of 0x80 or above is taken as a name character, so UTF-8 names pass byte by
        // byte.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    bool at_ident() const {
        const char c = peek();
        return ident_char(c) || c == '\\';
    }
    std::string ident() {
        std::string out;
        while (!at_end()) {
            const char c = s_[i_];
            // A backslash takes the next byte literally: "a\.b" reads as "a.b". A lone trailing
            // backslash ends the name.
            if (c == '\\' && i_ + 1 < s_.size()) {
                out += s_[i_ + 1];
                i_ += 2;
            } else if (ident_char(c)) {
                out += c;
                ++i_;
            } else {
                break;
            }
        }
        if (out.empty()) fail("a name is expected");
        return out;
    }
    std::string quoted() {
        // Called with `i_` on the opening quote. Inside, a backslash keeps the next byte, so an
        // escaped quote does not end the string.
        const char quote = s_[i_++];
        std::string out;
        while (!at_end() && s_[i_] != quote) {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
            out += s_[i_++];
        }
        if (at_end()) fail("an unclosed string");
        ++i_;
        return out;
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("'") + c + "' is expected");
        ++i_;
    }

    std::vector<Complex> complex_group(bool relative) {
        std::vector<Complex> out;
        while (true) {
            skip_space();
            out.push_back(complex(relative));
            skip_space();
            if (peek() != ',') break;
            ++i_;
        }
        return out;
    }

    Complex complex(bool relative) {
        Complex out;
        // Inside :has() a selector is relative. It starts with the descendant combinator, and a
        // leading ">", "+" or "~" replaces it.
        char combinator = relative ? ' ' : 0;
        if (relative && (peek() == '>' || peek() == '+' || peek() == '~')) {
            combinator = s_[i_++];
            skip_space();
        }
        while (true) {
            std::optional<Compound> c = compound(out);
            if (!c) fail("a selector is expected");
            out.steps.push_back(Step{combinator, std::move(*c)});
            // A pseudo-element ends the complex selector, so nothing may follow it but a comma or
            // the end.
            if (!out.pseudo_element.empty()) break;
            const bool spaced = skip_space();
            const char next = peek();
            if (next == '>' || next == '+' || next == '~') {
                combinator = next;
                ++i_;
                skip_space();
            } else if (spaced && next != ',' && next != ')' && next != '\0') {
                combinator = ' ';
            } else {
                break;
            }
        }
        return out;
    }

    std::optional<Compound> compound(Complex& owner) {
        Compound c;
        bool any = false;
        if (peek() == '*') {
            ++i_;
            any = true;
        } else if (at_ident()) {
            c.element = lower(ident());
            any = true;
        }
        while (!at_end()) {
            const char ch = peek();
            if (ch == '#') {
                ++i_;
                c.conditions.push_back("@id = " + xpath_literal(ident()));
            } else if (ch == '.') {
                ++i_;
                c.conditions.push_back("@class and contains(concat(' ', normalize-space(@class), ' '), " +
                                       xpath_literal(" " + ident() + " ") + ")");
            } else if (ch == '[') {
                ++i_;
                c.conditions.push_back(attribute_condition());
            } else if (ch == ':' && peek(1) == ':') {
                i_ += 2;
                pseudo_element(owner);
                any = true;
                break;
            } else if (ch == ':') {
                ++i_;
                pseudo_class(c);
            } else {
                break;
            }
            any = true;
        }
        // A compound that read nothing answers nullopt, which complex() reports as a missing
        // selector. A pseudo-element is stored on the owning complex selector, not on the
        // compound.
        if (!any) return std::nullopt;
        return c;
    }

    std::string attribute_condition() {
        skip_space();
        // Attribute names are lowercased; the value is compared exactly as written.
        const std::string name = "@" + lower(ident());
        skip_space();
        std::string op;
        if (peek() == '=') {
            op = "=";
            ++i_;
        } else if (std::string_view("~|^$*!").find(peek()) != std::string_view::npos && peek() != '\0' && peek(1) == '=') {
            op = std::string(1, peek()) + "=";
            i_ += 2;
        }
        if (op.empty()) {
            expect(']');
            return name;
        }
        skip_space();
        const std::string value = (peek() == '"' || peek() == '\'') ? quoted() : ident();
        skip_space();
        expect(']');
        const std::string v = xpath_literal(value);
        if (op == "=") return name + " = " + v;
        if (op == "!=") return "not(" + name + ") or " + name + " != " + v;
        if (op == "~=")
            return value.empty() || value.find_first_of(" \t\n\r\f") != std::string::npos
                       ? "0"
                       : name + " and contains(concat(' ', normalize-space(" + name + "), ' '), " +
                             xpath_literal(" " + value + " ") + ")";
        // "|=" matches the value itself or the value followed by "-": [lang|=en] matches "en" and
        // "en-GB".
        if (op == "|=") return name + " and (" + name + " = " + v + " or starts-with(" + name + ", " + xpath_literal(value + "-") + "))";
        // "^=", "$=" and "*=" with an empty value match nothing.
        if (value.empty()) return "0";
        if (op == "^=") return name + " and starts-with(" + name + ", " + v + ")";
        if (op == "$=")  // string-length() counts characters, not bytes
            return name + " and substring(" + name + ", string-length(" + name + ")-" +
                   std::to_string(qavo::support::text::length(value) - 1) + ") = " + v;
        return name + " and contains(" + name + ", " + v + ")";
    }

    void pseudo_element(Complex& owner) {
        // Only ::text and ::attr(name) are known; any other pseudo-element fails.
        const std::string name = lower(ident());
        if (name == "text") {
            owner.pseudo_element = "text";
        } else if (name == "attr") {
            expect('(');
            skip_space();
            owner.attribute = lower(ident());
            skip_space();
            expect(')');
            owner.pseudo_element = "attr";
        } else {
            fail("the pseudo-element ::" + name + " is not supported");
        }
    }

    /// The position of an element among its siblings, counted from 1: `axis` is
    /// "preceding-sibling" or "following-sibling", `name` the name test ("*" for any).
    static std::string nth_condition(const std::string& axis, const std::string& name, long long a, long long b) {
        // `x` is the element's 1-based position among the siblings that match `name`. Example:
        // 2n+1 gives x >= 1 and (x - 1) mod 2 = 0, that is 1, 3, 5…. A negative `a` counts down
        // from `b`: -n+3 gives positions 1 to 3.
        const std::string x = "(count(" + axis + "::" + name + ") + 1)";
        if (a == 0) return x + " = " + std::to_string(b);
        if (a > 0) return x + " >= " + std::to_string(b) + " and (" + x + " - " + std::to_string(b) + ") mod " + std::to_string(a) + " = 0";
        return x + " <= " + std::to_string(b) + " and (" + std::to_string(b) + " - " + x + ") mod " + std::to_string(-a) + " = 0";
    }

    /// Reads "an+b" (or "odd", "even") up to the closing parenthesis.
    std::pair<long long, long long> nth_arguments() {
        // The argument runs to the first ")", with white space dropped and letters lowercased.
        const size_t close = s_.find(')', i_);
        if (close == std::string_view::npos) fail("')' is expected");
        std::string text;
        for (char ch : s_.substr(i_, close - i_))
            if (!std::isspace(static_cast<unsigned char>(ch))) text += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        i_ = close + 1;
        if (text == "odd") return {2, 1};
        if (text == "even") return {2, 0};
        // A missing coefficient or "+" means the fallback, and "-" its negation. So "-n+3" reads
        // as a = -1 and b = 3, and "n" as a = 1 and b = 0.
        auto number = [&](const std::string& digits, long long fallback) -> long long {
            if (digits.empty() || digits == "+") return fallback;
            if (digits == "-") return -fallback;
            size_t used = 0;
            long long value = 0;
            try {
                value = std::stoll(digits, &used);
            } catch (const std::exception&) {
                fail("'" + text + "' is no an+b argument");
            }
            if (used != digits.size()) fail("'" + text + "' is no an+b argument");
            return value;
        };
        const size_t n = text.find('n');
        if (n == std::string::npos) return {0, number(text, 0)};
        const long long a = number(text.substr(0, n), 1);
        const long long b = number(text.substr(n + 1), 0);
        return {a, b};
    }

    void pseudo_class(Compound& c) {
        const std::string name = lower(ident());
        if (peek() == '(') {
            ++i_;
            skip_space();
            // These take only single compounds. The alternatives are joined with "or", and :not()
            // wraps the whole join in not().
            if (name == "not" || name == "is" || name == "matches" || name == "where" || name == "any") {
                std::vector<std::string> alternatives;
                for (const Complex& complex : complex_group(false)) {
                    if (complex.steps.size() != 1 || !complex.pseudo_element.empty())
                        fail(":" + name + "() takes compound selectors only");
                    alternatives.push_back("(" + compound_condition(complex.steps[0].compound) + ")");
                }
                skip_space();
                expect(')');
                std::string joined;
                for (const auto& alt : alternatives) joined += (joined.empty() ? "" : " or ") + alt;
                c.conditions.push_back(name == "not" ? "not(" + joined + ")" : joined);
                return;
            }
            if (name == "has") {
                std::vector<std::string> alternatives;
                // Each relative selector becomes a path from the current element, and any one of
                // them existing satisfies the condition.
                for (const Complex& complex : complex_group(true)) alternatives.push_back(relative_path(complex));
                skip_space();
                expect(')');
                std::string joined;
                for (const auto& alt : alternatives) joined += (joined.empty() ? "" : " or ") + alt;
                c.conditions.push_back(joined);
                return;
            }
            auto [a, b] = nth_arguments();
            // The type comes from the element name written before this pseudo-class in the same
            // compound, so "*" or no name is rejected.
            const std::string of_type = c.element;
            if (name == "nth-child") return c.conditions.push_back(nth_condition("preceding-sibling", "*", a, b));
            if (name == "nth-last-child") return c.conditions.push_back(nth_condition("following-sibling", "*", a, b));
            if (name == "nth-of-type" || name == "nth-last-of-type") {
                if (of_type == "*") fail(":" + name + "() needs an element name");
                return c.conditions.push_back(
                    nth_condition(name == "nth-of-type" ? "preceding-sibling" : "following-sibling", of_type, a, b));
            }
            fail("the pseudo-class :" + name + "() is not supported");
        }
        auto of_type = [&]() {
            if (c.element == "*") fail(":" + name + " needs an element name");
            return c.element;
        };
        // :scope adds no condition: it only changes the step to "*[1]".
        if (name == "scope") c.scope = true;
        else if (name == "first-child") c.conditions.push_back("count(preceding-sibling::*) = 0");
        else if (name == "last-child") c.conditions.push_back("count(following-sibling::*) = 0");
        else if (name == "only-child") c.conditions.push_back("count(parent::*/child::*) = 1");
        else if (name == "first-of-type") c.conditions.push_back("count(preceding-sibling::" + of_type() + ") = 0");
        else if (name == "last-of-type") c.conditions.push_back("count(following-sibling::" + of_type() + ") = 0");
        else if (name == "only-of-type") c.conditions.push_back("count(parent::*/child::" + of_type() + ") = 1");
        else if (name == "empty") c.conditions.push_back("not(*) and not(string-length())");
        else if (name == "root") c.conditions.push_back("not(parent::*)");
        else fail("the pseudo-class :" + name + " is not supported");
    }

    std::string relative_path(const Complex& complex);

    std::string_view s_;
    size_t i_ = 0;
};

/// The location step of a compound after an axis.
std::string step_text(const Compound& c, bool text_instead) {
    if (text_instead) return "";
    // A :scope compound steps to the first element on the axis instead of testing a name.
    std::string out = c.scope ? "*[1]" : c.element;
    for (const auto& condition : c.conditions) out += "[" + condition + "]";
    return out;
}

/// The path of a complex selector's steps from `first_axis` on.
std::string path_of(const Complex& complex, const std::string& first_axis) {
    std::string out;
    // Steps are never empty: complex() either pushes a step or fails.
    const size_t last = complex.steps.size() - 1;
    for (size_t k = 0; k < complex.steps.size(); ++k) {
        const Step& step = complex.steps[k];
        const Compound& c = step.compound;
        // A bare "*" carrying the pseudo-element selects text nodes or attributes directly.
        const bool bare = k == last && !complex.pseudo_element.empty() && c.element == "*" && c.conditions.empty() && !c.scope;
        std::string target = bare ? (complex.pseudo_element == "text" ? "text()" : "@" + complex.attribute) : step_text(c, false);
        // The first step always uses `first_axis`, whatever combinator it carries.
        switch (k == 0 ? 0 : step.combinator) {
            case 0: out += (bare && first_axis == "descendant-or-self::" && complex.pseudo_element == "attr" ? "descendant-or-self::*/" : first_axis) + target; break;
            case ' ': out += bare ? (complex.pseudo_element == "text" ? "/descendant-or-self::" : "/descendant-or-self::*/") + target
                                  : "/descendant-or-self::*/" + target; break;
            case '>': out += "/" + target; break;
            // Adjacent sibling: the step takes the very next element and then tests its name and
            // conditions as predicates. Putting the name in the step would pick the next sibling
            // of that name instead. Example: "h1 + p" gives ".../following-sibling::*[1][name() =
            // 'p']".
            case '+':
                out += "/following-sibling::*[1]";
                if (bare) out += "/" + target;
                else {
                    if (c.element != "*") out += "[name() = " + xpath_literal(c.element) + "]";
                    for (const auto& condition : c.conditions) out += "[" + condition + "]";
                }
                break;
            case '~': out += "/following-sibling::" + target; break;
            default: break;
        }
        // A pseudo-element after a named or conditioned last step selects that element's text
        // nodes or attribute.
        if (k == last && !bare) {
            if (complex.pseudo_element == "text") out += "/text()";
            else if (complex.pseudo_element == "attr") out += "/@" + complex.attribute;
        }
    }
    return out;
}

std::string Parser::relative_path(const Complex& complex) {
    if (!complex.pseudo_element.empty()) fail(":has() takes no pseudo-element");
    const Step& first = complex.steps.front();
    // The leading combinator picks the axis: none or a blank gives descendant, ">" gives child and
    // "~" gives following-sibling.
    std::string axis = "descendant::";
    if (first.combinator == '>') axis = "child::";
    if (first.combinator == '~') axis = "following-sibling::";
    // "+" is built by hand as the next sibling with predicates. The remaining steps are rendered
    // after a placeholder "*" step on the self axis. The leading "self::*" of that path is then
    // cut off, leaving only the later steps.
    if (first.combinator == '+') {
        Complex rest = complex;
        rest.steps.front().combinator = 0;
        Compound head = rest.steps.front().compound;
        std::string out = "following-sibling::*[1]";
        if (head.element != "*") out += "[name() = " + xpath_literal(head.element) + "]";
        for (const auto& condition : head.conditions) out += "[" + condition + "]";
        rest.steps.erase(rest.steps.begin());
        if (!rest.steps.empty()) {
            rest.steps.front().combinator = rest.steps.front().combinator ? rest.steps.front().combinator : ' ';
            Complex tail;
            tail.steps.push_back(Step{0, Compound{}});
            for (auto& s : rest.steps) tail.steps.push_back(s);
            std::string more = path_of(tail, "self::");
            out += more.substr(std::string("self::*").size());
        }
        return out;
    }
    Complex copy = complex;
    copy.steps.front().combinator = 0;
    return path_of(copy, axis);
}

}  // namespace

// The text is quoted with single quotes when it has none, with double quotes when it has no double
// quote. Otherwise concat() joins the pieces, with "'" for each apostrophe. Example: a'b"c gives
// concat('a', "'", 'b"c').
std::string xpath_literal(const std::string& text) {
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    std::string out = "concat(";
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t quote = text.find('\'', start);
        std::string part = text.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
        if (!part.empty()) {
            out += (first ? "" : ", ") + ("'" + part + "'");
            first = false;
        }
        if (quote == std::string::npos) break;
        out += (first ? "" : ", ") + std::string("\"'\"");
        first = false;
        start = quote + 1;
    }
    return out + ")";
}

std::string css_to_xpath(const std::string& css) {
    std::string out;
    // Each comma-separated selector becomes one path starting from descendant-or-self::, and the
    // paths are joined as an XPath union. Example: "div > p" gives "descendant-or-self::div/p".
    for (const Complex& complex : Parser(css).parse()) {
        if (!out.empty()) out += " | ";
        out += path_of(complex, "descendant-or-self::");
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::html::selector
