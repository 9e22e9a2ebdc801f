// What Python shows of a compiled class or function, made once, where the binding defines it:
// the signature `inspect.signature` reads, the typed line that `help()` and the type stubs read,
// and the help. Nothing is written into a function after it is made.
//
// Every binding defines through `Class` (what `bind_class`, `bind_stage` and their kin answer) and
// `Module` (what `core_module` answers); their `def` composes the function's docstring from:
//   * its parameters as pybind11 records them (`py::arg`, `py::kw_only`, defaults), or the
//     settings a constructor declares (`settings(...)`, see support/kwargs/settings.hpp);
//   * its types: pybind11's names of the C++ types, unless `Typed{...}` names the type a caller
//     writes (for a plain `py::object` parameter, say) or the contract operation of a stage does;
//   * for a stage operation, the keywords the keyword table says it reads (keyword-only, typed,
//     with their defaults);
//   * its help: the text given to `def`, or the text its operation family shares.
// A class gets `__signature__` (its constructor's, worked out when asked, with the objects that
// the names of its declared defaults stand for; read on the metaclass, so that help() lists no
// such attribute), the paragraph of its settings and the one of the keywords its operations read.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "py_types.hpp"
#include "support/kwargs/settings.hpp"

namespace qavo::binding {

/// The types of some parameters of a function, by name, and of its answer ("return"), as a
/// caller writes them, where the C++ types say less (a plain object, a map). A name the function
/// does not take fails the import of the module, naming it.
struct Typed {
    std::vector<std::pair<std::string, std::string>> types;
    Typed(std::initializer_list<std::pair<std::string, std::string>> list) : types(list) {}
    const std::string* find(std::string_view name) const;
};

/// The types callers write for what the stages take and answer.
namespace types {
inline constexpr const char* kSource = "Union[str, bytes, os.PathLike[str]]";
inline constexpr const char* kElement = "Union[Mapping[str, Any], Element]";
inline constexpr const char* kElements = "Sequence[Union[Mapping[str, Any], Element]]";
inline constexpr const char* kOptionalElements = "Optional[Sequence[Union[Mapping[str, Any], Element]]]";
inline constexpr const char* kElementMaps = "list[dict[str, Any]]";
inline constexpr const char* kResult = "dict[str, Any]";
}  // namespace types

/// The settings a constructor is given, as declared: the parameters of the `__init__` it is
/// passed to, in their order (the C++ function takes one argument each), with their defaults,
/// types and help. For an `__init__` that takes `*args, **kwargs` and reads them itself, what its
/// signature and help show.
struct SettingsOf {
    const support::Settings* settings;
};
inline SettingsOf settings(const support::Settings& s) { return {&s}; }

namespace detail {

/// Composes the docstring of the function `rec` being made, once its parameters are recorded:
/// `type_text` and `types` are pybind11's description of its C++ signature.
void compose_doc(py::detail::function_record* rec, const char* type_text, const std::type_info* const* types,
                 const Typed* typed, const support::Settings* settings, std::string& storage);

/// Records the settings as the function's parameters (each a keyword with its default).
void record_settings(const support::Settings& settings, py::detail::function_record* rec);

/// The signature R(A...) pybind11 calls a callable with (a member function takes its object first).
template <class F>
struct signature_of {
    using type = py::detail::function_signature_t<std::remove_cv_t<std::remove_reference_t<F>>>;
};
template <class R, class C, class... A>
struct signature_of<R (C::*)(A...)> {
    using type = R(C*, A...);
};
template <class R, class C, class... A>
struct signature_of<R (C::*)(A...) const> {
    using type = R(const C*, A...);
};
template <class R, class C, class... A>
struct signature_of<R (C::*)(A...) noexcept> {
    using type = R(C*, A...);
};
template <class R, class C, class... A>
struct signature_of<R (C::*)(A...) const noexcept> {
    using type = R(const C*, A...);
};
template <class R, class... A>
struct signature_of<R (*)(A...) noexcept> {
    using type = R(A...);
};
template <class F>
using signature_of_t = typename signature_of<std::remove_cv_t<std::remove_reference_t<F>>>::type;

template <class Extra>
const Typed* typed_in(const Extra& extra) {
    if constexpr (std::is_same_v<Extra, Typed>) return &extra;
    return nullptr;
}
template <class Extra>
const support::Settings* settings_in(const Extra& extra) {
    if constexpr (std::is_same_v<Extra, SettingsOf>) return extra.settings;
    return nullptr;
}
template <class... Extra>
const Typed* find_typed(const Extra&... extra) {
    const Typed* found = nullptr;
    ((found = found ? found : typed_in(extra)), ...);
    return found;
}
template <class... Extra>
const support::Settings* find_settings(const Extra&... extra) {
    const support::Settings* found = nullptr;
    ((found = found ? found : settings_in(extra)), ...);
    return found;
}

/// The last attribute of every function `Class` and `Module` define: composes its docstring.
template <class Signature>
struct DocOf {
    const Typed* typed = nullptr;
    const support::Settings* settings = nullptr;
    mutable std::string storage;
};

/// While one lives, pybind11 writes no signature line of its own into the docstrings it makes.
class OwnSignatures {
public:
    OwnSignatures() { options_.disable_function_signatures(); }

private:
    py::options options_;
};

/// Called once a class is made: its `__signature__`, its name as Python's own messages give it,
/// and the paragraph of the keywords its operations read after `help`.
void finish_class(py::handle cls, const char* help);

template <class Extra>
const char* help_in(const Extra& extra) {
    if constexpr (std::is_convertible_v<Extra, const char*>) return extra;
    return nullptr;
}

}  // namespace detail

/// Makes a function (`py::cpp_function`) whose docstring is composed as above; `extra` as for
/// `py::cpp_function` (its name, scope, `is_method`, parameters, help).
template <class Func, class... Extra>
py::cpp_function make_function(Func&& f, const Extra&... extra) {
    detail::DocOf<detail::signature_of_t<Func>> doc{detail::find_typed(extra...), detail::find_settings(extra...), {}};
    detail::OwnSignatures own;
    return py::cpp_function(std::forward<Func>(f), extra..., doc);
}

/// A bound class whose functions are defined with their composed docstrings: `py::class_` with
/// the same operations, each answering the `Class` again so that chained definitions go on here.
template <class T, class... Options>
class Class : public py::class_<T, Options...> {
    using Base = py::class_<T, Options...>;

public:
    using typename Base::type;

