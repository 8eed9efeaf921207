// The strict JSON reader on any bytes: it answers a document or an error,
// never throws, and what it reads writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/core/json_reader.h"

namespace {

// Asks every object of the document about each of its keys and reads it as
// a record, as the command argument readers do.
void visit(const qv::JsonDocument& doc, const qv::JsonValue& value) {
    if (value.is_object()) {
        auto reader = qv::JsonRecordReader::open(value, "Fuzz", &doc);
        for (const auto& [name, member] : value.items()) {
            qv::JsonKey key{std::string_view(name)};
            (void)doc.is_duplicate(value, name);
            (void)reader->find(key);
            (void)reader->nullable<std::string>(key);
            (void)reader->nullable<int64_t>(key);
            (void)reader->nullable<uint32_t>(key);
            (void)reader->nullable<double>(key);
        }
    }
    if (value.is_structured())
        for (const auto& child : value)
            visit(doc, child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = qv::parse_json_document(text);
    if (!doc.ok())
        return 0;
    visit(*doc, doc->root());
    auto again = qv::parse_json_document(doc->root().dump());
    if (!again.ok() || again->root() != doc->root() || again->has_duplicates())
        std::abort();
    return 0;
}
