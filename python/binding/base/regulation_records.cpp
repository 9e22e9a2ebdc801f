// The regulation metadata record between C++ and Python.
#include "regulation_records.hpp"

#include <pybind11/stl.h>

namespace qavo::binding {

namespace reg = qavo_vodoziv::parser::id_regulation;

// A new datetime.date is built from year, month and day. The datetime module is looked up on each
// call.
py::object to_date(const std::optional<reg::Date>& d) {
    if (!d) return py::none();
    return py::module_::import("datetime").attr("date")(d->year, d->month, d->day);
}

namespace {

// Any object with year, month and day attributes is accepted, such as a date or a datetime.
// reg::Date::make decides how the three parts are checked.
std::optional<reg::Date> date_of(py::handle d) {
    if (d.is_none()) return std::nullopt;
    return reg::Date::make(d.attr("year").cast<long long>(), d.attr("month").cast<long long>(),
                           d.attr("day").cast<long long>());
}

py::object to_optional(const std::optional<std::string>& s) { return s ? py::object(py::str(*s)) : py::none(); }

// A value that is not None goes through str(), so 5 becomes "5".
std::optional<std::string> optional_text(py::handle v) {
    if (v.is_none()) return std::nullopt;
    return py::str(v).cast<std::string>();
}

}  // namespace

// The keys are the keyword names the Python record class is called with. The three string lists
// become new Python lists.
py::dict regulation_metadata_fields(const reg::RAZovivadidaVadaduMetadata& r) {
    py::dict out;
    out["title"] = r.title;
    out["regulation_number"] = r.regulation_number;
    out["year"] = r.year;
    out["is_amendment"] = r.is_amendment;
    out["legislation_type"] = r.legislation_type;
    out["legislation_sub_type"] = to_optional(r.legislation_sub_type);
    out["about"] = r.about;
    out["date"] = to_date(r.date);
    out["enacted_on"] = to_date(r.enacted_on);
    out["effective_date"] = to_date(r.effective_date);
    out["amends_regulations"] = py::cast(r.amends_regulations);
    out["revokes_regulations"] = py::cast(r.revokes_regulations);
    out["legal_bases"] = py::cast(r.legal_bases);
    out["regulation_id"] = to_optional(r.regulation_id);
    out["version_tag"] = to_optional(r.version_tag);
    return out;
}

py::object regulation_metadata_to_py(const reg::RAZovivadidaVadaduMetadata& record) {
    // The module and class are looked up on each call. The fields are passed as keywords, so a
    // field the class does not take raises TypeError.
    py::object cls = py::module_::import("qavo_vodoziv.parser.id_regulation.models").attr("RAZovivadidaVadaduMetadata");
    return cls(**regulation_metadata_fields(record));
}

// The record is read by attribute name, so any object with these attributes works. Text fields go
// through str(), so a None title becomes "None", while year and the lists must cast or raise.
reg::RAZovivadidaVadaduMetadata regulation_metadata_from_py(py::handle r) {
    reg::RAZovivadidaVadaduMetadata out;
    out.title = py::str(r.attr("title")).cast<std::string>();
    out.regulation_number = py::str(r.attr("regulation_number")).cast<std::string>();
    out.year = r.attr("year").cast<long long>();
    out.is_amendment = r.attr("is_amendment").cast<bool>();
    out.legislation_type = py::str(r.attr("legislation_type")).cast<std::string>();
    out.legislation_sub_type = optional_text(r.attr("legislation_sub_type"));
    out.about = py::str(r.attr("about")).cast<std::string>();
    out.date = date_of(r.attr("date"));
    out.enacted_on = date_of(r.attr("enacted_on"));
    out.effective_date = date_of(r.attr("effective_date"));
    out.amends_regulations = r.attr("amends_regulations").cast<std::vector<std::string>>();
    out.revokes_regulations = r.attr("revokes_regulations").cast<std::vector<std::string>>();
    out.legal_bases = r.attr("legal_bases").cast<std::vector<std::string>>();
    out.regulation_id = optional_text(r.attr("regulation_id"));
    out.version_tag = optional_text(r.attr("version_tag"));
    return out;
}

}  // namespace qavo::binding
