// How the arguments and answers of a stage's steps cross between C++ and Python, one rule per
// C++ type, so that a step open to subclasses is wired by naming it (see `Hooked::step` and
// `def_step` in stage_binding.hpp) instead of converting by hand.
//
//   * JSON values (`Value`) cross as dicts, lists and scalars (records inside a Python answer
//     become their dumps);
//   * `Element` and `ElementMetadata` cross as records: a Python step sees a record whose
//     metadata is the C++ one, and what it answers is read after its in-place changes;
//   * vectors as lists, pairs and tuples as tuples, optionals as None or the value;
//   * `Bytes` as `bytes`;
//   * everything else through pybind11's own casters (strings, numbers, bound records such as
//     `Media` or `VideoSegment`, which are copied).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "from_value.hpp"
#include "records.hpp"
#include "to_value.hpp"

namespace qavo::binding {

/// A byte string that crosses as Python `bytes` (a plain std::string crosses as `str`).
struct Bytes {
    std::string data;
};

template <class T, class = void>
struct PyForm {
    static py::object to(const T& v) { return py::cast(v); }
    static T from(py::handle h) { return h.cast<T>(); }
};

template <>
struct PyForm<Value> {
    static py::object to(const Value& v) { return from_value(v); }
    static Value from(py::handle h) { return to_value(h, record_value); }
};

template <>
struct PyForm<Bytes> {
    static py::object to(const Bytes& b) { return py::bytes(b.data); }
    static Bytes from(py::handle h) { return Bytes{h.cast<std::string>()}; }
};

template <>
struct PyForm<qavo_vodoziv::model::Element> {
    static py::object to(const qavo_vodoziv::model::Element& e) {
        return py::cast(std::make_shared<qavo_vodoziv::model::Element>(e));
    }
    static qavo_vodoziv::model::Element from(py::handle h) { return element_from_py(h); }
};

template <>
struct PyForm<qavo_vodoziv::model::ElementList> {
    static py::object to(const qavo_vodoziv::model::ElementList& l) { return elements_to_py(l); }
    static qavo_vodoziv::model::ElementList from(py::handle h) { return elements_from_py(h); }
};

template <>
struct PyForm<qavo_vodoziv::model::ElementMetadata> {
    static py::object to(const qavo_vodoziv::model::ElementMetadata& m) {
        return py::cast(std::make_shared<qavo_vodoziv::model::ElementMetadata>(m));
    }
    static qavo_vodoziv::model::ElementMetadata from(py::handle h) {
        const auto& m = h.cast<const qavo_vodoziv::model::ElementMetadata&>();
        sync_metadata(m);
        return m;
    }
};

template <class T>
struct PyForm<std::optional<T>> {
    static py::object to(const std::optional<T>& v) { return v ? PyForm<T>::to(*v) : py::none(); }
    static std::optional<T> from(py::handle h) {
        if (h.is_none()) return std::nullopt;
        return PyForm<T>::from(h);
    }
};

template <class T>
struct PyForm<std::vector<T>, std::enable_if_t<!std::is_same_v<T, qavo_vodoziv::model::Element>>> {
    static py::object to(const std::vector<T>& v) {
        py::list out;
        for (const T& x : v) out.append(PyForm<T>::to(x));
        return out;
    }
    static std::vector<T> from(py::handle h) {
        std::vector<T> out;
        for (py::handle x : h) out.push_back(PyForm<T>::from(x));
        return out;
    }
};

template <class... T>
struct PyForm<std::tuple<T...>> {
    static py::object to(const std::tuple<T...>& v) {
        return std::apply([](const T&... x) { return py::object(py::make_tuple(PyForm<T>::to(x)...)); }, v);
    }
    static std::tuple<T...> from(py::handle h) {
        py::tuple t = py::reinterpret_borrow<py::object>(h).cast<py::tuple>();
        if (t.size() != sizeof...(T))
            throw py::value_error("expected a tuple of " + std::to_string(sizeof...(T)) + " values, got " +
                                  std::to_string(t.size()));
        return from_items(t, std::index_sequence_for<T...>{});
    }

private:
    template <std::size_t... I>
    static std::tuple<T...> from_items(const py::tuple& t, std::index_sequence<I...>) {
        return std::tuple<T...>{PyForm<T>::from(t[I])...};
    }
};

template <class A, class B>
struct PyForm<std::pair<A, B>> {
    static py::object to(const std::pair<A, B>& v) { return PyForm<std::tuple<A, B>>::to(std::tuple<A, B>(v.first, v.second)); }
    static std::pair<A, B> from(py::handle h) {
        auto [a, b] = PyForm<std::tuple<A, B>>::from(h);
        return {std::move(a), std::move(b)};
    }
};

/// An ordered map kept as a vector of pairs that crosses as a dict (keys in vector order). Use
/// it as the base of a `PyForm` specialization for such a type.
template <class Map>
struct DictForm {
    using K = typename Map::value_type::first_type;
    using V = typename Map::value_type::second_type;
    static py::object to(const Map& m) {
        py::dict out;
        for (const auto& [k, v] : m) out[PyForm<K>::to(k)] = PyForm<V>::to(v);
        return out;
    }
    static Map from(py::handle h) {
        Map out;
        for (py::handle item : h.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            out.emplace_back(PyForm<K>::from(kv[0]), PyForm<V>::from(kv[1]));
        }
        return out;
    }
};

template <class T>
using py_form_t = PyForm<std::remove_cv_t<std::remove_reference_t<T>>>;

}  // namespace qavo::binding
