// Parameter lists that store classes and their set-up operations declare at run time, so
// that one configuration map can be checked against them and spread over them.
#pragma once

#include <string>
#include <vector>

namespace qavo::platform::qavo_datastore {

enum class ParamKind { PositionalOnly, PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

struct Param {
    std::string name;
    ParamKind kind = ParamKind::PositionalOrKeyword;
    bool has_default = false;
    /// The type as a Python caller writes it ("str", "float"), and the default as Python
    /// source ("'chunks'", "30.0"): what the class's signature, help and type stubs show.
    std::string type = "Any";
    std::string default_value;
};

/// The declared parameters of a constructor or an operation, in order. `bound` is true for
/// an operation bound to an object (its `self` is then not a settings key); a constructor's
/// list starts with `self` as declared on the class.
struct Signature {
    std::vector<Param> params;
    bool bound = false;
    bool is_constructor = false;

    bool accepts_var_keyword() const {
        for (const auto& p : params)
            if (p.kind == ParamKind::VarKeyword) return true;
        return false;
    }
};

/// Shorthands for declaring parameter lists.
inline Param required(std::string name, std::string type = "Any") {
    return {std::move(name), ParamKind::PositionalOrKeyword, false, std::move(type), {}};
}
inline Param optional(std::string name, std::string type = "Any", std::string default_value = "None") {
    return {std::move(name), ParamKind::PositionalOrKeyword, true, std::move(type), std::move(default_value)};
}
inline Param var_keyword(std::string name = "kwargs") { return {std::move(name), ParamKind::VarKeyword, false, "Any", {}}; }

}  // namespace qavo::platform::qavo_datastore
