// The one header every per-area binding source includes: the conversions of values and keyword
// arguments, the error translator, the calls between the library and its host (with the GIL
// guards), the module's set-up, and the conventions for stage classes (loaders, parsers,
// chunkers, data generators, downloaders, indexers) with the adapters that let Python objects act
// as C++ stages.
//
// HOW TO BIND A STAGE (one line per class, in your own python/binding/<area>.cpp; the build calls
// `init_<area>(module)` of every such file, in name order):
//
//     #include "base/stage_binding.hpp"
//     void init_loader_pdf_tables(pybind11::module_& m) {
//         qavo::binding::bind_loader<PDFMinerLoader>(m, "qavo_vodoziv.loader.pdf.pdf_miner_loader",
//                                                    "PDFMinerLoader",
//             "Reads a PDF's text with layout analysis ...");   // the class's help
//     }
//
// and in python/qavo_vodoziv/loader/pdf/pdf_miner_loader.py:
//
//     from qavo_vodoziv._core.loader.pdf.pdf_miner_loader import PDFMinerLoader
//
// What the helper gives:
//   * The class lives in the `_core` submodule that mirrors its public module path
//     ("qavo_vodoziv.loader.pdf.pdf_miner_loader" -> `qavo_vodoziv._core.loader.pdf.pdf_miner_loader`,
//     importable with `from ... import`), and its `__module__` is the public path.
//   * Constructor from keyword arguments: `T(const qavo::support::Kwargs&)` is called with the
//     Python keyword arguments (JSON-like values as values, other objects as handles; see
//     py_kwargs.hpp `to_kwargs`/`handle_object`). A class without that constructor gets none; add
//     your own `.def(py::init(...))` on the returned class, with the settings it takes declared
//     once (name, type, default, help: support/kwargs/settings.hpp) and given as `settings(kSettings)`:
//     its parameters, defaults, signature, help paragraph and stub types all come from them
//     (declared.hpp). A default the C++ constructor has too is one named constant of its class.
//   * The contract's operations come from the bound C++ contract base (defined once here):
//       BaseLoader.load(source, loaded_elements=None, **kwargs)
//       BaseParser.parse(loaded_elements, **kwargs)
//       BaseChunker.chunk(elements, **kwargs)
//       BaseDataGenerator.generate(elements, **kwargs)
//       BaseDownloader.download(source, output, **kwargs)
//       BaseIndexer: the nine chunk operations (get_file_chunks(file_id, page=0, size=20, **kwargs) ...)
//     Element lists cross as Python lists of dicts (`to_value`/`from_value`: key order and
//     int/float/bool/None kept); the C++ work runs with the GIL released.
//     A keyword the stage does not read (`keywords(op)` of the stage, from the keyword table) is
//     accepted and handed on, and warns with qavo_vodoziv.UnusedKeywordWarning, naming it and
//     the nearest name the stage reads; a class that binds an operation of its own calls
//     `check_stage_keywords` before the work.
//   * `isinstance(obj, qavo_vodoziv.loader.BaseLoader)` holds: every bound contract base carries the
//     class attribute `_qavo_contract` ("BaseLoader", "BaseParser", ...), which the Python `abc`
//     contract's `__subclasshook__` recognises. Nothing to register per class.
//   * The returned class (`Class`, declared.hpp) takes further `.def(...)` for operations beyond
//     the contract; `Typed{...}` names the types a caller writes where the C++ ones say less.
//   * Help: the last argument of `bind_loader` (and of `bind_class` and the other helpers) is the
//     class's help; an operation's help is the doc argument of its `.def(...)`, written where
//     it is defined, so that a renamed class or operation keeps its help. Each class's own
//     operation of a contract (`load`, `parse`, ...) without text of its own shows the contract's,
//     given once by `share_help` where the contracts are bound.
//
// PYTHON OBJECTS AS STAGES: `as_loader(obj)` (and `as_parser`, `as_chunker`, ...) answers the C++
// stage behind a bound object, or wraps any other object that has the operation (a host's subclass
// of the `abc` contract or of a built-in stage) into an adapter that calls it back with the GIL
// held and keeps it alive.
// Use these wherever a C++ class holds stages given from Python (pipelines, routers).
//
// OTHER CLASSES: `bind_class<T>(m, "qavo_vodoziv.x.y", "Name")` places any shared_ptr-held class
// the same way (records, caches, stores); `core_module(m, "qavo_vodoziv.x.y")` gives the submodule
// for module functions and constants. Library errors (qavo::support::Error and its subclasses)
// become their Python types in one translator (error_translator.cpp); Python errors raised inside
// adapters pass through C++ unchanged.
//
// OPERATIONS OPEN TO SUBCLASSES (hooks): a stage's own steps that a subclass may replace are
// virtual in C++ (a C++ subclass overrides them as usual) and reach a Python override through
// one trampoline per stage class, written with `Hooked`:
//
//     struct PyMuPDFLoaderHooks final : Hooked<pdf::PyMuPDFLoader, PyMuPDFLoaderHooks> {
//         using Hooked::Hooked;
//         static constexpr const char* kHooks[] = {"_extract_elements_from_page"};
//         ElementList _extract_elements_from_page(const PdfPage& page, ...) override {
//             return hook(0, [&] { return PyMuPDFLoader::_extract_elements_from_page(page, ...); },
//                         [&](py::object fn) { return elements_of(fn(py::cast(page), ...)); });
//         }
//     };
//     bind_loader<pdf::PyMuPDFLoader, PyMuPDFLoaderHooks>(m, path, "PyMuPDFLoader")
//         .def("__init__", hooked_init<PyMuPDFLoaderHooks>([](bool f, int dpi) {
//                  return std::make_shared<PyMuPDFLoaderHooks>(f, dpi); }),
//              py::detail::is_new_style_constructor(), settings(kSettings))
//         .def("_extract_elements_from_page", [](pdf::PyMuPDFLoader& self, ...) {
//                  return self.PyMuPDFLoader::_extract_elements_from_page(...); });  // qualified: no dispatch
//
//   * Python always constructs the trampoline. `hooked_init` looks once, at construction, at the
//     Python class of the new object: a hook whose name that class (or a class between it and
//     the bound one) defines is marked. An unmarked hook costs one bit test and runs the C++
//     step with the GIL released; a marked one takes the GIL and calls the Python method.
//   * The bound method of a hook calls the C++ step by its qualified name, so that
//     `super()._step(...)` inside an override runs the default and never comes back.
//   * Arguments and answers cross as the operation names them (element records as `Element`, maps as
//     dicts, bytes as bytes). Where every type has a `PyForm` (py_form.hpp: values, records, lists,
//     pairs, optionals, ordered maps as dicts; a binding file may add its own), `step(slot, cpp,
//     args...)` converts both ways and `def_step`/`def_static_step` bind the built-in version:
//
//         Grid _dict_to_table(const Value& table) const override {  // Grid: rows of strings
//             return step(0, [&] { return TabulaLoader::_dict_to_table(table); }, table);
//         }
//         def_step(cls, "_dict_to_table", [](const TabulaLoader& self, const Value& table) {
//                      return self.TabulaLoader::_dict_to_table(table); }, py::arg("table"));
//
//     Steps that change a list in place, or whose arguments have no Python form of their own,
//     convert in their own `hook` lambdas.
//   * If the Python object is gone while C++ still holds the stage, hooks fall back to C++.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "arguments.hpp"
#include "declared.hpp"
#include "error_translator.hpp"
#include "from_value.hpp"
#include "gil.hpp"
#include "host_calls.hpp"
#include "module_setup.hpp"
#include "py_form.hpp"
#include "py_kwargs.hpp"
#include "py_types.hpp"
#include "qavo_vodoziv/chunker/base_chunker.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"
#include "support/core/thread_scope.hpp"
#include "to_value.hpp"

