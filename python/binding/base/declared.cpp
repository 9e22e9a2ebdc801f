// The docstrings, signatures and help paragraphs of the module's classes and functions, composed
// where each is defined (see declared.hpp).
#include "declared.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "from_value.hpp"
#include "module_setup.hpp"
#include "qavo_vodoziv/keywords/stage_keywords.hpp"

namespace qavo::binding {

const std::string* Typed::find(std::string_view name) const {
    for (const auto& [key, type] : types)
        if (key == name) return &type;
    return nullptr;
}

std::vector<py::object> all_classes(py::module_& core);

namespace {

// ---------------------------------------------------------------------------------------------
// What a signature shows

/// One parameter as a signature shows it.
struct ShownParam {
    enum Kind { Plain, VarArgs, VarKwargs };
    Kind kind = Plain;
    std::string name;
    std::string type;     ///< as a caller writes it; empty for `self`
    std::string shown;    ///< the default as the typed line writes it; empty for none
    std::string literal;  ///< the default as `inspect` reads it ("..." when no literal writes it); empty for none
    bool keyword_only = false;
    bool ends_positional_only = false;  ///< the last of the positional-only parameters
};

/// A function's signature as Python is shown it.
struct Shown {
    std::string name;
    std::vector<ShownParam> params;
    std::string returns;
};

/// The parameter list of a signature: as `inspect` reads it (no types; a default no literal
/// writes is `...`; a parameter without a default after one with a default makes itself and the
/// rest keyword-only, as Python requires), or as the typed line shows it (`typed`).
std::string parameter_list(const Shown& s, bool typed) {
    std::string out;
    bool star = false, seen_default = false;
    auto put = [&](const std::string& text) { out += (out.empty() ? "" : ", ") + text; };
    for (const auto& p : s.params) {
        if (p.kind != ShownParam::Plain) {
            put((p.kind == ShownParam::VarArgs ? "*" : "**") + p.name);
            star = star || p.kind == ShownParam::VarArgs;
            continue;
        }
        const bool forced = !typed && p.literal.empty() && seen_default;
        if ((p.keyword_only || forced) && !star) {
            put("*");
            star = true;
        }
        seen_default = seen_default || !p.literal.empty();
        std::string text = p.name;
        if (typed && !p.type.empty()) text += ": " + p.type;
        if (typed && !p.shown.empty()) text += " = " + p.shown;
        if (!typed && !p.literal.empty()) text += "=" + p.literal;
        put(text);
        if (p.ends_positional_only) put("/");
    }
    return out;
}

/// The signature `inspect` reads: "name(self, a, b=1, *, c=None, **kwargs)".
std::string text_signature(const Shown& s) { return s.name + "(" + parameter_list(s, false) + ")"; }

/// The line `help()` and the type stubs read: "name(self, a: int, b: str = 'x') -> R".
std::string typed_line(const Shown& s) {
    return s.name + "(" + parameter_list(s, true) + ") -> " + (s.returns.empty() ? "None" : s.returns);
}

bool is_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

/// True for Python source that `inspect` takes as a default: None, True, False, a number, a
/// quoted text, an empty map or tuple, and a list of these.
bool is_literal_source(std::string_view t) {
    if (t == "None" || t == "True" || t == "False" || t == "[]" || t == "{}" || t == "()") return true;
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2).find(t.front()) == std::string_view::npos;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        std::string_view items = t.substr(1, t.size() - 2);
        while (!items.empty()) {
            size_t end = 0;
            const char quote = items.front();
            if (quote == '\'' || quote == '"') end = items.find(quote, 1) + 1;
            else end = items.find(',');
            if (end == 0 || end > items.size()) end = items.size();
            if (!is_literal_source(items.substr(0, end))) return false;
            items.remove_prefix(end);
            while (!items.empty() && (items.front() == ',' || items.front() == ' ')) items.remove_prefix(1);
        }
        return true;
    }
    std::string_view n = t;
    if (!n.empty() && n.front() == '-') n.remove_prefix(1);
    const size_t dot = n.find('.');
    if (dot == std::string_view::npos) return is_digits(n);
    return is_digits(n.substr(0, dot)) && (dot + 1 == n.size() || is_digits(n.substr(dot + 1)));
}

