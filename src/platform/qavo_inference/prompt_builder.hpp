// Prompt templates filled with named variables, format-style.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qavo_inference/lm_invoker.hpp"

namespace qavo::platform::qavo_inference {

/// Fills `{name}` fields of `template_text` from the `variables` map, with Python's
/// `str.format` rules: values go in verbatim (a text as is, anything else as Python's str),
/// "{{" and "}}" become single braces. KeyError for a missing variable, ValueError for a
/// single brace, IndexError for a positional field.
std::string format_template(std::string_view template_text, const Value& variables);

/// A system and a user template. `format` answers the system message (when its template is not
/// empty) and the user message.
class PromptBuilder {
public:
    PromptBuilder(std::string system_template, std::string user_template)
        : system_template_(std::move(system_template)), user_template_(std::move(user_template)) {}

    std::vector<Message> format(const Value& variables) const;
    const std::string& system_template() const { return system_template_; }
    const std::string& user_template() const { return user_template_; }

private:
    std::string system_template_;
    std::string user_template_;
};

using PromptBuilderPtr = std::shared_ptr<PromptBuilder>;

}  // namespace qavo::platform::qavo_inference
