/*
 * Runs pkcon to install one package and reports its progress while it works. Output arrives in
 * chunks that are gathered into lines, each read by read_pkcon_line, and the latest percentage and
 * status are passed on together. Once pkcon has run, its exit status alone decides success; the
 * collected output only serves the error message.
 */
#include "programs/translate/install.h"

#include <charconv>
#include <cstdlib>

#include "programs/common/child.h"

namespace qv::translation {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value after "<label>:" when the line starts with it.
std::optional<std::string_view> labelled(std::string_view line, std::string_view label) {
    // The colon must follow the label directly; "Percentage:\t40" gives "40".
    if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != ':')
        return std::nullopt;
    return trim(line.substr(label.size() + 1));
}

std::string tail(std::string_view text, size_t max_bytes) {
    text = trim(text);
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return std::string(text.size() > max_bytes ? text.substr(text.size() - max_bytes) : text);
}

}  // namespace

PackageProgress read_pkcon_line(std::string_view line) {
    PackageProgress read;
    if (auto value = labelled(line, "Percentage")) {
        unsigned percent = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), percent);
        // The whole value must be a number up to 100: "40%" and "101" leave percent unset, so the
        // caller keeps its last good value.
        if (ec == std::errc() && end == value->data() + value->size() && percent <= 100)
            read.percent = percent;
    } else if (auto value = labelled(line, "Status"); value && !value->empty()) {
        read.status = std::string(*value);
    }
    return read;
}

std::vector<std::string> pkcon_arguments(std::string_view package) { return {"install", "-y", std::string(package)}; }

Status install_package(std::string_view package, const std::function<void(unsigned, std::string_view)>& progress) {
    auto pkcon = programs::find_on_path("pkcon");
    if (!pkcon)
        return Error{"PackageKit (pkcon) is not available. Install the package " + std::string(package) +
                     " with your system's package manager, for example: sudo apt install " + std::string(package)};
    // pkcon's labels are read, so they must not come translated.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");

    // The locale has to be set before this start, since a running process does not see later
    // changes to its parent's environment.
    auto child = TRY(programs::Child::start(*pkcon, pkcon_arguments(package)));
    unsigned percent = 0;
    std::string status = "Installing " + std::string(package);
    std::string output;
    std::string pending;
    auto line = [&](std::string_view text) {
        auto read = read_pkcon_line(text);
        if (read.status)
            status = *read.status;
        if (read.percent)
            percent = *read.percent;
        // Both values outlive the line, so "Percentage:\t40" after "Status:\tDownloading packages"
        // reports 40 together with that status.
        if (read.status || read.percent)
            progress(percent, status);
    };
    auto code = TRY(child.communicate([&](std::string_view chunk) {
        output += chunk;
        // Bounds memory on long runs: past 64 KiB only the last 16 KiB stay, still far more than
        // the 1000 bytes an error quotes.
        if (output.size() > 64 * 1024)
            output.erase(0, output.size() - 16 * 1024);
        pending += chunk;
        // A chunk may end mid-line, so the remainder waits in pending for the next one. The view
        // passed to line is used before the erase.
        for (size_t newline; (newline = pending.find('\n')) != std::string::npos; pending.erase(0, newline + 1))
            line(std::string_view(pending).substr(0, newline));
    }));
    // The last line may lack a newline and would otherwise go unread.
    if (!pending.empty())
        line(pending);
    if (code != 0) {
        // Error output is preferred; standard output is quoted only when that is empty.
        std::string said = tail(child.error_output(), 1000);
        if (said.empty())
            said = tail(output, 1000);
        return Error{"Installing " + std::string(package) + " failed (pkcon exit status " + std::to_string(code) +
                     ")" + (said.empty() ? "" : ": " + said)};
    }
    return {};
}

}  // namespace qv::translation