/// True for a value whose repr `inspect` reads back: None, a bool, an int, a finite float, a
/// text, bytes, and lists, tuples and maps of these.
bool is_literal_value(py::handle v, int depth = 0) {
    if (depth > 4) return false;
    PyObject* o = v.ptr();
    if (o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyUnicode_CheckExact(o) || PyBytes_CheckExact(o))
        return true;
    if (PyFloat_CheckExact(o)) return std::isfinite(PyFloat_AS_DOUBLE(o));
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        for (py::handle item : v)
            if (!is_literal_value(item, depth + 1)) return false;
        return true;
    }
    if (PyDict_CheckExact(o)) {
        for (auto kv : py::reinterpret_borrow<py::dict>(v))
            if (!is_literal_value(kv.first, depth + 1) || !is_literal_value(kv.second, depth + 1)) return false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Registries: what the module's definitions leave for the ones that follow

/// The help texts an operation family shares, and whether a class took each.
struct SharedHelp {
    std::string text;
    bool placed = false;
};
std::map<std::string, SharedHelp>& shared_help() {
    static auto* texts = new std::map<std::string, SharedHelp>();  // lives as long as the interpreter
    return *texts;
}

/// The types a contract declares for one of its operations, which the same operation of each
/// stage class of that contract shows unless it declares its own.
struct ContractTypes {
    py::handle contract;
    std::string operation;
    Typed typed;
};
std::vector<ContractTypes>& contract_types() {
    static auto* list = new std::vector<ContractTypes>();
    return *list;
}

/// What each function made here shows, by its record (for the functions made after it that
/// show the same, such as a stage's own copy of an operation it inherits).
struct Defined {
    Shown shown;  ///< before the keywords of a stage's table are added
    std::string help;
};
std::unordered_map<const py::detail::function_record*, Defined>& defined_functions() {
    static auto* map = new std::unordered_map<const py::detail::function_record*, Defined>();
    return *map;
}

/// The help of each class in parts: its own text, its settings, the keywords its operations read.
struct ClassDoc {
    std::string help;
    std::string settings;
    std::string keywords;
};
std::unordered_map<PyObject*, ClassDoc>& class_docs() {
    static auto* map = new std::unordered_map<PyObject*, ClassDoc>();
    return *map;
}

/// Every class's declared settings, for `_declared_settings()`.
struct DeclaredSettings {
    py::handle cls;
    const support::Settings* settings;
};
std::vector<DeclaredSettings>& declared_settings() {
    static auto* list = new std::vector<DeclaredSettings>();
    return *list;
}

void write_class_doc(py::handle cls) {
    const ClassDoc& doc = class_docs()[cls.ptr()];
    std::string text;
    for (const std::string* part : {&doc.help, &doc.settings, &doc.keywords})
        if (!part->empty()) text += (text.empty() ? "" : "\n\n") + *part;
    if (text.empty()) return;
    cls.attr("__doc__") = py::str(text);
}

std::string class_name_of(py::handle cls) { return py::str(cls.attr("__name__")).cast<std::string>(); }

/// What a class itself defines (its own dict, not its bases').
py::dict own_dict(py::handle cls) {
    return py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
}

// ---------------------------------------------------------------------------------------------
// The keywords a stage's operations read, for its signatures and its help

/// One keyword as the help lists it: "max_pages (pages read from one document; default 100000)".
std::string keyword_text(const support::KeywordParam& p, bool read) {
    std::vector<std::string> parts;
    if (p.default_value.empty()) parts.push_back("required");
    if (!p.doc.empty()) parts.push_back(p.doc);
    if (read && !p.default_value.empty() && p.default_value != "None") parts.push_back("default " + p.default_value);
    std::string out = p.name;
    if (!parts.empty()) {
        out += " (";
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
        out += ")";
    }
    return out;
}

const char* kOwnKeywords =
    "Any other keyword is accepted and handed on (to the steps of a subclass, or the other stages of a "
    "pipeline); one that no stage of the call reads warns, once per calling line, with "
    "qavo_vodoziv.UnusedKeywordWarning.";

bool same_keywords(const support::KeywordSpec& a, const support::KeywordSpec& b) {
    if (a.open() != b.open() || a.refuses_others() != b.refuses_others() || a.params().size() != b.params().size())
        return false;
    for (size_t i = 0; i < a.params().size(); ++i) {
        const auto &x = a.params()[i], &y = b.params()[i];
        if (x.name != y.name || x.type != y.type || x.default_value != y.default_value || x.doc != y.doc || x.read != y.read)
            return false;
    }
    return true;
}

/// The paragraph of a stage class's help that says what its operations read, what they accept
/// without effect, and what becomes of any other keyword (empty for a class the table does not
/// name). Operations that read the same keywords share a sentence.
std::string keyword_paragraph(const std::string& class_name) {
    std::vector<std::pair<const support::KeywordSpec*, std::vector<std::string>>> groups;
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table()) {
        if (entry.class_name != class_name) continue;
        auto it = groups.begin();
        while (it != groups.end() && !same_keywords(*it->first, entry.keywords)) ++it;
        if (it == groups.end()) groups.push_back({&entry.keywords, {entry.operation}});
        else it->second.push_back(entry.operation);
    }
    if (groups.empty()) return {};
    std::string out;
    bool refusing = false, all_open = true;
    auto sentence = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    for (const auto& [spec, ops] : groups) {
        refusing = refusing || spec->refuses_others();
        all_open = all_open && spec->open();
        std::string named;
        if (ops.size() < 3)
            for (size_t i = 0; i < ops.size(); ++i) named += (i ? ", " : "") + ("`" + ops[i] + "`");
        else
            named = "every operation";
        std::string read, unused;
        for (const auto& p : spec->params()) {
            std::string& list = p.read ? read : unused;
            list += (list.empty() ? "" : ", ") + keyword_text(p, p.read);
        }
        std::string capital = named;
        if (!capital.empty() && capital[0] >= 'a' && capital[0] <= 'z') capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        if (!read.empty()) sentence("Keywords " + named + " reads: " + read + ".");
        else if (spec->refuses_others()) sentence(capital + " takes no keyword: any is a TypeError.");
        else if (!spec->open()) sentence(capital + " reads no keyword.");
        if (!unused.empty()) sentence("Accepted without effect: " + unused + ".");
    }
    if (all_open) sentence("Every other keyword is handed on as it is.");
    else if (!refusing) sentence(kOwnKeywords);
    return out;
}

