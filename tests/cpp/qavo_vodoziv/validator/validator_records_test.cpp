// The records a validator reads and answers: its input file and its result.
#include <gtest/gtest.h>

#include "qavo_vodoziv/validator/model/validator_input.hpp"
#include "qavo_vodoziv/validator/model/validator_result.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"
#include "validator_files.hpp"

using namespace qavo_vodoziv::validator::model;

// The extension is the lower-cased text after the last dot. It is empty for a dotfile, a name
// without a dot and a name ending in one. The content type follows the extension and is missing
// when the extension is unknown.
TEST(ValidatorInput, NameExtensionAndTypeFromThePath) {
    qavo::testing::TempDir dir;
    struct Case {
        std::string file, extension;
        std::optional<std::string> type;
    } cases[] = {
        {"Report.PDF", "pdf", "application/pdf"},
        {"archive.tar.gz", "gz", "application/gzip"},
        {".env", "", std::nullopt},
        {"README", "", std::nullopt},
        {"notes.", "", std::nullopt},
        {"data.qqz", "qqz", std::nullopt},
    };
    for (const auto& c : cases) {
        qavo::testing::write_file(dir.file(c.file), "abc");
        auto input = ValidatorInput::from_path(dir.file(c.file));
        EXPECT_EQ(input.name, c.file);
        EXPECT_EQ(input.extension, c.extension) << c.file;
        EXPECT_EQ(input.content_type, c.type) << c.file;
        EXPECT_EQ(input.size, 3);
        // from_path leaves the file at its start and gives it the full path as its name.
        EXPECT_EQ(input.file->tell(), 0u);
        EXPECT_EQ(input.file->name(), dir.file(c.file));
        // Each input is closed before the next case opens another file.
        input.close();
    }
    // A dot in the folder's name gives no extension to a file inside it that has none.
    std::string folder = dir.file("v1.2");
    qavo::support::fs::create_folder(folder);
    qavo::testing::write_file(folder + "/plain", "");
    EXPECT_EQ(ValidatorInput::from_path(folder + "/plain").extension, "");
}

// Missing paths and folders raise the matching error kinds instead of returning an input.
TEST(ValidatorInput, BadPathsRaiseTheSystemsErrors) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ValidatorInput::from_path(dir.file("missing.txt")), qavo::support::FileNotFoundError);
    EXPECT_THROW(ValidatorInput::from_path(dir.path()), qavo::support::IsADirectoryError);
}

TEST(ValidatorInput, CloseIsSafeAnyNumberOfTimes) {
    qavo::testing::TempDir dir;
    qavo::testing::write_file(dir.file("a.txt"), "hello");
    auto input = ValidatorInput::from_path(dir.file("a.txt"));
    // After close the fields stay: a second close is allowed, and reading raises ValueError.
    input.close();
    EXPECT_TRUE(input.file->closed());
    input.close();
    EXPECT_EQ(input.name, "a.txt");
    EXPECT_THROW(input.file->read(1), qavo::support::ValueError);
    // A default-built input has no file, and close still returns without raising.
    ValidatorInput empty;
    empty.close();
}

// Separately built results share no params. model_dump writes is_valid, source_validator, message
// and params in that order.
TEST(ValidatorResult, DefaultsAndDump) {
    ValidatorResult a, b;
    a.is_valid = b.is_valid = true;
    a.source_validator = "X";
    b.source_validator = "Y";
    a.params["k"] = 1;
    EXPECT_TRUE(b.params.empty());
    EXPECT_EQ(b.message, "");
    EXPECT_EQ(a.model_dump().dump(), R"({"is_valid":true,"source_validator":"X","message":"","params":{"k":1}})");
}
