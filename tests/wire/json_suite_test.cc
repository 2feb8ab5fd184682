// The reader against the public JSON parsing test suite: y_ files must be read, n_ files
// refused, and i_ files, which JSON leaves open, follow this worker's rules (reader.h).
// Every file that is read must also write back to text that reads as the same value.
#include "wire/free_form.h"
#include "wire/reader.h"
#include "wire/writer.h"
#include "wire/testing/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vornel::wire {
namespace {

namespace fs = std::filesystem;

const fs::path suite_dir = VORNEL_JSON_SUITE_DIR;

struct SuiteFile {
    std::string name;  // without ".json"
    std::string bytes;
};

std::vector<SuiteFile> files_starting(char kind) {
    std::vector<SuiteFile> files;
    for (const auto& entry : fs::directory_iterator(suite_dir)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 7 || name[0] != kind || name[1] != '_' || !name.ends_with(".json")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        name.resize(name.size() - 5);
        files.push_back({std::move(name), std::move(bytes)});
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return files;
}

// Empty when `value` writes, and its text reads back as the same value and writes
// back to the same text; otherwise what went wrong.
std::string round_trip_fault(const Value& value) {
    std::string text;
    if (Status s = write(text, value); !s) return "write: " + s.error().message;
    auto again = parse(text);
    if (!again) return "read back: " + again.error().message + " in " + text;
    if (*again != value) return "reads back as another value: " + text;
    std::string text_again;
    if (Status s = write(text_again, *again); !s) return "write again: " + s.error().message;
    if (text_again != text) return "writes back as " + text_again + " after " + text;
    return {};
}

// The suite travels with the repository (tests/wire/data): a missing folder is a broken
// checkout, not a reason to pass.
class JsonSuite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(suite_dir)) << "JSON test suite not found at " << suite_dir;
    }
};

TEST_F(JsonSuite, ReadsEveryYFileAndWritesItBack) {
    auto files = files_starting('y');
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) {
        auto value = parse(f.bytes);
        ASSERT_TRUE(value.ok()) << f.name << ": " << value.error().message;
        EXPECT_EQ(round_trip_fault(*value), "") << f.name;
    }
}

TEST_F(JsonSuite, RefusesEveryNFile) {
    auto files = files_starting('n');
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) EXPECT_FALSE(parse(f.bytes).ok()) << f.name;
}

// The reader reads a file exactly as the reference reader does, fast or by leaving it to
// the reference, and refuses what the reference refuses in its words. Of the files that
// are plain JSON it leaves only those the fast reader cannot read exactly.
TEST_F(JsonSuite, ReaderReadsAsTheReference) {
    const std::string_view declined_y_files[] = {
        "y_number_minus_zero",     // "-0", a signed integer
        "y_number_negative_zero",  // the same
    };
    Reader reader;
    for (char kind : {'y', 'n', 'i'}) {
        for (const auto& f : files_starting(kind)) {
            auto reference = oracle::parse_reference(f.bytes);
            auto read = reader.read(f.bytes);
            Result<Value> taken = read ? read->move_out() : Result<Value>(read.error());
            ASSERT_EQ(taken.ok(), reference.ok()) << f.name;
            if (!taken) {
                EXPECT_EQ(taken.error().message, reference.error().message) << f.name;
                continue;
            }
            EXPECT_TRUE(oracle::read_fast(*read) || kind != 'y' ||
                        std::find(std::begin(declined_y_files), std::end(declined_y_files), f.name) !=
                            std::end(declined_y_files))
                << f.name << " is plain JSON, but the fast reader leaves it";
            EXPECT_TRUE(oracle::identical(*taken, *reference)) << f.name;
        }
    }
}