/// `params` with the keywords of `spec` in place of what follows a bare `*` or `*args`
/// (keyword-only parameters and a free `**kwargs`): the keywords keyword-only, typed, with
/// their defaults, then `**kwargs` for the other names the operation accepts and hands on
/// (every operation but one that refuses them).
void with_keywords(std::vector<ShownParam>& params, const support::KeywordSpec& spec) {
    std::vector<ShownParam> out;
    for (const auto& p : params) {
        if (p.keyword_only || p.kind == ShownParam::VarKwargs) break;
        out.push_back(p);
        if (p.kind == ShownParam::VarArgs) break;  // what follows is keyword-only
    }
    for (const auto& k : spec.params()) {
        ShownParam p;
        p.name = k.name;
        p.type = k.type;
        p.keyword_only = true;
        if (!k.default_value.empty()) {
            p.shown = k.default_value;
            p.literal = is_literal_source(k.default_value) ? k.default_value : "...";
        }
        out.push_back(std::move(p));
    }
    if (!spec.refuses_others()) {
        ShownParam p;
        p.kind = ShownParam::VarKwargs;
        p.name = "kwargs";
        out.push_back(std::move(p));
    }
    params = std::move(out);
}

const support::KeywordSpec* table_keywords(const std::string& class_name, const std::string& operation) {
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table())
        if (entry.class_name == class_name && entry.operation == operation) return &entry.keywords;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Composing a function's docstring

/// The name of the bound class behind `t`, as pybind11 writes it, or the C++ name of a type not bound.
std::string type_name_of(const std::type_info* t) {
    if (auto* info = py::detail::get_type_info(*t)) {
        py::handle th(reinterpret_cast<PyObject*>(info->type));
        return th.attr("__module__").cast<std::string>() + "." + th.attr("__qualname__").cast<std::string>();
    }
    std::string name(t->name());
    py::detail::clean_type_id(name);
    return name;
}

/// The C++ parameters' types as Python names them ("int", "List[str]", a bound class's path),
/// each marked when it stands for `*args` or `**kwargs`, and the answer's type.
struct CppTypes {
    std::vector<std::pair<std::string, bool>> params;
    std::string returns;
};

