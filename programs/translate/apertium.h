#pragma once
// One apertium run translates every piece of a document. The pieces travel
// in apertium's stream format separated by NUL bytes, with apertium told to
// flush at each of them (-z), so every piece is translated on its own and
// comes back in its place; unknown words are left unmarked (-u).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv::translation {

struct ApertiumRun {
    std::filesystem::path program;   // the apertium command
    std::filesystem::path data_dir;  // holds modes/<mode>.mode
    std::string mode;
};

// A piece as stream text: characters with a meaning in the stream escaped,
// line breaks and tabs kept as format blocks, other control characters
// dropped.
std::string stream_escape(std::string_view piece);

// Stream text back to plain text: escapes resolved, format blocks opened.
std::string stream_unformat(std::string_view stream);

// The marks apertium puts before words it could not handle ("*", "#", "@")
// removed, unless the source itself holds that character.
std::string drop_unknown_marks(std::string_view source, std::string_view translated);

// Pieces from a NUL-separated output of `expected` pieces: only empty
// leftovers may follow the last one; anything else means the output does
// not line up with the input, which is an error rather than a guess.
Result<std::vector<std::string>> split_flushed_output(std::string_view output, size_t expected);

// The arguments after the program: stream format, unknown words unmarked,
// a flush at every NUL, the data folder and the mode.
std::vector<std::string> apertium_arguments(const ApertiumRun& run);

// Translates each piece, in order. progress(done) runs as pieces come back.
Result<std::vector<std::string>> translate_pieces(const ApertiumRun& run, const std::vector<std::string>& pieces,
                                                  const std::function<void(size_t done)>& progress);

}  // namespace qv::translation
