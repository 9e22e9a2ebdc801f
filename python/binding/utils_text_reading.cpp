// Python face of the library's reading of files as text: the encoding of each part of a file,
// and its text.
#include <pybind11/stl.h>

#include "base/stage_binding.hpp"
#include "support/core/errors.hpp"
#include "support/reading/text_reading.hpp"

namespace py = pybind11;

namespace {

namespace tr = qavo::support::text_reading;

/// The reading as a dict: "encoding" as a line says it, "parts" (each "encoding", "start",
/// "end", "replaced", "guess"), "left_out" ([start, end] pairs).
py::dict reading_dict(const tr::Reading& reading) {
    // Runs with the GIL held, after choose_reading has returned, since building Python objects
    // needs it.
    py::dict out;
    out["encoding"] = reading.said();
    py::list parts;
    for (const tr::Part& p : reading.parts) {
        py::dict part;
        part["encoding"] = p.codec;
        part["start"] = p.begin;
        part["end"] = p.end;
        part["replaced"] = p.replaced;
        // An empty guess becomes None, so a caller tests the value against None, not against an
        // empty string.
        part["guess"] = p.guess.empty() ? py::object(py::none()) : py::object(py::str(p.guess));
        parts.append(part);
    }
    out["parts"] = parts;
    py::list left_out;
    // Each left-out stretch becomes a (start, end) tuple, not a list.
    for (const tr::LeftOut& l : reading.left_out) left_out.append(py::make_tuple(l.begin, l.end));
    out["left_out"] = left_out;
    return out;
}

}  // namespace

void init_utils_text_reading(py::module_& m) {
    using namespace qavo::binding;
    auto mod = core_module(m, "qavo_vodoziv.utils.text_reading");
    mod.def(
        "choose_reading",
        [](const FsPath& path) -> std::optional<py::dict> {
            // The file is read with the GIL released; the dict is built afterwards, with the GIL
            // held again.
            std::optional<tr::Reading> reading = without_gil([&] { return tr::choose_reading(path); });
            // A file no encoding reads is answered as None here rather than raised; read_text
            // raises ValueError for the same case.
            if (!reading) return std::nullopt;
            return reading_dict(*reading);
        },
        py::arg("path"),
        "The encodings the file at `path` reads in, as the command-line host reads a text file: a dict of\n"
        "'encoding' (as the host's -v line says it: 'utf-16-le', 'utf-16-le to byte 580, then utf-8'),\n"
        "'parts' (each part's 'encoding', 'start' and 'end' byte offsets, how many bytes its encoding\n"
        "does not read are 'replaced' by U+FFFD (for 'utf-8' those that are not UTF-8, for a code page\n"
        "the few stray bytes it leaves undefined), and for a code page whose bytes do not tell it\n"
        "clearly why it is a 'guess', else None) and 'left_out' (stretches of bytes that no\n"
        "encoding reads as text). None when no encoding reads the file's start as text.");
    mod.def(
        "read_text",
        [](const FsPath& path) {
            std::string why;
            // `why` is filled by choose_reading with the reason no encoding fits, and is used only
            // in the error message.
            std::optional<tr::Reading> reading = without_gil([&] { return tr::choose_reading(path, &why); });
            if (!reading) throw qavo::support::ValueError("no encoding reads " + path.value + " as text: " + why);
            std::string text;
            const tr::Decoded decoded = without_gil([&] {
                // decode_text hands the text over piece by piece through the first callback; each
                // call of the second callback empties everything gathered so far, so the text
                // returned holds only what was passed after the last reset.
                return tr::decode_text(path, *reading, [&](std::string_view piece) { text += piece; }, [&] { text.clear(); });
            });
            // Warnings are given only after decoding, with the GIL held, each prefixed by the
            // path. If a warnings filter turns one into an error, PyErr_WarnEx returns nonzero and
            // the error propagates as py::error_already_set, so no text is returned.
            for (const std::string& warning : decoded.warnings) {
                const std::string said = path.value + ": " + warning;
                if (PyErr_WarnEx(PyExc_UserWarning, said.c_str(), 1) != 0) throw py::error_already_set();
            }
            return text;
        },
        py::arg("path"),
        "The text of the file at `path`, read in the encodings `choose_reading` finds, part by part.\n"
        "ValueError saying why when no encoding reads it as text; a UserWarning names each stretch\n"
        "left out, and says so where the file no longer decodes as chosen (it changed since) and is\n"
        "read as UTF-8 instead, its stray bytes replaced by U+FFFD.");
}
