/*
 * Checks the JSON reader from raw text up to whole records: which text is refused and why, which
 * objects remember repeated keys, which integer literals fit which type, and what errors a record
 * reports. Most tests run a table of cases through parse_json_document. The record test goes
 * through read_record, which opens a Record on the parsed document and hands its nested Size to
 * read_size.
 */
#include "host/core/json_reader.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ParseJsonDocument, RefusesWhatIsNotExactlyOneValue) {
    struct Case {
        std::string text;
        std::string error_part;
    } cases[] = {
        {"", "unexpected end of input"},
        {"{} {}", "expected end of input"},
        {"{}x", "expected end of input"},
        {"\xEF\xBB\xBF{}", "unexpected byte-order mark"},
        {"{\"a\":\"\xC3\x28\"}", "invalid UTF-8"},
        {"{\"a\":1,}", "syntax error"},
        {"// note\n{}", "syntax error"},
        {"{\"a\":1e400}", "number overflow"},
        {std::string(200, '[') + std::string(200, ']'), "nesting deeper than 128"},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_NE(doc.error().find(c.error_part), std::string::npos) << c.text << " gave " << doc.error();
        // The tag varies with the kind of exception: 1e400 is reported as out of range, not as a
        // parse error. The builder therefore cuts at the closing bracket instead of matching one
        // fixed tag.
        EXPECT_EQ(doc.error().find("[json.exception"), std::string::npos) << doc.error();
    }
}

TEST(ParseJsonDocument, AcceptsSurroundingWhiteSpaceAndAnAllowedBom) {
    auto plain = parse_json_document(" \n\t{\"a\": [1, 2]}\r\n ");
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->root().dump(), R"({"a":[1,2]})");

    auto with_bom = parse_json_document("\xEF\xBB\xBF{\"a\":1}", {.allow_bom = true});
    ASSERT_TRUE(with_bom.ok()) << with_bom.error();
    EXPECT_EQ(with_bom->root()["a"], 1);
}

TEST(ParseJsonDocument, RemembersRepeatedKeysPerObject) {
    // Three objects repeat a key here: the root repeats a, n repeats b, and the second element of
    // list repeats d. The builder notes them under the paths {}, {"n"} and {"list", "1"}.
    auto doc = parse_json_document(R"({"a":1,"n":{"b":1,"b":2,"c":3},"list":[{"d":1},{"d":2,"d":3}],"a":4})");
    ASSERT_TRUE(doc.ok()) << doc.error();
    const auto& root = doc->root();
    EXPECT_TRUE(doc->has_duplicates());
    EXPECT_TRUE(doc->is_duplicate(root, "a"));
    EXPECT_FALSE(doc->is_duplicate(root, "n"));
    EXPECT_TRUE(doc->is_duplicate(root["n"], "b"));
    EXPECT_FALSE(doc->is_duplicate(root["n"], "c"));
    // The same key in sibling objects is no repetition.
    EXPECT_FALSE(doc->is_duplicate(root["list"][0], "d"));
    EXPECT_TRUE(doc->is_duplicate(root["list"][1], "d"));
    EXPECT_EQ(root["a"], 4);

    // The marks follow the document when it moves.
    JsonDocument moved = std::move(doc).value();
    // Looked up through moved.root(), whose address is new; the match works because the storage of
    // the object n moved along unchanged.
    EXPECT_TRUE(moved.is_duplicate(moved.root()["n"], "b"));

    // Equal keys on different levels are no repetition, since each open object has its own set of
    // seen keys.
    auto clean = parse_json_document(R"({"a":{"a":{"a":1}}})");
    ASSERT_TRUE(clean.ok());
    EXPECT_FALSE(clean->has_duplicates());
}

TEST(ParseJsonDocument, AKeyRepeatedOverAContainerDropsTheMarksInsideIt) {
    // The first value of "a" held repeated keys of its own; the later "a"
    // replaces it whole, and only the outer repetition is remembered.
    struct Case {
        const char* text;
        const char* inner_path;  // a value of the final document
        // Whether b must count as repeated in the object at inner_path.
        bool inner_repeats_b;
    } cases[] = {
        {R"({"a":[{"b":0,"b":0}],"a":null})", "", false},
        {R"({"a":{"b":1,"b":2},"a":{"b":3}})", "/a", false},
        {R"({"a":{"n":{"b":1,"b":2}},"a":{"n":{"b":3}}})", "/a/n", false},
        {R"({"a":{"b":1},"a":{"b":2,"b":3}})", "/a", true},
        {R"([{"a":{"b":1,"b":1},"a":[{"b":1}]},{"c":{"b":1,"b":1}}])", "/1/c", true},
    };
    // In the first case a mark left at {"a", "0"} would lead through null when the paths are
    // resolved. In the last one the mark inside element 0 has to go, while the one at /1/c must
    // stay.
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.text);
        ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error();
        // An empty JSON pointer names the root itself.
        const auto& inner = doc->root().at(JsonValue::json_pointer(c.inner_path));
        EXPECT_EQ(doc->is_duplicate(inner, "b"), c.inner_repeats_b) << c.text;
        // The case with an array at the root has no root keys to ask about.
        if (doc->root().is_object())
            EXPECT_TRUE(doc->is_duplicate(doc->root(), "a")) << c.text;
    }
    // Later replacements keep the last value, in the order first written.
    auto doc = parse_json_document(R"({"x":1,"a":{"b":1},"y":2,"a":[3]})");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->root().dump(), R"({"x":1,"a":[3],"y":2})");
}