CppTypes read_types(const char* text, const std::type_info* const* types) {
    CppTypes out;
    std::string current, outside;
    bool in_param = false, starred = false;
    size_t next_type = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '{') {
            in_param = true;
            starred = c[1] == '*';
            current.clear();
        } else if (*c == '}') {
            in_param = false;
            out.params.emplace_back(current, starred);
        } else if (*c == '%') {
            const std::type_info* t = types[next_type++];
            (in_param ? current : outside) += t ? type_name_of(t) : std::string("object");
        } else {
            (in_param ? current : outside) += *c;
        }
    }
    const size_t arrow = outside.find(") -> ");
    out.returns = arrow == std::string::npos ? "None" : outside.substr(arrow + 5);
    return out;
}

std::string where_of(const py::detail::function_record* rec) {
    std::string where;
    if (rec->scope) {
        if (PyType_Check(rec->scope.ptr()))
            where = py::str(rec->scope.attr("__module__")).cast<std::string>() + "." + class_name_of(rec->scope) + ".";
        else if (py::hasattr(rec->scope, "__name__"))
            where = py::str(rec->scope.attr("__name__")).cast<std::string>() + ".";
    }
    return where + (rec->name ? rec->name : "");
}

/// The contract operation types `scope`'s operation `name` shows, when a contract it derives from declares them.
const Typed* contract_typed(py::handle scope, const std::string& name) {
    if (!PyType_Check(scope.ptr())) return nullptr;
    for (const auto& c : contract_types())
        if (c.operation == name && PyObject_IsSubclass(scope.ptr(), c.contract.ptr()) == 1) return &c.typed;
    return nullptr;
}

/// The record of a compiled function (nullptr for anything else, and for no object).
const py::detail::function_record* record_of(py::handle function) {
    PyObject* f = function.ptr();
    if (f == nullptr) return nullptr;
    if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
    if (!PyCFunction_Check(f)) return nullptr;
    py::handle self = PyCFunction_GET_SELF(f);
    if (!self || !PyCapsule_CheckExact(self.ptr())) return nullptr;
    py::capsule cap = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(cap)) return nullptr;
    return cap.get_pointer<py::detail::function_record>();
}

/// True when `rec` adds an overload to a function its own scope already has.
bool is_added_overload(const py::detail::function_record* rec) {
    const auto* chain = record_of(rec->sibling);
    return chain != nullptr && chain->scope.is(rec->scope);
}

/// A setting's default as `inspect` reads it: the literal it is declared to show (the None a
/// caller gives for a map that is kept empty), else the value itself where a literal writes it
/// (a long prompt too, which the typed line names by its constant), else `shown` where that is
/// a literal, else "...".
std::string literal_of(const support::Setting& s, const std::string& shown) {
    if (!s.shown.empty() && is_literal_source(s.shown)) return s.shown;
    if (s.default_value) {
        py::object value = from_value(*s.default_value);
        if (is_literal_value(value)) return py::repr(value).cast<std::string>();
    }
    return is_literal_source(shown) ? shown : "...";
}

/// The settings each function made here was declared with (for the messages of its argument errors).
std::unordered_map<const py::detail::function_record*, const support::Settings*>& function_settings() {
    static auto* map = new std::unordered_map<const py::detail::function_record*, const support::Settings*>();
    return *map;
}

/// The full docstring: the text signature (before "--"), the typed line and the help.
std::string docstring(const Shown& shown, const std::string& help) {
    return text_signature(shown) + "\n--\n\n" + typed_line(shown) + (help.empty() ? "\n" : "\n\n" + help + "\n");
}

/// The "Settings" paragraph of a class's help from its constructor: each setting with its
/// default (and its help where declared), or "(required)".
std::string settings_paragraph(const Shown& init, const support::Settings* settings) {
    std::string list;
    for (const auto& p : init.params) {
        if (p.kind != ShownParam::Plain || p.type.empty()) continue;  // self, *args, **kwargs
        std::string item = p.name + (p.shown.empty() ? " (required)" : "=" + p.shown);
        if (settings != nullptr)
            if (const support::Setting* s = settings->find(p.name); s != nullptr && !s->help.empty())
                item += p.shown.empty() ? "" : " (" + s->help + ")";
        list += (list.empty() ? "" : ", ") + item;
    }
    if (list.empty()) return {};
    return "Settings (constructor keywords, with their defaults): " + list + ".";
}

}  // namespace

