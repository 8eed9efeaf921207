#pragma once
// Strict reading of JSON files into records: one document, no trailing
// input, duplicate keys remembered per object, integers only where written
// without fraction or exponent, ranges checked, and error texts that name
// the record and the key.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/result.h"

namespace qv {

using JsonValue = nlohmann::ordered_json;

struct JsonParseOptions {
    // A leading UTF-8 byte-order mark is an error unless allowed.
    bool allow_bom = false;
    // Deeper nesting is an error (keeps hostile files cheap).
    size_t max_depth = 128;
};

// A parsed document. Objects in which a key occurred more than once keep
// the last value; the repeated keys are remembered so a record reader can
// refuse the keys it knows while still skipping unknown ones. Move-only:
// the remembered objects are identified by their storage.
class JsonDocument {
public:
    JsonDocument() = default;
    JsonDocument(JsonDocument&&) noexcept = default;
    JsonDocument& operator=(JsonDocument&&) noexcept = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    const JsonValue& root() const { return root_; }
    // True when key occurred more than once in object (a value of this
    // document).
    bool is_duplicate(const JsonValue& object, std::string_view key) const;
    bool has_duplicates() const { return !duplicates_.empty(); }

private:
    friend Result<JsonDocument> parse_json_document(std::string_view, const JsonParseOptions&);
    JsonValue root_;
    std::map<const JsonValue::object_t*, std::set<std::string, std::less<>>> duplicates_;
};

// Parses text as exactly one JSON value surrounded by optional white space.
// Errors: "invalid UTF-8", "unexpected byte-order mark", "nesting deeper
// than N", or the parser's description ("syntax error ... at line 1,
// column 3 ...").
Result<JsonDocument> parse_json_document(std::string_view text, const JsonParseOptions& options = {});

// Converts one value to T or says why not ("expected a boolean, found
// null"). T: bool, std::string, int32_t, uint32_t, int64_t, uint64_t,
// double (any number), JsonValue (anything). Integers must be JSON integers
// in T's range: 3.0 and 3e0 are refused.
template <class T>
Result<T> json_value_as(const JsonValue& value);

// A key and an older name accepted in its place; giving both is a
// duplicate.
struct JsonKey {
    JsonKey(const char* name) : name(name) {}
    JsonKey(std::string_view name) : name(name) {}
    JsonKey(std::string_view name, std::string_view alias) : name(name), alias(alias) {}
    std::string_view name;
    std::string_view alias;
};

// Reads the members of one object by key. Unknown keys are never looked at.
// Errors read "{record}: missing key `k`", "{record}: duplicate key `k`",
// "{record}: `k`: expected a boolean, found null" and so on.
class JsonRecordReader {
public:
    // value must be an object: else "{record}: expected an object, found ...".
    // doc (optional) supplies the duplicate keys; it must own value.
    static Result<JsonRecordReader> open(const JsonValue& value, std::string_view record,
                                         const JsonDocument* doc = nullptr);

    // A reader for a nested record of the same document.
    Result<JsonRecordReader> nested(const JsonValue& value, std::string_view record) const {
        return open(value, record, doc_);
    }

    // The value under the key (or its alias), or null when absent.
    Result<const JsonValue*> find(const JsonKey& key) const;

    // Present and of type T (null is refused).
    template <class T>
    Result<T> required(const JsonKey& key) const {
        const JsonValue* value = TRY(find(key));
        if (!value)
            return error_text("missing key `" + std::string(key.name) + "`");
        return convert<T>(key, *value);
    }

    // Absent or null give none.
    template <class T>
    Result<std::optional<T>> nullable(const JsonKey& key) const {
        const JsonValue* value = TRY(find(key));
        if (!value || value->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(convert<T>(key, *value)));
    }

    // Absent gives fallback; null is refused (a field that is never null).
    template <class T>
    Result<T> defaulted(const JsonKey& key, T fallback) const {
        const JsonValue* value = TRY(find(key));
        if (!value)
            return fallback;
        return convert<T>(key, *value);
    }

    // Absent or null give none; otherwise reader(value) -> Result<T>.
    template <class T, class Reader>
    Result<std::optional<T>> nullable_with(const JsonKey& key, Reader&& reader) const {
        const JsonValue* value = TRY(find(key));
        if (!value || value->is_null())
            return std::optional<T>{};
        return std::optional<T>(TRY(reader(*value)));
    }

    // "{record}: `key`: {problem}"
    Error invalid(const JsonKey& key, std::string_view problem) const;
    const std::string& record() const { return record_; }

private:
    JsonRecordReader(const JsonValue& object, std::string record, const JsonDocument* doc)
        : object_(&object), record_(std::move(record)), doc_(doc) {}

    template <class T>
    Result<T> convert(const JsonKey& key, const JsonValue& value) const {
        auto converted = json_value_as<T>(value);
        if (!converted.ok())
            return invalid(key, converted.error());
        return std::move(converted).value();
    }
    Error error_text(std::string problem) const { return Error{record_ + ": " + problem}; }

    const JsonValue* object_;
    std::string record_;
    const JsonDocument* doc_;
};

// "null", "a boolean", "an integer `5`", "a floating point number `1.5`",
// "a string", "an array", "an object": for error texts.
std::string describe_json_value(const JsonValue& value);

}  // namespace qv
