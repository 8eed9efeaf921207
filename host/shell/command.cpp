/*
 * Turns JSON command arguments into typed C++ values and keeps the table of commands by name. The
 * decode_json_value specializations check the JSON type before reading and return an Error on a
 * mismatch, except the Json one, which passes any value through. The integer ones share
 * decode_integer, which checks the range as well. CommandArgs looks up raw arguments and words
 * their errors, while CommandTable stores and finds the command bodies.
 */
#include "host/shell/command.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace qv {

namespace {

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
        // dump() keeps the JSON spelling, so 2.0 is reported as `2.0` and still reads as a float.
        return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
        return fmt::format("string {}", value.dump());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Error mismatch(const Json& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// Never rounds or wraps: 3000000000 decodes as uint32_t but is an error for int32_t, whose maximum
// is 2147483647. A float such as 5.0 is a type mismatch even though it is whole.
template <class Int>
Result<Int> decode_integer(const Json& value, std::string_view expected) {
    // Must come before the signed branch, because is_number_integer() is also true for unsigned
    // values, and those above the int64_t maximum would not survive get<int64_t>().
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            return Error{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            // Negatives go first: cast to uint64_t, -1 becomes 18446744073709551615, which would
            // pass the maximum check below when Int is uint64_t.
            if (v < 0)
                return Error{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
            if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                return Error{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
        } else {
            if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                v > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                return Error{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
        }
        return static_cast<Int>(v);
    }
    return mismatch(value, expected);
}

}  // namespace

template <>
Result<Json> decode_json_value<Json>(const Json& value) {
    return value;
}

template <>
Result<std::string> decode_json_value<std::string>(const Json& value) {
    if (!value.is_string())
        return mismatch(value, "a string");
    return value.get<std::string>();
}

template <>
Result<bool> decode_json_value<bool>(const Json& value) {
    if (!value.is_boolean())
        return mismatch(value, "a boolean");
    return value.get<bool>();
}

template <>
Result<int64_t> decode_json_value<int64_t>(const Json& value) {
    return decode_integer<int64_t>(value, "i64");
}

template <>
Result<int32_t> decode_json_value<int32_t>(const Json& value) {
    return decode_integer<int32_t>(value, "i32");
}

template <>
Result<uint32_t> decode_json_value<uint32_t>(const Json& value) {
    return decode_integer<uint32_t>(value, "u32");
}

template <>
Result<uint64_t> decode_json_value<uint64_t>(const Json& value) {
    return decode_integer<uint64_t>(value, "u64");
}

template <>
Result<double> decode_json_value<double>(const Json& value) {
    // Integers count as numbers here, so 3 decodes to 3.0, but the string "3" is refused.
    if (!value.is_number())
        return mismatch(value, "f64");
    return value.get<double>();
}

template <>
Result<std::vector<std::string>> decode_json_value<std::vector<std::string>>(const Json& value) {
    if (!value.is_array())
        return mismatch(value, "a sequence");
    std::vector<std::string> out;
    // The first element that is not a string fails the whole list, and the error describes that
    // element; an empty array gives an empty vector.
    for (const auto& element : value) {
        if (!element.is_string())
            return mismatch(element, "a string");
        out.push_back(element.get<std::string>());
    }
    return out;
}

Error CommandArgs::invalid(std::string_view key, std::string_view cause) const {
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause)};
}

// Null means the arguments are not an object or lack the key. A key present with a JSON null still
// gives a non-null pointer, so callers can tell the two apart.
const Json* CommandArgs::find(std::string_view key) const {
    const Json& args = raw();
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    if (it == args.end())
        return nullptr;
    return &*it;
}

void CommandTable::add_inline(std::string name, CommandBody body) {
    // Copied first, since the name is moved into the Command and is needed as the map key too.
    auto key = name;
    commands_[key] = Command{std::move(name), true, std::move(body)};
}

// A name already in the table throws before anything is stored, so the earlier entry stays as it
// was.
void CommandTable::add(std::string name, CommandBody body) {
    auto key = name;
    if (commands_.count(key))
        throw std::logic_error("command registered twice: " + key);
    commands_[key] = Command{std::move(name), false, std::move(body)};
}

// Points at the entry held by the table, not a copy; null for an unknown name.
const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : commands_)
        out.push_back(name);
    return out;
}

}  // namespace qv