    template <class... Extra>
    Class(py::handle scope, const char* name, const Extra&... extra) : Base(scope, name, extra...) {
        const char* help = nullptr;
        ((help = help ? help : detail::help_in(extra)), ...);
        detail::finish_class(*this, help);
    }

    template <class Func, class... Extra>
    Class& def(const char* name, Func&& f, const Extra&... extra) {
        py::cpp_function cf = make_function(py::method_adaptor<type>(std::forward<Func>(f)), py::name(name),
                                            py::is_method(*this), py::sibling(py::getattr(*this, name, py::none())),
                                            extra...);
        py::detail::add_class_method(*this, name, cf);
        return *this;
    }
    template <class Func, class... Extra>
    Class& def_static(const char* name, Func&& f, const Extra&... extra) {
        static_assert(!std::is_member_function_pointer<Func>::value, "def_static of a member function");
        py::cpp_function cf = make_function(std::forward<Func>(f), py::name(name), py::scope(*this),
                                            py::sibling(py::getattr(*this, name, py::none())), extra...);
        auto cf_name = cf.name();
        this->attr(std::move(cf_name)) = py::staticmethod(std::move(cf));
        return *this;
    }
    template <class... Args, class... Extra>
    Class& def(const py::detail::initimpl::constructor<Args...>& init, const Extra&... extra) {
        init.execute(*this, extra...);
        return *this;
    }
    template <class... Args, class... Extra>
    Class& def(const py::detail::initimpl::alias_constructor<Args...>& init, const Extra&... extra) {
        init.execute(*this, extra...);
        return *this;
    }
    template <class... Args, class... Extra>
    Class& def(py::detail::initimpl::factory<Args...>&& init, const Extra&... extra) {
        std::move(init).execute(*this, extra...);
        return *this;
    }
    template <class... Args, class... Extra>
    Class& def(py::detail::initimpl::pickle_factory<Args...>&& pf, const Extra&... extra) {
        std::move(pf).execute(*this, extra...);
        return *this;
    }