namespace detail {

void record_settings(const support::Settings& settings, py::detail::function_record* r) {
    if (r->is_method && r->args.empty()) r->args.emplace_back("self", nullptr, py::handle(), true, false);
    const size_t first = r->args.size();
    const size_t expected = r->nargs_pos;
    if (expected == first && r->has_kwargs) return;  // the function reads its keywords itself: shown only
    for (const auto& s : settings.items()) {
        py::handle value;
        if (s.default_value) value = from_value(*s.default_value).release();
        else if (!s.shown.empty())
            throw std::logic_error("the setting " + s.name + " of " + std::string(r->name ? r->name : "") +
                                   " shows a default that no value stands for");
        r->args.emplace_back(s.name.c_str(), s.shown.empty() ? nullptr : s.shown.c_str(), value, true, true);
    }
    if (r->args.size() != expected)
        throw std::logic_error(std::string(r->name ? r->name : "a function") + " declares " +
                               std::to_string(settings.size()) + " settings for " +
                               std::to_string(expected - first) + " parameters");
    if (settings.keyword_only_from() < settings.size())
        r->nargs_pos = static_cast<std::uint16_t>(first + settings.keyword_only_from());
}

void compose_doc(py::detail::function_record* rec, const char* type_text, const std::type_info* const* types,
                 const Typed* typed, const support::Settings* settings, std::string& storage) {
    const std::string name = rec->name ? rec->name : "";
    const bool in_class = rec->scope && PyType_Check(rec->scope.ptr());
    const bool constructor = name == "__init__";
    const bool overload = is_added_overload(rec);
    const CppTypes cpp = read_types(type_text, types);

    Shown shown;
    shown.name = name;
    shown.returns = constructor ? "None" : cpp.returns;
    size_t index = 0;  // among the parameters that are not *args or **kwargs
    for (const auto& [type, starred] : cpp.params) {
        ShownParam p;
        if (starred) {
            p.kind = type.rfind("**", 0) == 0 ? ShownParam::VarKwargs : ShownParam::VarArgs;
            p.name = p.kind == ShownParam::VarKwargs ? "kwargs" : "args";
            shown.params.push_back(std::move(p));
            continue;
        }
        const bool self = index == 0 && rec->is_method;
        if (index < rec->args.size() && rec->args[index].name) p.name = rec->args[index].name;
        else p.name = self ? "self" : "arg" + std::to_string(index - (rec->is_method ? 1 : 0));
        if (!self) p.type = type;
        if (index < rec->args.size()) {
            const auto& a = rec->args[index];
            if (a.value) {
                p.shown = a.descr ? a.descr : py::repr(a.value).cast<std::string>();
                if (a.descr && is_literal_source(a.descr)) p.literal = a.descr;
                else p.literal = is_literal_value(a.value) ? py::repr(a.value).cast<std::string>() : "...";
            } else if (a.descr) {
                p.shown = a.descr;
                p.literal = is_literal_source(a.descr) ? a.descr : "...";
            }
        }
        p.keyword_only = !rec->has_args && index >= rec->nargs_pos;
        p.ends_positional_only = rec->nargs_pos_only > 0 && index + 1 == rec->nargs_pos_only;
        shown.params.push_back(std::move(p));
        ++index;
    }

    // A function that reads its settings from its keywords (and positional arguments) itself
    // shows them as declared.
    const size_t own = rec->is_method ? 1 : 0;
    if (settings != nullptr && rec->has_kwargs && index == own) {
        std::vector<ShownParam> params;
        if (own == 1) params.push_back(shown.params[0]);
        for (size_t i = 0; i < settings->size(); ++i) {
            const support::Setting& s = settings->items()[i];
            ShownParam p;
            p.name = s.name;
            p.keyword_only = settings->is_keyword_only(i);
            if (!s.required()) {
                p.shown = s.default_text();
                p.literal = literal_of(s, p.shown);
            }
            params.push_back(std::move(p));
        }
        if (settings->takes_others()) {
            ShownParam p;
            p.kind = ShownParam::VarKwargs;
            p.name = "kwargs";
            params.push_back(std::move(p));
        }
        shown.params = std::move(params);
    }

    // Types: the settings', the function's own declared ones, else its contract's.
    if (settings != nullptr)
        for (auto& p : shown.params)
            if (const support::Setting* s = settings->find(p.name); s != nullptr && p.kind == ShownParam::Plain)
                p.type = s->type;
    auto apply = [&](const Typed& t, bool own) {
        std::vector<std::string> unknown;
        for (const auto& [param, type] : t.types) {
            if (param == "return") {
                shown.returns = type;
                continue;
            }
            bool found = false;
            for (auto& p : shown.params)
                if (p.kind == ShownParam::Plain && p.name == param) {
                    p.type = type;
                    found = true;
                }
            if (!found) unknown.push_back(param);
        }
        if (own && !unknown.empty()) {
            std::string taken, listed;
            for (const auto& p : shown.params) taken += (taken.empty() ? "" : ", ") + p.name;
            for (const auto& u : unknown) listed += (listed.empty() ? "'" : ", '") + u + "'";
            throw py::import_error(where_of(rec) + ": the declared types name " + listed + "], which it does not take (" +
                                   taken + ")");
        }
    };
    if (typed != nullptr) apply(*typed, true);
    else if (in_class)
        if (const Typed* c = contract_typed(rec->scope, name)) apply(*c, false);
    if (typed != nullptr && in_class && own_dict(rec->scope).contains("_qavo_contract"))
        contract_types().push_back({rec->scope, name, *typed});

    const Shown declared = shown;

    // A stage operation shows the keywords the table says it reads.
    if (in_class)
        if (const auto* spec = table_keywords(class_name_of(rec->scope), name)) with_keywords(shown.params, *spec);

    std::string help = rec->doc ? rec->doc : "";
    if (help.empty() && in_class && !overload) {
        auto it = shared_help().find(name);
        if (it != shared_help().end()) {
            help = it->second.text;
            it->second.placed = true;
        }
    }
    defined_functions()[rec] = {declared, help};
    if (settings != nullptr) function_settings()[rec] = settings;

    if (in_class && constructor) {
        ClassDoc& doc = class_docs()[rec->scope.ptr()];
        const bool own_text = doc.help.find("Settings") != std::string::npos;
        doc.settings = overload || own_text ? std::string() : settings_paragraph(shown, settings);
        write_class_doc(rec->scope);
        if (settings != nullptr) declared_settings().push_back({rec->scope, settings});
    }
    if (overload) {
        // The first definition's signature stands; a further one adds its own typed line and help.
        storage = help.empty() ? std::string() : typed_line(shown) + "\n\n" + help + "\n";
    } else {
        storage = docstring(shown, help);
    }
    rec->doc = storage.empty() ? nullptr : storage.data();
}

namespace {

/// The settings `cls` itself declared for its constructor, or nullptr.
const support::Settings* settings_declared_by(py::handle cls) {
    for (const auto& d : declared_settings())
        if (d.cls.is(cls)) return d.settings;
    return nullptr;
}

/// The object a default shown as Python source names ("default_text_splitter", a class
/// attribute; "DEFAULT_SYSTEM_PROMPT", a constant of the class's module), or nothing.
py::object named_default(py::handle cls, const std::string& shown) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= shown.size();) {
        const size_t dot = std::min(shown.find('.', at), shown.size());
        names.push_back(shown.substr(at, dot - at));
        at = dot + 1;
    }
    for (const auto& n : names)
        if (n.empty() || !py::str(n).attr("isidentifier")().cast<bool>()) return py::object();
    py::object found;
    if (py::hasattr(cls, names[0].c_str())) {
        found = cls.attr(names[0].c_str());
    } else {
        py::dict modules = py::module_::import("sys").attr("modules");
        py::object module_name = cls.attr("__module__");
        if (!modules.contains(module_name)) return py::object();
        py::object module = modules[module_name];
        if (!py::hasattr(module, names[0].c_str())) return py::object();
        found = module.attr(names[0].c_str());
    }
    for (size_t i = 1; i < names.size(); ++i) {
        if (!py::hasattr(found, names[i].c_str())) return py::object();
        found = found.attr(names[i].c_str());
    }
    return found;
}

