// Format-style template filling for prompts.
#include "platform/qavo_inference/prompt_builder.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_inference {

// Works in a single left-to-right pass, so "{{" and "}}" are resolved before any field is parsed.
std::string format_template(std::string_view t, const Value& variables) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        // A "}}" pair writes one "}", so "a}}b" becomes "a}b". A lone "}" outside a field is an
        // error.
        if (c == '}') {
            if (i + 1 < t.size() && t[i + 1] == '}') {
                out.push_back('}');
                ++i;
                continue;
            }
            throw support::ValueError("Single '}' encountered in format string");
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        // A field runs to the next "}"; a "{" inside it, as in "{a{b}", is rejected.
        size_t close = t.find('}', i + 1);
        if (close == std::string_view::npos) throw support::ValueError("Single '{' encountered in format string");
        std::string name(t.substr(i + 1, close - i - 1));
        if (name.find('{') != std::string::npos) throw support::ValueError("unexpected '{' in field name");
        // An empty field "{}" raises IndexError, the same error Python raises for its first
        // positional argument.
        if (name.empty()) throw support::IndexError("Replacement index 0 out of range for positional args tuple");
        // Conversions, format specs, attribute access and index access are all refused.
        if (name.find_first_of("!:.[") != std::string::npos)
            throw support::ValueError("Unsupported format field '{" + name + "}' in prompt template");
        auto it = variables.is_object() ? variables.find(name) : variables.end();
        if (!variables.is_object() || it == variables.end()) throw support::KeyError(name);
        if (it->is_string())
            out += it->get_ref<const std::string&>();
        else
            out += support::pyfmt::str(*it);
        // Jumps to the closing brace; the loop's `++i` then moves past it.
        i = close;
    }
    return out;
}

std::vector<Message> PromptBuilder::format(const Value& variables) const {
    std::vector<Message> messages;
    // The system message is sent only for a non-empty template. The user message is always sent,
    // even when its template is empty.
    if (!system_template_.empty()) messages.push_back({"system", format_template(system_template_, variables)});
    messages.push_back({"user", format_template(user_template_, variables)});
    return messages;
}

}  // namespace qavo::platform::qavo_inference
