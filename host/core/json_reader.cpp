/*
 * Turns JSON text into an ordered tree plus a record of which objects repeated a key, and converts
 * its values to C++ types with readable errors. parse_json_document checks the byte-order mark and
 * the UTF-8, then lets nlohmann's SAX parser drive StrictBuilder, which keeps a stack of open
 * containers and files repeated keys by path. Once the tree is finished the paths are exchanged
 * for object addresses; is_duplicate looks these up, and JsonRecordReader::find asks it before
 * handing out a member.
 */
#include "host/core/json_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "host/core/utf8.h"

namespace qv {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// Builds the document like nlohmann's own DOM parser, but notes repeated
// keys per object instead of silently keeping the last one.
class StrictBuilder {
public:
    using number_integer_t = JsonValue::number_integer_t;
    using number_unsigned_t = JsonValue::number_unsigned_t;
    using number_float_t = JsonValue::number_float_t;
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;
    using object_t = JsonValue::object_t;

    using KeySet = std::set<std::string, std::less<>>;

    StrictBuilder(JsonValue& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

    // A callback that returns false stops the parse. put gives a non-null pointer on every path,
    // so these scalar callbacks let it go on.
    bool null() { return put(JsonValue(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(JsonValue(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return put(JsonValue(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(JsonValue(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(JsonValue(value)) != nullptr; }
    bool string(string_t& value) { return put(JsonValue(std::move(value))) != nullptr; }
    bool binary(binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }

    bool start_object(std::size_t) { return open(JsonValue::object()); }
    bool start_array(std::size_t) { return open(JsonValue::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Keeps the key for the value that follows. The insert into seen fails when this object
    // already had the key, and put then replaces the old value instead of appending. Both sets
    // take their copy before the key is moved into the frame.
    bool key(string_t& key) {
        Frame& frame = stack_.back();
        frame.repeated = !frame.seen.insert(key).second;
        if (frame.repeated)
            dups_by_path_[frame.path].insert(key);
        frame.key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view text = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto tag_end = text.find("] "); !text.empty() && text[0] == '[' && tag_end != std::string_view::npos)
            text.remove_prefix(tag_end + 2);
        error_ = std::string(text);
        return false;
    }

    const std::string& error() const { return error_; }

    // Containers are copied while their parents grow, so repeated keys are
    // noted by JSON pointer and tied to the finished tree's objects at the
    // end.
    std::map<const object_t*, KeySet> resolve_duplicates() {
        std::map<const object_t*, KeySet> out;
        for (auto& [path, keys] : dups_by_path_) {
            const JsonValue* object = &root_;
            // Tokens are member names or decimal array indexes: {"list", "1"} goes to the member
            // list and then to its element 1. This relies on forget_marks_under having removed
            // paths into replaced values, which might lead nowhere in the final tree.
            for (const std::string& token : path) {
                if (object->is_array())
                    object = &(*object)[std::stoul(token)];
                else
                    object = &object->find(token).value();
            }
            // Moves the key sets out, so the marks can be resolved just once per builder.
            out[object->get_ptr<const object_t*>()] = std::move(keys);
        }
        return out;
    }

private:
    // The members and elements leading from the root to a value.
    using Path = std::vector<std::string>;

    // One open container. key and repeated describe the last key met and matter for objects only;
    // seen grows with every new key of this object.
    struct Frame {
        JsonValue* value;
        Path path;
        std::string key;
        bool repeated = false;
        KeySet seen;
    };

    // The path of the value put next.
    Path next_path() const {
        if (stack_.empty())
            return {};
        const Frame& frame = stack_.back();
        Path path = frame.path;
        // An array's present size is the index its next element will get: with two elements in
        // place the token is "2". The path is therefore right only before the value is put.
        path.push_back(frame.value->is_array() ? std::to_string(frame.value->size()) : frame.key);
        return path;
    }

    // A value that replaces an earlier one under a repeated key takes the
    // place of everything inside that one, its repeated keys included.
    void forget_marks_under(const Path& path) {
        // Paths sort lexicographically, so those beginning with path lie side by side from
        // lower_bound on. For {"a"} this erases {"a"} and {"a", "n"}, but neither {"b"} nor the
        // root's {}, where the repetition of a itself is noted.
        auto it = dups_by_path_.lower_bound(path);
        while (it != dups_by_path_.end() && it->first.size() >= path.size() &&
               std::equal(path.begin(), path.end(), it->first.begin()))
            it = dups_by_path_.erase(it);
    }

    // Places a value where the parser is: the root, the next array element
    // or the member under the last key. Parents are never changed while a
    // child container is open, so the returned pointer stays valid.
    JsonValue* put(JsonValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        auto* object = frame.value->get_ptr<object_t*>();
        if (!frame.repeated) {
            // A key not seen before: append without the map's linear search,
            // so wide objects stay linear to read.
            object->emplace_back(std::move(frame.key), std::move(value));
            return &object->back().second;
        }
        if (!dups_by_path_.empty())
            forget_marks_under(next_path());
        // The member keeps its first position and takes the last value: x, a, y followed by
        // another a still reads x, a, y.
        JsonValue& slot = object->find(frame.key)->second;
        slot = std::move(value);
        return &slot;
    }

    bool open(JsonValue container) {
        // The stack holds the containers already open, so a max_depth of 128 admits 128 levels and
        // refuses the 129th.
        if (stack_.size() >= max_depth_) {
            error_ = fmt::format("nesting deeper than {}", max_depth_);
            return false;
        }
        // Must come before put, which grows the array or moves frame.key away; afterwards the path
        // would be wrong.
        Path path = next_path();
        JsonValue* value = put(std::move(container));
        stack_.push_back(Frame{value, std::move(path), {}, false, {}});
        return true;
    }

    // Drops the container's seen set with its frame; marks already noted in dups_by_path_ stay.
    bool close() {
        stack_.pop_back();
        return true;
    }

    // Belongs to the caller's document, which must outlive the builder.
    JsonValue& root_;
    size_t max_depth_;
    std::map<Path, KeySet> dups_by_path_;
    std::vector<Frame> stack_;
    std::string error_;
};

Error mismatch(const JsonValue& value, std::string_view expected) {
    return Error{fmt::format("expected {}, found {}", expected, describe_json_value(value))};
}

// The parser stores negative integers as signed and other integers as unsigned, while a value made
// from a C++ int is signed, so both kinds are checked against Int. Floats end in the last
// mismatch, as do integers too large for 64 bits, which the parser turns into floats.
template <class Int>
Result<Int> as_integer(const JsonValue& value) {
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    const std::string expected = fmt::format("an integer in {}..{}", lo, hi);
    // Has to be tested first, because is_number_integer also holds for unsigned values:
    // 18446744073709551615 read as int64_t would become -1 and pass as an int64_t.
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(hi))
            return mismatch(value, expected);
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        // For unsigned targets the sign is checked before the cast, since -1 cast to uint64_t is
        // the largest uint64_t and would pass.
        auto v = value.get<int64_t>();
        bool in_range;
        if constexpr (std::is_unsigned_v<Int>)
            in_range = v >= 0 && static_cast<uint64_t>(v) <= static_cast<uint64_t>(hi);
        else
            in_range = v >= static_cast<int64_t>(lo) && v <= static_cast<int64_t>(hi);
        if (!in_range)
            return mismatch(value, expected);
        return static_cast<Int>(v);
    }
    return mismatch(value, expected);
}

}  // namespace

std::string describe_json_value(const JsonValue& value) {
    switch (value.type()) {
    case JsonValue::value_t::null:
        return "null";
    case JsonValue::value_t::boolean:
        return "a boolean";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
        return fmt::format("an integer `{}`", value.dump());
    case JsonValue::value_t::number_float:
        return fmt::format("a floating point number `{}`", value.dump());
    case JsonValue::value_t::string:
        return "a string";
    case JsonValue::value_t::array:
        return "an array";
    case JsonValue::value_t::object:
        return "an object";
    // Reached by nlohmann's remaining kinds, binary and discarded.
    default:
        return "a value";
    }
}

// Finds the object by the address of its storage, so object must be the document's own value; a
// copy has other storage and gives false.
bool JsonDocument::is_duplicate(const JsonValue& object, std::string_view key) const {
    auto storage = object.get_ptr<const JsonValue::object_t*>();
    // get_ptr gives null for a value that is not an object, which has no keys to repeat.
    if (!storage)
        return false;
    auto it = duplicates_.find(storage);
    return it != duplicates_.end() && it->second.find(key) != it->second.end();
}

Result<JsonDocument> parse_json_document(std::string_view text, const JsonParseOptions& options) {
    // nlohmann's parser skips a leading mark by itself, so refusing one has to happen here.
    if (text.substr(0, bom.size()) == bom) {
        if (!options.allow_bom)
            return Error{"unexpected byte-order mark"};
        text.remove_prefix(bom.size());
    }
    if (!is_valid_utf8(text))
        return Error{"invalid UTF-8"};
    JsonDocument doc;
    StrictBuilder builder(doc.root_, options.max_depth);
    try {
        bool ok = JsonValue::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
        // Syntax errors and the builder's own refusals, such as the depth limit, both arrive as
        // false, with the reason in builder.error().
        if (!ok)
            return Error{builder.error().empty() ? std::string("invalid JSON") : builder.error()};
    } catch (const std::exception& e) {
        // Whatever the text, the caller gets an error value, never a throw.
        return Error{fmt::format("invalid JSON: {}", e.what())};
    }
    // Object addresses are final only after the parse. They survive moving doc into the result,
    // because a moved JSON value hands over its heap storage.
    doc.duplicates_ = builder.resolve_duplicates();
    return doc;
}

template <>
Result<bool> json_value_as<bool>(const JsonValue& value) {
    if (!value.is_boolean())
        return mismatch(value, "a boolean");
    return value.get<bool>();
}

template <>
Result<std::string> json_value_as<std::string>(const JsonValue& value) {
    if (!value.is_string())
        return mismatch(value, "a string");
    return value.get<std::string>();
}

template <>
Result<int32_t> json_value_as<int32_t>(const JsonValue& value) {
    return as_integer<int32_t>(value);
}

template <>
Result<uint32_t> json_value_as<uint32_t>(const JsonValue& value) {
    return as_integer<uint32_t>(value);
}

template <>
Result<int64_t> json_value_as<int64_t>(const JsonValue& value) {
    return as_integer<int64_t>(value);
}

template <>
Result<uint64_t> json_value_as<uint64_t>(const JsonValue& value) {
    return as_integer<uint64_t>(value);
}

// Integers are accepted too; beyond 2^53 in magnitude they may be rounded.
template <>
Result<double> json_value_as<double>(const JsonValue& value) {
    if (!value.is_number())
        return mismatch(value, "a number");
    return value.get<double>();
}

// Gives a copy, so is_duplicate no longer recognises the objects in it.
template <>
Result<JsonValue> json_value_as<JsonValue>(const JsonValue& value) {
    return value;
}

// The reader keeps pointers to value and doc, so both must outlive it; the record name is copied.
Result<JsonRecordReader> JsonRecordReader::open(const JsonValue& value, std::string_view record,
                                                const JsonDocument* doc) {
    if (!value.is_object())
        return Error{fmt::format("{}: expected an object, found {}", record, describe_json_value(value))};
    return JsonRecordReader(value, std::string(record), doc);
}

// Tries the name, then the alias. A second hit means both were given, and is_duplicate catches one
// spelling written twice; either way the error names key.name, even if only the alias was
// repeated. Without a document the second check is skipped.
Result<const JsonValue*> JsonRecordReader::find(const JsonKey& key) const {
    const JsonValue* found = nullptr;
    for (std::string_view name : {key.name, key.alias}) {
        if (name.empty())
            continue;
        auto it = object_->find(name);
        if (it == object_->end())
            continue;
        if (found || (doc_ && doc_->is_duplicate(*object_, name)))
            return error_text("duplicate key `" + std::string(key.name) + "`");
        // Points into the object itself, so it is valid as long as that value is.
        found = &*it;
    }
    return found;
}

Error JsonRecordReader::invalid(const JsonKey& key, std::string_view problem) const {
    return Error{fmt::format("{}: `{}`: {}", record_, key.name, problem)};
}

}  // namespace qv