    /// A read-only property whose getter answers a plain object that a caller knows as `type`
    /// ("RecursiveCharacterTextSplitter", "logging.Logger"): its getter's typed line, and so the
    /// stubs, name that type; `help` is the property's text.
    template <class Getter>
    Class& def_typed_property(const char* name, Getter&& fget, const char* type, const char* help = "") {
        py::cpp_function getter = make_function(py::method_adaptor<typename Base::type>(std::forward<Getter>(fget)),
                                                py::name(name), py::is_method(*this), Typed{{"return", type}});
        py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
        this->attr(name) = property(getter, py::none(), py::none(), py::str(help));
        return *this;
    }

    // The rest as pybind11 defines them, answering the Class.
    template <class... A>
    Class& def_readwrite(A&&... a) {
        Base::def_readwrite(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_readonly(A&&... a) {
        Base::def_readonly(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_readwrite_static(A&&... a) {
        Base::def_readwrite_static(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_readonly_static(A&&... a) {
        Base::def_readonly_static(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_property(A&&... a) {
        Base::def_property(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_property_readonly(A&&... a) {
        Base::def_property_readonly(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_property_static(A&&... a) {
        Base::def_property_static(std::forward<A>(a)...);
        return *this;
    }
    template <class... A>
    Class& def_property_readonly_static(A&&... a) {
        Base::def_property_readonly_static(std::forward<A>(a)...);
        return *this;
    }
};

/// A submodule whose functions are defined with their composed docstrings.
class Module : public py::module_ {
public:
    explicit Module(py::module_ m) : py::module_(std::move(m)) {}

    template <class Func, class... Extra>
    Module& def(const char* name, Func&& f, const Extra&... extra) {
        py::cpp_function func = make_function(std::forward<Func>(f), py::name(name), py::scope(*this),
                                              py::sibling(py::getattr(*this, name, py::none())), extra...);
        add_object(name, func, true /* overwrite */);
        return *this;
    }
};

/// Sets up what the declarations need of their own (the classes' `__signature__`, read on the
/// metaclass they share); called once, before any binding.
void set_up_declarations(py::module_& core);

/// The settings the function `rec` was declared with (`settings(...)`), or nullptr.
const support::Settings* declared_settings_of(const py::detail::function_record* rec);

/// Gives `text` as the help of operation `operation` that the classes of one family each define
/// (a stage contract's operations, the record operations, a router's `route`): every class's own
/// function of that name without text of its own gets it; a text no class takes fails the
/// import of the module (`check_shared_help`). Call before the classes are bound.
void share_help(const char* operation, const char* text);

/// Finishes the module once every binding has run: the stage classes that inherit an operation
/// whose keywords they declare get a function of their own that names them, and a shared help
/// text that no class took fails the import, naming its operation.
void finish_module(py::module_& core);

}  // namespace qavo::binding

namespace pybind11::detail {

template <class R, class... A>
struct process_attribute<qavo::binding::detail::DocOf<R(A...)>>
    : process_attribute_default<qavo::binding::detail::DocOf<R(A...)>> {
    static void init(const qavo::binding::detail::DocOf<R(A...)>& doc, function_record* r) {
        using Out = make_caster<conditional_t<std::is_void<R>::value, void_type, R>>;
        static constexpr auto sig = const_name("(") + argument_loader<A...>::arg_names + const_name(") -> ") + Out::name;
        PYBIND11_DESCR_CONSTEXPR auto types = decltype(sig)::types();
        qavo::binding::detail::compose_doc(r, sig.text, types.data(), doc.typed, doc.settings, doc.storage);
    }
};

template <>
struct process_attribute<qavo::binding::Typed> : process_attribute_default<qavo::binding::Typed> {};

template <>
struct process_attribute<qavo::binding::SettingsOf> : process_attribute_default<qavo::binding::SettingsOf> {
    static void init(const qavo::binding::SettingsOf& s, function_record* r) {
        qavo::binding::detail::record_settings(*s.settings, r);
    }
};

}  // namespace pybind11::detail