/// The signature of a compiled class: its constructor's without `self`, each declared setting
/// whose default is shown by a name (a class default, a module constant) holding the object
/// that name stands for. A class without a constructor of its own shows no parameters.
py::object class_signature(py::handle cls) {
    py::module_ inspect = py::module_::import("inspect");
    py::object of_class = inspect.attr("Signature")();
    py::tuple mro = cls.attr("__mro__");
    for (size_t i = 0; i + 1 < mro.size(); ++i) {
        py::dict own = own_dict(mro[i]);
        if (!own.contains("__init__")) continue;
        py::object init = own["__init__"];
        if (!PyInstanceMethod_Check(init.ptr())) continue;
        try {
            py::object sig = inspect.attr("signature")(init);
            py::list params(sig.attr("parameters").attr("values")());
            const support::Settings* settings = settings_declared_by(mro[i]);
            py::list rest;
            for (size_t k = 1; k < params.size(); ++k) {
                py::object param = params[k];
                const support::Setting* s =
                    settings ? settings->find(py::str(param.attr("name")).cast<std::string>()) : nullptr;
                if (s != nullptr && !s->shown.empty()) {
                    py::object value = named_default(cls, s->shown);
                    if (value) param = param.attr("replace")(py::arg("default") = value);
                }
                rest.append(param);
            }
            of_class = sig.attr("replace")(py::arg("parameters") = rest);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        }
        break;
    }
    return of_class;
}