namespace qavo::binding {

/// The `_core` submodule mirroring a public module path ("qavo_vodoziv.a.b" -> `_core.a.b`),
/// created on first use and entered in `sys.modules` so that `from qavo_vodoziv._core.a.b import X`
/// works. The root `_core` module answers for "qavo_vodoziv".
Module core_module(py::module_& core, std::string_view public_module);

/// True for an object whose class is one this module binds (not a class written in Python,
/// such as a host's subclass of a built-in class).
bool of_bound_class(py::handle obj);

/// Binds the C++ contract bases (once; later calls do nothing). Every stage's bind_* helper calls it.
void ensure_contracts(py::module_& core);

/// The hooks of a stage that a Python class overrides: bit i for `names[i]`. Found once, from the
/// class of a new object, by comparing what the class and the bound class `base` answer for
/// each name.
std::uint64_t find_overrides(py::handle self, py::handle base, const char* const* names, size_t count);

/// Refuses, as Python refuses an abstract class, to build an object whose class leaves one of
/// the first `abstract` hooks of `names` without an override (`overrides`: bit i for names[i]):
/// TypeError "Can't instantiate abstract class X with abstract methods a, b".
void refuse_abstract(py::handle self, std::uint64_t overrides, const char* const* names, size_t abstract);

/// Trampoline base of stage class T (see HOW TO above). `Derived::kHooks` names the hooks in slot
/// order (at most 64). A contract whose first operations are abstract says how many with
/// `static constexpr size_t kAbstractHooks`: a class that does not override each of them is
/// refused at construction.
template <class T, class Derived>
class Hooked : public T {
public:
    using T::T;
    using qavo_base = T;

