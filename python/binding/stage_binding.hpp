// Binding conventions for stage classes (loaders, parsers, chunkers, data generators,
// downloaders, indexers) and the adapters that let Python objects act as C++ stages.
//
// HOW TO BIND A STAGE (one line per class, in your own python/binding/<area>.cpp):
//
//     #include "stage_binding.hpp"
//     void init_loader_pdf(pybind11::module_& m) {
//         qavo::binding::bind_loader<PDFMinerLoader>(m, "qavo_vodoziv.loader.pdf.pdfminer_loader",
//                                                    "PDFMinerLoader");
//     }
//
// and in python/qavo_vodoziv/loader/pdf/pdfminer_loader.py:
//
//     from qavo_vodoziv._core.loader.pdf.pdfminer_loader import PDFMinerLoader
//
// What the helper gives:
//   * The class lives in the `_core` submodule that mirrors its public module path
//     ("qavo_vodoziv.loader.pdf.pdfminer_loader" -> `qavo_vodoziv._core.loader.pdf.pdfminer_loader`,
//     importable with `from ... import`), and its `__module__` is the public path.
//   * Constructor from keyword arguments: `T(const qavo::support::Kwargs&)` is called with the
//     Python keyword arguments (JSON-like values as values, other objects as handles; see
//     common.hpp `to_kwargs`/`handle_object`). A class without that constructor gets none; add
//     your own `.def(py::init(...))` on the returned `py::class_`.
//   * The contract's operations come from the bound C++ contract base (defined once here):
//       BaseLoader.load(source, loaded_elements=None, **kwargs)
//       BaseParser.parse(loaded_elements, **kwargs)
//       BaseChunker.chunk(elements, **kwargs)
//       BaseDataGenerator.generate(elements, **kwargs)
//       BaseDownloader.download(source, output, **kwargs)
//       BaseIndexer: the nine chunk operations (get_file_chunks(file_id, page=0, size=20, **kwargs) ...)
//     Element lists cross as Python lists of dicts (`to_value`/`from_value`: key order and
//     int/float/bool/None kept); the C++ work runs with the GIL released.
//   * `isinstance(obj, qavo_vodoziv.loader.BaseLoader)` holds: every bound contract base carries the
//     class attribute `_qavo_contract` ("BaseLoader", "BaseParser", ...), which the Python `abc`
//     contract's `__subclasshook__` recognises. Nothing to register per class.
//   * The returned `py::class_` takes further `.def(...)` for operations beyond the contract.
//
// PYTHON OBJECTS AS STAGES: `as_loader(obj)` (and `as_parser`, `as_chunker`, ...) answers the C++
// stage behind a bound object, or wraps any Python object that has the operation (a host's subclass
// of the `abc` contract) into an adapter that calls it back with the GIL held and keeps it alive.
// Use these wherever a C++ class holds stages given from Python (pipelines, routers).
//
// OTHER CLASSES: `bind_class<T>(m, "qavo_vodoziv.x.y", "Name")` places any shared_ptr-held class
// the same way (records, caches, stores); `core_module(m, "qavo_vodoziv.x.y")` gives the submodule
// for module functions and constants. Library errors (qavo::support::Error and its subclasses)
// become their Python types in one translator (common.cpp); Python errors raised inside adapters
// pass through C++ unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common.hpp"
#include "qavo_vodoziv/chunker/base_chunker.hpp"
#include "qavo_vodoziv/data_generator/base_data_generator.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo::binding {

/// The `_core` submodule mirroring a public module path ("qavo_vodoziv.a.b" -> `_core.a.b`),
/// created on first use and entered in `sys.modules` so that `from qavo_vodoziv._core.a.b import X`
/// works. The root `_core` module answers for "qavo_vodoziv".
py::module_ core_module(py::module_& core, std::string_view public_module);

/// Binds the C++ contract bases (once; later calls do nothing). Every bind_* helper calls it.
void ensure_contracts(py::module_& core);

/// Binds stage class T deriving from `Contract` into the submodule of `module_path`.
template <class T, class Contract>
py::class_<T, Contract, std::shared_ptr<T>> bind_stage(py::module_& core, const char* module_path,
                                                       const char* name) {
    static_assert(std::is_base_of_v<Contract, T>, "a stage class derives from its contract");
    ensure_contracts(core);
    py::module_ target = core_module(core, module_path);
    py::class_<T, Contract, std::shared_ptr<T>> cls(target, name);
    if constexpr (std::is_constructible_v<T, const Kwargs&>) {
        cls.def(py::init([](py::kwargs kwargs) {
            Kwargs k = to_kwargs(kwargs);
            return without_gil([&] { return std::make_shared<T>(k); });
        }));
    }
    set_module(cls, module_path);
    return cls;
}

template <class T>
auto bind_loader(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::loader::BaseLoader>(core, module_path, name);
}
template <class T>
auto bind_parser(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::parser::BaseParser>(core, module_path, name);
}
template <class T>
auto bind_chunker(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::chunker::BaseChunker>(core, module_path, name);
}
template <class T>
auto bind_data_generator(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::data_generator::BaseDataGenerator>(core, module_path, name);
}
template <class T>
auto bind_downloader(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::downloader::BaseDownloader>(core, module_path, name);
}
template <class T>
auto bind_indexer(py::module_& core, const char* module_path, const char* name) {
    return bind_stage<T, qavo_vodoziv::indexer::BaseIndexer>(core, module_path, name);
}

/// Binds a plain (non-stage) class held by shared_ptr into the submodule of `module_path`,
/// with `__module__` set. Add constructors and operations on the returned `py::class_`.
template <class T, class... Extra>
py::class_<T, Extra..., std::shared_ptr<T>> bind_class(py::module_& core, const char* module_path,
                                                       const char* name) {
    py::module_ target = core_module(core, module_path);
    py::class_<T, Extra..., std::shared_ptr<T>> cls(target, name);
    set_module(cls, module_path);
    return cls;
}

/// The C++ stage behind `obj`: the object itself when it is a bound C++ stage, else an adapter
/// calling the Python object's operation (with the GIL) and keeping it alive.
qavo_vodoziv::loader::BaseLoaderPtr as_loader(py::handle obj);
qavo_vodoziv::parser::BaseParserPtr as_parser(py::handle obj);
qavo_vodoziv::chunker::BaseChunkerPtr as_chunker(py::handle obj);
qavo_vodoziv::data_generator::BaseDataGeneratorPtr as_data_generator(py::handle obj);
qavo_vodoziv::downloader::BaseDownloaderPtr as_downloader(py::handle obj);
qavo_vodoziv::indexer::BaseIndexerPtr as_indexer(py::handle obj);

/// An element-list argument from Python (None stays null).
inline Value elements_arg(py::handle obj) { return obj.is_none() ? Value() : to_value(obj); }

}  // namespace qavo::binding