/// The classes made here, each with its signature once worked out.
std::unordered_map<PyObject*, py::object>& class_signatures() {
    static auto* map = new std::unordered_map<PyObject*, py::object>();  // lives as long as the interpreter
    return *map;
}

/// `__signature__` of a class of the shared metaclass, read on the metaclass so that it is no
/// attribute of the class itself (help() lists none): one a class or its bases set, else a
/// compiled class's constructor signature; AttributeError for any other class (a class derived
/// in Python has a signature of its own).
py::object signature_of_class(py::handle cls) {
    py::tuple mro = cls.attr("__mro__");
    for (py::handle base : mro) {
        py::dict own = own_dict(base);
        if (!own.contains("__signature__")) continue;
        py::object value = own["__signature__"];
        if (py::hasattr(py::type::handle_of(value), "__get__")) return value.attr("__get__")(py::none(), cls);
        return value;
    }
    auto it = class_signatures().find(cls.ptr());
    if (it == class_signatures().end()) throw py::attribute_error("__signature__");
    if (!it->second) it->second = class_signature(cls);
    return it->second;
}

bool g_signatures_set_up = false;

}  // namespace

void finish_class(py::handle cls, const char* help) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Python's own messages name a class as its `__name__` ("'SQLiteDataStore' object has no
    // attribute ..."), not by a dotted path cut to 50 characters.
    type->tp_name = py::detail::c_str(class_name_of(cls));
    ClassDoc& doc = class_docs()[cls.ptr()];
    doc.help = help ? help : "";
    doc.keywords = keyword_paragraph(class_name_of(cls));
    if (!doc.keywords.empty()) write_class_doc(cls);
    if (g_signatures_set_up) class_signatures().emplace(cls.ptr(), py::object());
}

}  // namespace detail

const support::Settings* declared_settings_of(const py::detail::function_record* rec) {
    auto it = function_settings().find(rec);
    return it == function_settings().end() ? nullptr : it->second;
}

void set_up_declarations(py::module_& core) {
    (void)core;
    // Every compiled class's `__signature__` is read through the metaclass they share.
    py::handle meta(reinterpret_cast<PyObject*>(py::detail::get_internals().default_metaclass));
    py::cpp_function getter([](py::handle cls) { return detail::signature_of_class(cls); });
    // One a caller sets (or deletes) is the class's own, as on any class; the getter finds it first.
    auto own = [](py::handle cls, PyObject* value) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        const int rc = value != nullptr ? PyDict_SetItemString(type->tp_dict, "__signature__", value)
                                        : PyDict_DelItemString(type->tp_dict, "__signature__");
        if (rc != 0) throw py::error_already_set();
        PyType_Modified(type);
    };
    py::cpp_function setter([own](py::handle cls, py::handle value) { own(cls, value.ptr()); });
    py::cpp_function deleter([own](py::handle cls) {
        if (!own_dict(cls).contains("__signature__")) throw py::attribute_error("__signature__");
        own(cls, nullptr);
    });
    py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
    if (PyObject_SetAttrString(meta.ptr(), "__signature__",
                               property(getter, setter, deleter, "A compiled class's signature: its constructor's.").ptr()) != 0)
        throw py::error_already_set();
    detail::g_signatures_set_up = true;
}

void share_help(const char* operation, const char* text) {
    auto [at, added] = shared_help().emplace(operation, SharedHelp{text});
    if (!added && at->second.text != text)
        throw std::logic_error(std::string("two texts are shared as the help of ") + operation);
}

