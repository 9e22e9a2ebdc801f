// Text forms of spreadsheet cell values: numbers, booleans, dates, times and durations as
// Python writes the values a workbook reader types them as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qavo_vodoziv::loader::xlsx {

/// True when a number format code shows a date or time (first section, literals and
/// locale brackets ignored).
bool is_date_format(std::string_view fmt);
/// True when the first section holds an elapsed-time bracket ([h], [mm], [ss], ...).
bool is_timedelta_format(std::string_view fmt);
/// The built-in format code of a number format id, or nullopt.
std::optional<std::string> builtin_format_code(int id);

/// The text of a stored number: integers in decimal digits, reals in their shortest form.
std::string number_text(std::string_view stored);
/// The text of a date-formatted serial: "YYYY-MM-DD HH:MM:SS[.ffffff]", "HH:MM:SS" for a
/// time of day, "[N day[s], ]H:MM:SS" for a duration; "#VALUE!" when outside the dates.
std::string serial_date_text(double serial, bool epoch_1904, bool duration);
/// An ISO 8601 stored date ("2024-01-31T10:00:00Z") as Python writes the datetime.
std::string iso_date_text(std::string_view stored);

}  // namespace qavo_vodoziv::loader::xlsx