// Every file read as a free-form value, from the fast reader and from the reference
// reader's tree, holds the text its tree writes, compact and indented, or fails in the
// same words.
TEST_F(JsonSuite, FreeFormValuesWriteAsTheirTrees) {
    Reader reader;
    oracle::ReferenceReader reference;
    for (char kind : {'y', 'i'}) {
        for (const auto& f : files_starting(kind)) {
            auto tree = parse(f.bytes);
            std::string compact, indented;
            if (tree) {
                ASSERT_TRUE(write(compact, *tree).ok()) << f.name;
                ASSERT_TRUE(write_indented(indented, *tree).ok()) << f.name;
            }
            for (auto root : {reader.read(f.bytes), reference.read(f.bytes)}) {
                Result<FreeForm> held = root ? FreeForm::of(*root) : Result<FreeForm>(root.error());
                ASSERT_EQ(held.ok(), tree.ok()) << f.name;
                if (!held) {
                    EXPECT_EQ(held.error().message, tree.error().message) << f.name;
                    continue;
                }
                EXPECT_EQ(held->text(), compact) << f.name;
                std::string reindented;
                indent(reindented, held->text());
                EXPECT_EQ(reindented, indented) << f.name;
            }
        }
    }
}

enum class Outcome {
    replaced,  // read, with U+FFFD for each broken byte or lone surrogate
    read,      // read: the number is finite as a double
    refused,   // refused: the number is not, or the text is not UTF-8 JSON
};

TEST_F(JsonSuite, IFilesFollowTheWorkersRules) {
    using enum Outcome;
    const std::pair<std::string_view, Outcome> rules[] = {
        {"i_number_double_huge_neg_exp", read},
        {"i_number_huge_exp", refused},
        {"i_number_neg_int_huge_exp", refused},
        {"i_number_pos_double_huge_exp", refused},
        {"i_number_real_neg_overflow", refused},
        {"i_number_real_pos_overflow", refused},
        {"i_number_real_underflow", read},
        {"i_number_too_big_neg_int", read},
        {"i_number_too_big_pos_int", read},
        {"i_number_very_big_negative_int", read},
        {"i_object_key_lone_2nd_surrogate", replaced},
        {"i_string_1st_surrogate_but_2nd_missing", replaced},
        {"i_string_1st_valid_surrogate_2nd_invalid", replaced},
        {"i_string_UTF-16LE_with_BOM", refused},
        {"i_string_UTF-8_invalid_sequence", replaced},
        {"i_string_UTF8_surrogate_U+D800", replaced},
        {"i_string_incomplete_surrogate_and_escape_valid", replaced},
        {"i_string_incomplete_surrogate_pair", replaced},
        {"i_string_incomplete_surrogates_escape_valid", replaced},
        {"i_string_invalid_lonely_surrogate", replaced},
        {"i_string_invalid_surrogate", replaced},
        {"i_string_invalid_utf-8", replaced},
        {"i_string_inverted_surrogates_U+1D11E", replaced},
        {"i_string_iso_latin_1", replaced},
        {"i_string_lone_second_surrogate", replaced},
        {"i_string_lone_utf8_continuation_byte", replaced},
        {"i_string_not_in_unicode_range", replaced},
        {"i_string_overlong_sequence_2_bytes", replaced},
        {"i_string_overlong_sequence_6_bytes", replaced},
        {"i_string_overlong_sequence_6_bytes_null", replaced},
        {"i_string_truncated-utf-8", replaced},
        {"i_string_utf16BE_no_BOM", refused},
        {"i_string_utf16LE_no_BOM", refused},
        {"i_structure_500_nested_arrays", read},
        {"i_structure_UTF-8_BOM_empty_object", refused},
    };
    std::size_t ruled = 0;
    for (const auto& f : files_starting('i')) {
        auto value = parse(f.bytes);
        // A file this table does not know only has to be handled without a crash.
        if (value) {
            EXPECT_EQ(round_trip_fault(*value), "") << f.name;
        }
        auto rule = std::find_if(std::begin(rules), std::end(rules),
                                 [&](const auto& r) { return r.first == f.name; });
        if (rule == std::end(rules)) continue;
        ++ruled;
        if (rule->second == refused) {
            EXPECT_FALSE(value.ok()) << f.name;
            continue;
        }
        ASSERT_TRUE(value.ok()) << f.name << ": " << value.error().message;
        std::string text;
        ASSERT_TRUE(write(text, *value).ok());
        EXPECT_EQ(text.find("\xEF\xBF\xBD") != std::string::npos, rule->second == replaced)
            << f.name << ": " << text;
    }
    EXPECT_EQ(ruled, std::size(rules)) << "a file the rules name is missing from the suite";
}

}  // namespace
}  // namespace vornel::wire
