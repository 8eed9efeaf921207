#pragma once
// Documents cut into the text a translation changes and everything it keeps
// byte for byte: in a transcript the header lines (the language line names
// the target instead), speaker labels, segment stamps and inline time
// marks; in a segment file the ids and times.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/result.h"

namespace qv::translation {

class CutDocument {
public:
    void keep(std::string_view text);
    // Whitespace at either end of text is kept; what lies between, when
    // not empty, becomes a piece to translate.
    void translate(std::string_view text);

    const std::vector<std::string>& pieces() const { return pieces_; }
    // The document with the pieces replaced by translations, in order.
    std::string join(const std::vector<std::string>& translations) const;

private:
    struct Part {
        std::string kept;
        bool piece = false;
    };
    std::vector<Part> parts_;
    std::vector<std::string> pieces_;
};

// A transcript: header, blank and stray lines before the first segment
// kept; the text of segment and continuation lines translated between
// their time marks; the first "Language:" line rewritten to to_code.
CutDocument cut_transcript(std::string_view text, std::string_view to_code);

// A segment file (a JSON array of {id, start_time, end_time, text}), each
// segment's text its own document, so the pieces of all of them go
// to one translation run and come back per segment.
class SegmentDocument {
public:
    static Result<SegmentDocument> parse(std::string_view json_text);

    std::vector<std::string> pieces() const;
    // The translated segment file, pretty-printed like the host writes it.
    Result<std::string> join(const std::vector<std::string>& translations) const;

private:
    struct Segment {
        nlohmann::ordered_json id, start_time, end_time;  // kept as read
        CutDocument text;
    };
    std::vector<Segment> segments_;
};

}  // namespace qv::translation