TEST(JsonValueAs, IntegersMustBeWrittenAsIntegersInRange) {
    struct Case {
        std::string json;
        // Whether the literal converts to int32_t, uint32_t and uint64_t. "-0" fits all three: it
        // is stored as a signed 0, which passes the test for v >= 0.
        bool i32_ok, u32_ok, u64_ok;
    } cases[] = {
        {"0", true, true, true},
        {"-0", true, true, true},
        {"2147483647", true, true, true},
        {"2147483648", false, true, true},
        {"-2147483648", true, false, false},
        {"-2147483649", false, false, false},
        {"4294967295", false, true, true},
        {"4294967296", false, false, true},
        {"18446744073709551615", false, false, true},
        {"18446744073709551616", false, false, false},  // parsed as a float
        {"3.0", false, false, false},
        {"3e0", false, false, false},
        {"\"3\"", false, false, false},
        {"true", false, false, false},
        {"null", false, false, false},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_document(c.json);
        ASSERT_TRUE(doc.ok()) << c.json;
        EXPECT_EQ(json_value_as<int32_t>(doc->root()).ok(), c.i32_ok) << c.json;
        EXPECT_EQ(json_value_as<uint32_t>(doc->root()).ok(), c.u32_ok) << c.json;
        EXPECT_EQ(json_value_as<uint64_t>(doc->root()).ok(), c.u64_ok) << c.json;
    }
    // Built from a C++ int instead of parsed, so this takes the signed branch of as_integer.
    EXPECT_EQ(json_value_as<int32_t>(JsonValue(-7)).value(), -7);
    EXPECT_EQ(json_value_as<uint32_t>(JsonValue(1.5)).error(),
              "expected an integer in 0..4294967295, found a floating point number `1.5`");
    EXPECT_EQ(json_value_as<bool>(JsonValue(nullptr)).error(), "expected a boolean, found null");
}

// The nested record; both members are required.
struct Size {
    uint32_t width;
    uint32_t height;
};

// nested passes the parent's document on, so a width written twice inside size is still refused.
// Errors from here begin with "Size", not "Record".
Result<Size> read_size(const JsonRecordReader& parent, const JsonValue& value) {
    auto reader = TRY(parent.nested(value, "Size"));
    return Size{TRY(reader.required<uint32_t>("width")), TRY(reader.required<uint32_t>("height"))};
}

// Has one member for each way of reading: path may be absent, null or given under its older key,
// enabled falls back to true but refuses null, and size is read by a function of its own.
struct Record {
    std::optional<std::string> path;
    bool enabled = true;
    std::optional<Size> size;
};

// Handing &doc to open is what makes repeated keys an error. The reader points into doc, so doc
// must live through the last read; the returned Record holds copies and does not depend on it.
Result<Record> read_record(std::string_view text) {
    auto doc = TRY(parse_json_document(text));
    auto reader = TRY(JsonRecordReader::open(doc.root(), "Record", &doc));
    Record r;
    r.path = TRY(reader.nullable<std::string>({"path", "old_path"}));
    r.enabled = TRY(reader.defaulted<bool>("enabled", true));
    // nullable_with passes the errors of read_size on as they are, without adding the key size or
    // the outer record's name.
    r.size = TRY(reader.nullable_with<Size>("size", [&](const JsonValue& v) { return read_size(reader, v); }));
    return r;
}

// The repeated k inside junk goes unnoticed because no reader looks at that key, whereas the same
// repetition under size or path is refused.
TEST(JsonRecordReader, ReadsKnownKeysAndNamesTheRecordInErrors) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {R"({})", ""},
        {R"({"path":null,"size":null})", ""},
        {R"({"old_path":"/x","junk":{"k":1,"k":2},"junk2":[1,2]})", ""},
        {R"({"size":{"height":2,"width":1,"extra":true}})", ""},
        {R"([])", "Record: expected an object, found an array"},
        {R"({"path":"a","old_path":"b"})", "Record: duplicate key `path`"},
        {R"({"path":"a","path":"b"})", "Record: duplicate key `path`"},
        {R"({"old_path":"a","old_path":"b"})", "Record: duplicate key `path`"},
        {R"({"enabled":null})", "Record: `enabled`: expected a boolean, found null"},
        {R"({"enabled":1})", "Record: `enabled`: expected a boolean, found an integer `1`"},
        {R"({"path":7})", "Record: `path`: expected a string, found an integer `7`"},
        {R"({"size":{"width":1}})", "Size: missing key `height`"},
        {R"({"size":{"width":1,"height":2,"width":3}})", "Size: duplicate key `width`"},
        {R"({"size":{"width":1.5,"height":2}})",
         "Size: `width`: expected an integer in 0..4294967295, found a floating point number `1.5`"},
        {R"({"size":[1,2]})", "Size: expected an object, found an array"},
    };
    for (const auto& c : cases) {
        auto record = read_record(c.text);
        // When an error is expected but the record reads, "(read)" is compared instead, so error()
        // is not called on a successful result and the mismatch shows plainly.
        if (c.error.empty())
            EXPECT_TRUE(record.ok()) << c.text << ": " << record.error();
        else
            EXPECT_EQ(record.ok() ? std::string("(read)") : record.error(), c.error) << c.text;
    }
    // Checks the values too, which the table does not: old_path must fill path, and false must win
    // over the fallback true.
    auto record = read_record(R"({"old_path":"/data","enabled":false,"size":{"width":3,"height":4}})");
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->path, "/data");
    EXPECT_FALSE(record->enabled);
    ASSERT_TRUE(record->size);
    EXPECT_EQ(record->size->width, 3u);
    EXPECT_EQ(record->size->height, 4u);
}

}  // namespace
}  // namespace qv