    /// Marks the hooks that the Python class of `self` overrides (called by `hooked_init`).
    void qavo_bind_overrides(py::handle self) {
        constexpr size_t n = std::size(Derived::kHooks);
        static_assert(n <= 64, "at most 64 hooks per class");
        overrides_ = find_overrides(self, py::type::of<T>(), Derived::kHooks, n);
        if constexpr (requires { Derived::kAbstractHooks; }) {
            static_assert(Derived::kAbstractHooks <= n, "abstract hooks are hooks");
            refuse_abstract(self, overrides_, Derived::kHooks, Derived::kAbstractHooks);
        }
    }
    bool qavo_overridden(int slot) const { return (overrides_ >> slot) & 1u; }
    /// True when the Python class replaces at least one hook (for stages whose fast paths
    /// bypass their own steps: they take the step-by-step path only then).
    bool qavo_any_overridden() const { return overrides_ != 0; }

protected:
    /// Runs the Python override of hook `slot` when there is one (`python(method)` with the GIL
    /// held; its Python errors cross as `call_host` raises them), else the C++ step `cpp()` as it
    /// is called.
    template <class Cpp, class Python>
    auto hook(int slot, Cpp&& cpp, Python&& python) const -> decltype(cpp()) {
        if (!qavo_overridden(slot)) return cpp();
        // An override that reaches this step again through a bound operation that dispatches
        // (`super().index_file_chunks(...)` on a contract operation) gets the built-in step.
        if (running_override_ == this && running_slot_ == slot) return cpp();
        {
            qavo::binding::GilAcquire gil;
            py::handle self = py::detail::get_object_handle(static_cast<const T*>(this),
                                                            py::detail::get_type_info(typeid(T)));
            if (self) {
                const qavo::support::ThreadScope<const void*> running(running_override_, this);
                const qavo::support::ThreadScope<int> running_slot(running_slot_, slot);
                return call_host([&]() -> decltype(cpp()) {
                    return python(py::reinterpret_borrow<py::object>(self).attr(Derived::kHooks[slot]));
                });
            }
        }
        return cpp();
    }

