// The search stores' Python classes: BaseDataStore, the store classes of the registry built from
// their settings by keyword, and the classes a caller derives from them in Python.
#pragma once

#include <pybind11/pybind11.h>

#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::binding {

/// The Python class of a store class (None for one that has none).
pybind11::object store_type_of(const qavo::platform::qavo_datastore::DataStoreClassPtr& cls);

/// The store class a Python class stands for: a store class itself, or a class derived from one
/// in Python, which is built by calling it (with the GIL) and set up as its base class is.
/// Nullptr for any other class.
qavo::platform::qavo_datastore::DataStoreClassPtr store_class_of(pybind11::handle type);

}  // namespace qavo::binding