namespace {

/// Gives every stage class that the table names for an operation it only inherits a function of
/// its own for it, which calls the inherited one and shows the class's own keywords.
void give_stages_their_operations(py::module_& core) {
    std::vector<py::object> classes = all_classes(core);
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table()) {
        for (const auto& cls : classes) {
            if (class_name_of(cls) != entry.class_name) continue;
            const char* op = entry.operation.c_str();
            py::dict own = own_dict(cls);
            if (own.contains(op) || !py::hasattr(cls, op)) continue;
            py::tuple mro = cls.attr("__mro__");
            py::object inherited;
            for (size_t i = 1; i < mro.size() && !inherited; ++i) {
                py::dict base_own = own_dict(mro[i]);
                if (base_own.contains(op)) inherited = base_own[op];
            }
            const py::detail::function_record* rec = inherited ? record_of(inherited) : nullptr;
            auto found = rec ? defined_functions().find(rec) : defined_functions().end();
            if (found == defined_functions().end()) continue;
            Shown shown = found->second.shown;
            with_keywords(shown.params, entry.keywords);
            const std::string doc = docstring(shown, found->second.help);
            detail::OwnSignatures own_signatures;
            py::cpp_function forward(
                [inherited](py::object self, py::args args, py::kwargs kwargs) {
                    return inherited(self, *args, **kwargs);
                },
                py::name(op), py::is_method(cls), py::doc(doc.c_str()));
            cls.attr(op) = forward;
        }
    }
}

/// The keyword table as Python values: [(class name, operation, open, [(name, type, default or
/// None when required, text, read)], refuses others)].
py::list keyword_table_value() {
    py::list out;
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table()) {
        py::list params;
        for (const auto& p : entry.keywords.params())
            params.append(py::make_tuple(p.name, p.type,
                                         p.default_value.empty() ? py::object(py::none()) : py::object(py::str(p.default_value)),
                                         p.doc, p.read));
        out.append(py::make_tuple(entry.class_name, entry.operation, entry.keywords.open(), params,
                                  entry.keywords.refuses_others()));
    }
    return out;
}

/// The settings each class declares: [(class path, position of the first keyword-only one or
/// None, [(name, type, default as Python source or None when required)])].
py::list declared_settings_value() {
    py::list out;
    for (const auto& d : declared_settings()) {
        py::list items;
        for (const auto& s : d.settings->items())
            items.append(py::make_tuple(s.name, s.type, s.required() ? py::object(py::none()) : py::object(py::str(s.default_text()))));
        out.append(py::make_tuple(py::str(d.cls.attr("__module__")).cast<std::string>() + "." + class_name_of(d.cls),
                                  d.settings->keyword_only_from() < d.settings->size()
                                      ? py::object(py::int_(d.settings->keyword_only_from()))
                                      : py::object(py::none()),
                                  items));
    }
    return out;
}

}  // namespace

/// Every class of the module and its submodules.
std::vector<py::object> all_classes(py::module_& core) {
    std::vector<py::object> out, pending{core};
    std::set<PyObject*> seen{core.ptr()};
    const std::string root = py::str(core.attr("__name__"));
    while (!pending.empty()) {
        py::object mod = pending.back();
        pending.pop_back();
        for (auto item : py::reinterpret_borrow<py::dict>(mod.attr("__dict__"))) {
            py::handle v = item.second;
            if (PyModule_Check(v.ptr())) {
                if (py::str(v.attr("__name__")).cast<std::string>().rfind(root + ".", 0) == 0 && seen.insert(v.ptr()).second)
                    pending.push_back(py::reinterpret_borrow<py::object>(v));
            } else if (PyType_Check(v.ptr()) && seen.insert(v.ptr()).second) {
                out.push_back(py::reinterpret_borrow<py::object>(v));
            }
        }
    }
    return out;
}

void finish_module(py::module_& core) {
    give_stages_their_operations(core);
    for (const auto& [op, help] : shared_help())
        if (!help.placed)
            throw py::import_error("help is shared for the operation " + op + ", which no class of the compiled module "
                                   "defines");
    Module(core).def("_keyword_table", &keyword_table_value,
                     "The keywords each stage operation takes: (class, operation, takes any, [(name, type, default, "
                     "text, read)], refuses others).");
    Module(core).def("_declared_settings", &declared_settings_value,
                     "The settings each class declares: (class path, first keyword-only position or None, [(name, type, "
                     "default)]).");
}

}  // namespace qavo::binding