    /// `hook` for a step whose arguments and answer cross by their `PyForm`: the Python override
    /// is called with `args` converted, and its answer converted back.
    ///
    ///     Grid _dict_to_table(const Value& table) const override {
    ///         return step(0, [&] { return TabulaLoader::_dict_to_table(table); }, table);
    ///     }
    template <class Cpp, class... A>
    auto step(int slot, Cpp&& cpp, const A&... args) const -> decltype(cpp()) {
        using R = decltype(cpp());
        return hook(slot, std::forward<Cpp>(cpp), [&](py::object fn) -> R {
            py::object answer = fn(py_form_t<A>::to(args)...);
            if constexpr (!std::is_void_v<R>) return py_form_t<R>::from(answer);
        });
    }

private:
    std::uint64_t overrides_ = 0;
    /// The object and hook whose Python override runs on this thread (innermost).
    static inline thread_local const void* running_override_ = nullptr;
    static inline thread_local int running_slot_ = -1;
};

namespace detail {
template <class X, class Fn, class Ret, class... Args>
auto hooked_init_impl(Fn fn, Ret (Fn::*)(Args...) const) {
    return [fn](py::detail::value_and_holder& v_h, Args... args) {
        std::shared_ptr<X> obj = fn(std::forward<Args>(args)...);
        obj->qavo_bind_overrides(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
        using Base = typename X::qavo_base;
        std::shared_ptr<Base> holder = std::move(obj);
        v_h.value_ptr() = holder.get();
        v_h.type->init_instance(v_h.inst, &holder);
    };
}
}  // namespace detail

namespace detail {
template <class A>
using py_arg_t = py::object;

/// Runs `call(values...)` without the GIL and answers its result in Python form.
template <class R, class Run>
py::object run_step(Run&& run) {
    if constexpr (std::is_void_v<R>) {
        without_gil([&] { return run(), 0; });
        return py::none();
    } else {
        std::decay_t<R> answer = without_gil([&]() -> std::decay_t<R> { return run(); });
        return py_form_t<R>::to(answer);
    }
}

template <class Call, class R, class... P>
auto step_static(Call call, R (Call::*)(P...) const) {
    return [call](py_arg_t<P>... py_args) -> py::object {
        std::tuple<std::decay_t<P>...> values{py_form_t<P>::from(py_args)...};
        return run_step<R>([&]() -> decltype(auto) { return std::apply(call, values); });
    };
}

template <class Call, class R, class Self, class... P>
auto step_instance(Call call, R (Call::*)(Self, P...) const) {
    return [call](Self self, py_arg_t<P>... py_args) -> py::object {
        std::tuple<std::decay_t<P>...> values{py_form_t<P>::from(py_args)...};
        return run_step<R>([&]() -> decltype(auto) {
            return std::apply([&](auto&... v) -> decltype(auto) { return call(self, v...); }, values);
        });
    };
}
}  // namespace detail

/// Binds the built-in version of a step as the method `name`: `call` takes the object and the
/// step's C++ arguments and calls the step by its qualified name (so that `super()._step(...)`
/// in a Python override runs the built-in one); the arguments and the answer cross by their
/// `PyForm`, and the step runs without the GIL. `extra` names the parameters (`py::arg`).
///
///     def_step(cls, "_dict_to_table",
///              [](const TabulaLoader& self, const Value& table) { return self.TabulaLoader::_dict_to_table(table); },
///              py::arg("table"));
template <class Cls, class Call, class... Extra>
Cls& def_step(Cls& cls, const char* name, Call call, const Extra&... extra) {
    cls.def(name, detail::step_instance(call, &Call::operator()), extra...);
    return cls;
}

/// `def_step` for a step that the class offers as a static operation (no object).
template <class Cls, class Call, class... Extra>
Cls& def_static_step(Cls& cls, const char* name, Call call, const Extra&... extra) {
    cls.def_static(name, detail::step_static(call, &Call::operator()), extra...);
    return cls;
}

/// The `__init__` of a class with hooks, from a factory answering `std::shared_ptr<X>` (X the
/// trampoline): builds the object, then marks the hooks its Python class overrides. Define it
/// with `py::detail::is_new_style_constructor()` and the parameters' `py::arg`s.
template <class X, class Fn>
auto hooked_init(Fn fn) {
    return detail::hooked_init_impl<X>(std::move(fn), &Fn::operator());
}

/// The name of the Python class of the object being built by an `__init__`.
inline std::string python_class_name(py::detail::value_and_holder& v_h) {
    return type_name(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
}

/// As `hooked_init`, for a factory whose first argument is the name of the Python class being
/// built (stages that log under their run-time class name): `fn(name, args...)`.
template <class X, class... Args, class Fn>
auto hooked_init_named(Fn fn) {
    return [fn](py::detail::value_and_holder& v_h, Args... args) {
        std::shared_ptr<X> obj = fn(python_class_name(v_h), std::forward<Args>(args)...);
        obj->qavo_bind_overrides(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
        using Base = typename X::qavo_base;
        std::shared_ptr<Base> holder = std::move(obj);
        v_h.value_ptr() = holder.get();
        v_h.type->init_instance(v_h.inst, &holder);
    };
}

/// The arguments of a call of the constructor of `class_name`, whose parameters `settings`
/// declares in order, as a dict by name: positional ones take the names in that order, and a
/// call Python would refuse (too many positional arguments, a name given twice, one the class
/// does not take, a required one missing) raises TypeError as Python words it.
py::dict settings_arguments(const std::string& class_name, const support::Settings& settings, const py::args& args,
                            const py::kwargs& kwargs);

/// Gives `cls` a constructor `__init__(self, <settings>)` that `build(arguments)` answers (a
/// `std::shared_ptr` of the class), the arguments named as `settings_arguments` names them,
/// and the settings as its signature and help show them.
template <class Cls, class Build>
Cls& def_settings_init(Cls& cls, const char* class_name, const support::Settings& settings, Build build) {
    cls.def(py::init([name = std::string(class_name), &settings, build](const py::args& args, const py::kwargs& kwargs) {
                return build(settings_arguments(name, settings, args, kwargs));
            }),
            qavo::binding::settings(settings));
    return cls;
}

/// Binds stage class T deriving from `Contract` into the submodule of `module_path`; `Hooks` is
/// its trampoline when the class has hooks (then Python always constructs the trampoline).
template <class T, class Contract, class... Hooks>
Class<T, Hooks..., Contract, std::shared_ptr<T>> bind_stage(py::module_& core, const char* module_path,
                                                            const char* name, const char* help = nullptr) {
    static_assert(std::is_base_of_v<Contract, T>, "a stage class derives from its contract");
    ensure_contracts(core);
    auto target = core_module(core, module_path);
    Class<T, Hooks..., Contract, std::shared_ptr<T>> cls(target, name, help);
    // A class that declares its settings in order (`T::settings()`) takes them by position too:
    // its binding gives it `def_settings_init`.
    if constexpr (sizeof...(Hooks) == 0 && std::is_constructible_v<T, const Kwargs&> && !requires { T::settings(); }) {
        cls.def(py::init([](py::kwargs kwargs) {
            Kwargs k = to_kwargs(kwargs);
            return without_gil([&] { return std::make_shared<T>(k); });
        }));
    }
    set_module(cls, module_path);
    return cls;
}

template <class T, class... Hooks>
auto bind_loader(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::loader::BaseLoader, Hooks...>(core, module_path, name, help);
}
template <class T, class... Hooks>
auto bind_parser(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::parser::BaseParser, Hooks...>(core, module_path, name, help);
}
template <class T, class... Hooks>
auto bind_chunker(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::chunker::BaseChunker, Hooks...>(core, module_path, name, help);
}
template <class T, class... Hooks>
auto bind_data_generator(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::data_generator::BaseDataGenerator, Hooks...>(core, module_path, name, help);
}
template <class T, class... Hooks>
auto bind_downloader(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::downloader::BaseDownloader, Hooks...>(core, module_path, name, help);
}
template <class T, class... Hooks>
auto bind_indexer(py::module_& core, const char* module_path, const char* name, const char* help = nullptr) {
    return bind_stage<T, qavo_vodoziv::indexer::BaseIndexer, Hooks...>(core, module_path, name, help);
}

/// The contract's `load` as the bound method runs it (for a class that does something first).
py::object contract_load(qavo_vodoziv::loader::BaseLoader& self, const FsPath& source, py::handle loaded_elements,
                         py::kwargs kwargs);

/// Loads of a loader whose `load` is wrapped by the extension guard: the guard reads `source`
/// before anything else, so a call without it is `KeyError('source')`, not a missing-argument
/// error. Call after the class's own `load`, if it has one (the contract's is bound otherwise).
void guard_load_source(py::handle cls);

/// Binds a plain (non-stage) class held by shared_ptr into the submodule of `module_path`,
/// with `__module__` set. Add constructors and operations on the returned class (`Class`).
template <class T, class... Extra>
Class<T, Extra..., std::shared_ptr<T>> bind_class(py::module_& core, const char* module_path, const char* name,
                                                  const char* help = nullptr) {
    auto target = core_module(core, module_path);
    Class<T, Extra..., std::shared_ptr<T>> cls(target, name, help);
    set_module(cls, module_path);
    return cls;
}

/// Gives a stage class the `logger` attribute of its kind: Python's logger named after the
/// object's class (the name the stage's own records are written under).
template <class Cls>
Cls& def_class_logger(Cls& cls) {
    cls.def_typed_property("logger", [](py::handle self) {
        return py::module_::import("logging").attr("getLogger")(py::type::handle_of(self).attr("__name__"));
    }, "logging.Logger");
    return cls;
}

/// Warns, with qavo_vodoziv.UnusedKeywordWarning at the caller's line, of each keyword of
/// `kwargs` that `spec` does not take, naming `callable` ("PDFParser.parse") and the nearest
/// name; `of_stages` for a call that hands its keywords to stages of its own ("... that none of
/// its stages reads"). A warnings filter that makes the warning an error raises it here.
void warn_unread_keywords(const qavo::support::KeywordSpec& spec, const std::string& callable, const Kwargs& kwargs,
                          bool of_stages = false);

/// `warn_unread_keywords` for operation `op` of the object `self`, given what the stage declares
/// it reads (`spec`). An object of a class written in Python reads every name, since its own
/// steps may read any.
void check_keywords_of(py::handle self, const qavo::support::KeywordSpec& spec, const char* op, const Kwargs& kwargs);

/// While one lives on this thread, `check_keywords_of` checks nothing: a pipeline that compared
/// its call's keywords with all of its stages hands every stage the same keywords.
class KeywordsCheckedByCaller {
public:
    KeywordsCheckedByCaller();

private:
    qavo::support::ThreadScope<bool> checked_;
};

/// The keywords a stage given from Python reads for `op`: those a bound stage declares, every
/// name for an object of a class written in Python.
qavo::support::KeywordSpec keywords_of(py::handle stage, const char* op);

/// `check_keywords_of` for a bound stage, with the keywords it declares for `op`.
template <class Stage>
void check_stage_keywords(const Stage& stage, const char* op, const Kwargs& kwargs) {
    if (kwargs.empty()) return;
    check_keywords_of(py::cast(&stage, py::return_value_policy::reference), stage.keywords(op), op, kwargs);
}

/// The C++ stage behind `obj`: the object itself when it is a bound C++ stage, else an adapter
/// calling the Python object's operation (with the GIL) and keeping it alive; so a Python
/// subclass of a built-in stage runs its own operation and reads its own keywords.
qavo_vodoziv::loader::BaseLoaderPtr as_loader(py::handle obj);
qavo_vodoziv::parser::BaseParserPtr as_parser(py::handle obj);
qavo_vodoziv::chunker::BaseChunkerPtr as_chunker(py::handle obj);
qavo_vodoziv::data_generator::BaseDataGeneratorPtr as_data_generator(py::handle obj);
qavo_vodoziv::downloader::BaseDownloaderPtr as_downloader(py::handle obj);
qavo_vodoziv::indexer::BaseIndexerPtr as_indexer(py::handle obj);


}  // namespace qavo::binding
