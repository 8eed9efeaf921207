#pragma once
// Strict readers for the JSON records back-end programs print: one document
// (white space around it allowed), a key given twice refused, keys the
// record does not define ignored, an optional value absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/result.h"

namespace qv {

// The one JSON document of text; trailing text other than white space and
// repeated keys are errors.
Result<nlohmann::json> parse_program_json(std::string_view text);

// Ok when value is an object; otherwise "invalid type: <kind>, expected
// struct <name>".
Status expect_record(const nlohmann::json& value, std::string_view name);

// Fields of a record: "missing field `key`" and "invalid type for `key`,
// expected ..." are the errors.
Result<bool> required_bool(const nlohmann::json& record, const char* key);
Result<std::string> required_text(const nlohmann::json& record, const char* key);
Result<uint32_t> required_u32(const nlohmann::json& record, const char* key);
Result<std::optional<std::string>> optional_text(const nlohmann::json& record, const char* key);
Result<std::optional<bool>> optional_bool(const nlohmann::json& record, const char* key);

}  // namespace qv
