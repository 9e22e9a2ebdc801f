// Shared pieces of the search-store indexers.
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"

#include "platform/qavo_datastore/registry.hpp"
#include "support/errors.hpp"
#include "support/http.hpp"
#include "support/pyfmt.hpp"

namespace qavo_vodoziv::indexer {

namespace ds = qavo::platform::qavo_datastore;
namespace http = qavo::support::http;

const DataStoreMap& DEFAULT_DATA_STORE_MAP() {
    static const DataStoreMap map = {
        {"chroma", ds::ChromaDataStore::data_store_class()},
        {"elasticsearch", ds::ElasticsearchDataStore::data_store_class()},
        {"opensearch", ds::OpenSearchDataStore::data_store_class()},
    };
    return map;
}

const ExceptionTypes& DEFAULT_RETRYABLE_EXCEPTIONS() {
    static const ExceptionTypes types = {
        exception_type<ds::StoreConnectionError>("ConnectionError"),
        exception_type<ds::StoreConnectionTimeout>("ConnectionTimeout"),
        exception_type<http::ConnectError>("ConnectError"),
        exception_type<http::ConnectTimeout>("ConnectTimeout"),
        exception_type<http::ReadTimeout>("TimeoutException"),
    };
    return types;
}

std::string error_text(const std::exception& e) {
    if (dynamic_cast<const qavo::support::KeyError*>(&e)) return qavo::support::pyfmt::repr_str(e.what());
    return e.what();
}

std::string error_class_name(const std::exception& e) {
    if (auto* err = dynamic_cast<const qavo::support::Error*>(&e)) {
        std::string type = err->python_type();
        auto colon = type.rfind(':');
        return colon == std::string::npos ? type : type.substr(colon + 1);
    }
    return "Exception";
}

const qavo::support::Value& required_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name) {
    return kwargs.at(name);
}

long long int_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name, long long fallback) {
    const qavo::support::Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return fallback;
    if (v->is_boolean() || !(v->is_number_integer() || v->is_number_unsigned()))
        throw qavo::support::TypeError(name + " must be an integer");
    return v->get<long long>();
}

bool is_falsy(const qavo::support::Value& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return v.empty();
    return false;
}

std::string id_text(const qavo::support::Value& v) {
    return v.is_string() ? v.get<std::string>() : qavo::support::pyfmt::str(v);
}

}  // namespace qavo_vodoziv::indexer
