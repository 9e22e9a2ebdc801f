// The text file loader: one element per line of a UTF-8 file, and the text-file test.
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/codec_utf8_check.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace qavo_vodoziv::loader::txt {

using qavo::platform::qavo_core::LoggerManager;

namespace {

std::string os_error_text(int err, const std::string& path) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'";
}

}  // namespace

TXTLoader::TXTLoader() : logger(LoggerManager().get_logger("TXTLoader")) {}

bool TXTLoader::is_text_file(const std::string& source) const {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        logger->info("File " + source + " is not readable as text: " + os_error_text(errno, source));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        logger->info("File " + source + " is not readable as text: " + os_error_text(EISDIR, source));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Reading a FIFO or a device could block or never end.
        logger->info("File " + source + " is not readable as text: not a regular file");
        return false;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        logger->info("File " + source + " is not readable as text: " + os_error_text(errno ? errno : EACCES, source));
        return false;
    }
    std::string buf(_TEXT_SAMPLE_SIZE * 4, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.resize(static_cast<size_t>(in.gcount()));
    bool at_end = buf.size() < _TEXT_SAMPLE_SIZE * 4 || in.peek() == std::char_traits<char>::eof();
    if (auto fail = qavo::support::find_utf8_failure(buf, _TEXT_SAMPLE_SIZE, at_end)) {
        logger->info("File " + source + " is not readable as text: " + fail->text);
        return false;
    }
    return true;
}

Value TXTLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    if (!is_text_file(source)) {
        logger->error("File " + source + " is not a text file.");
        throw qavo::support::ValueError("File is not a text file.");
    }
    auto metadata = std::make_shared<model::ElementMetadata>(
        create_base_element_metadata(office::reported_source(source, kwargs), model::TXT));
    std::string data = qavo::support::fs::read_file(source);
    if (auto fail = qavo::support::find_utf8_failure(data)) throw qavo::support::UnicodeDecodeError(fail->text + " (in '" + source + "')");

    Value out = Value::array();
    size_t start = 0;
    const size_t n = data.size();
    std::string line;
    while (start < n) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            line.assign(data, start, n - start);
            start = n;
        } else {
            line.assign(data, start, end - start);
            line.push_back('\n');
            start = end + ((data[end] == '\r' && end + 1 < n && data[end + 1] == '\n') ? 2 : 1);
        }
        out.push_back(model::Element(std::move(line), model::UNCATEGORIZED_TEXT, metadata).to_dict());
        line.clear();
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::txt
