#pragma once
// The recorder's marker lines. Standard output: "READY",
// "STATUS:<status>:<message>", "TEXT:<line>:<text>", "LINE_BREAK",
// "RESULT:<text>". Standard error: "ERROR:<message>". Each is one line,
// flushed at once; line breaks inside texts become spaces.

#include <cstdio>
#include <mutex>
#include <string_view>

namespace qv::dictation {

class Output {
public:
    Output(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void ready();
    void status(std::string_view status, std::string_view message);
    void text(int line, std::string_view text);
    void line_break();
    void result(std::string_view text);
    void error(std::string_view message);

private:
    void line(std::FILE* stream, std::string_view prefix, std::string_view rest);

    std::FILE* out_;
    std::FILE* err_;
    std::mutex mutex_;
};

}  // namespace qv::dictation
