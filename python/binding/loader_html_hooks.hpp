// The HTML loaders' steps open to Python subclasses: reading the source and loading from the
// page text.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/stage_binding.hpp"
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"

namespace qavo::binding {

/// Trampoline of an HTML loader T: slot 0 is `_read_source`, slot 1 the loader's
/// load-from-string step (its name in `Derived::kHooks`).
template <class T, class Derived>
struct HtmlLoaderHooks : Hooked<T, Derived> {
    using RemovedComponents = qavo_vodoziv::loader::html::utils::RemovedComponents;

    template <class... A>
    explicit HtmlLoaderHooks(A&&... args) : Hooked<T, Derived>(std::forward<A>(args)...) {
        // The base loader calls the step through this function: it goes to an override first.
        auto& step = static_cast<qavo_vodoziv::loader::html::HTMLBaseLoader&>(*this)._load_from_html_string;
        builtin_load = step;
        // An override takes the step's four arguments; the page's limits hold for the built-in step.
        step = [this](const std::string& url, const std::string& text, const RemovedComponents* removed, const Value* md,
                      const qavo_vodoziv::loader::html::HtmlLimits& limits) {
            return this->hook(1, [&] { return builtin_load(url, text, removed, md, limits); }, [&](py::object fn) {
                py::object r = removed ? py::cast(const_cast<RemovedComponents*>(removed), py::return_value_policy::reference)
                                       : py::object(py::none());
                return to_value(fn(url, text, r, md ? from_value(*md) : py::object(py::none())));
            });
        };
    }

    /// The loader's own load-from-string step (what `super()` reaches from an override).
    qavo_vodoziv::loader::html::LoadFromHtmlString builtin_load;

    std::tuple<std::string, std::string, std::optional<Value>> read_source(const std::string& source) const override {
        return this->hook(0, [&] { return T::read_source(source); },
                          [&](py::object fn) -> std::tuple<std::string, std::string, std::optional<Value>> {
                              py::tuple t = fn(source);
                              std::optional<Value> md;
                              if (!t[2].is_none()) md = to_value(t[2]);
                              return {t[0].cast<std::string>(), t[1].cast<std::string>(), std::move(md)};
                          });
    }
};

}  // namespace qavo::binding
