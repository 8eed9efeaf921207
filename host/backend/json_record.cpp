/*
 * Parses the JSON text a back-end program prints and reads typed fields out of it, turning each
 * failure into an error text. A caller parses first, then checks that the value is an object, then
 * asks for fields by key. The required readers share one lookup, and they and the optional ones
 * share one wording for a wrong type. No state is kept between calls.
 */
#include "host/backend/json_record.h"

#include <set>
#include <vector>

namespace qv {

namespace {

std::string kind_of(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
    }
}

// The pointer leads into record, so it holds only while record lives unchanged. For a value that
// is not an object, find returns end and the answer is a missing field.
Result<const nlohmann::json*> field(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end())
        return Error{std::string("missing field `") + key + "`"};
    return &*it;
}

Error wrong_type(const char* key, std::string_view expected) {
    return Error{std::string("invalid type for `") + key + "`, expected " + std::string(expected)};
}

}  // namespace

Result<nlohmann::json> parse_program_json(std::string_view text) {
    // nlohmann keeps one value for a repeated key; a record must refuse it.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            // Each open object has its own key set, so a name may recur at another level:
            // {"a":{"a":1}} passes, {"a":1,"a":2} is refused.
            open_objects.emplace_back();
        } else if (event == E::object_end) {
            if (!open_objects.empty())
                open_objects.pop_back();
        } else if (event == E::key && !open_objects.empty()) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second && !duplicate)
                duplicate = key;
        }
        // True keeps the element. A repeated key is only noted and parsing goes on, so a syntax
        // error further down is reported in its place.
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text, callback);
        if (duplicate)
            return Error{"duplicate field `" + *duplicate + "`"};
        return value;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

Status expect_record(const nlohmann::json& value, std::string_view name) {
    if (value.is_object())
        return {};
    return Error{"invalid type: " + kind_of(value) + ", expected struct " + std::string(name)};
}

Result<bool> required_bool(const nlohmann::json& record, const char* key) {
    const auto* value = TRY(field(record, key));
    if (!value->is_boolean())
        return wrong_type(key, "a boolean");
    return value->get<bool>();
}

Result<std::string> required_text(const nlohmann::json& record, const char* key) {
    const auto* value = TRY(field(record, key));
    if (!value->is_string())
        return wrong_type(key, "a string");
    return value->get<std::string>();
}

Result<uint32_t> required_u32(const nlohmann::json& record, const char* key) {
    const auto* value = TRY(field(record, key));
    // Only whole numbers count: 142.0 is a float, as is any fraction.
    if (value->is_number_unsigned() && value->get<uint64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(value->get<uint64_t>());
    // Takes integers stored as signed. 4294967296 is one too large for the test above and for this
    // one, and -1 fails at zero. An unsigned value beyond the int64 range turns negative here and
    // is refused.
    if (value->is_number_integer() && value->get<int64_t>() >= 0 && value->get<int64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(value->get<int64_t>());
    return wrong_type(key, "a 32-bit unsigned integer");
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    // A null reads like a missing key, but a value of another type is an error, not an absence.
    if (it == record.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return wrong_type(key, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::optional<bool>();
    if (!it->is_boolean())
        return wrong_type(key, "a boolean");
    return std::optional<bool>(it->get<bool>());
}

}  // namespace qv
