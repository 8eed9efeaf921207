// A stand-in for the back-end programs in tests. Copied under any program
// name, it follows a scenario: the file named by QV_FAKE_SCENARIO, else
// <its own path>.scenario. One step per line:
//   out TEXT / err TEXT        print TEXT and "\n" on stdout / stderr
//   outraw TEXT / errraw TEXT  the same without "\n"
//   repeat N out|err TEXT      print TEXT N times ("{i}" becomes the index)
//   sleep MS
//   write PATH TEXT            write a file ("$N" as PATH: the N-th argument)
//   await PATH                 block until PATH exists (at most a minute), so
//                              a test can hold the program at a step
//   record PATH                argv, environment, working folder and open
//                              descriptors as JSON
//   wait-signal                block until a signal ends the program
//   wait-term                  block until SIGTERM, then go on with the next
//                              step (a program that finishes its work); a
//                              SIGTERM that comes earlier waits for it
//   ignore-term                SIGTERM no longer ends the program
//   grandchild MS PIDFILE      leave a child holding stdout/stderr for MS
//   grandchild-escape MS PIDFILE  the same, in a session of its own
//   grandchild-quiet MS PIDFILE   a child in the group that holds no pipe
//   exit CODE
//   only-with ARG              the steps up to the next only-with run only
//                              when ARG is among the arguments ("*": always),
//                              so one scenario can tell a program's modes apart
//   write-output EXT TEXT      write the file the "-o" template names, with
//                              "%(ext)s" as EXT and "%%" as "%"
// TEXT understands \n \r \t \\ and \xHH, so any bytes can be printed.
// Without a scenario the program exits 0.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x':
            if (i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            break;
        default: out += '\\'; out += next;
        }
    }
    return out;
}

void put(FILE* stream, const std::string& bytes) {
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fflush(stream);
}

std::string rest_after(const std::string& line, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words; ++i) {
        pos = line.find(' ', pos);
        if (pos == std::string::npos)
            return "";
        ++pos;
    }
    return line.substr(pos);
}

std::string resolve_path(const std::string& word, const std::vector<std::string>& args) {
    if (word.size() > 1 && word[0] == '$')
        return args.at(std::stoul(word.substr(1)));
    return word;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

void record(const std::string& path, const std::vector<std::string>& args) {
    nlohmann::json out;
    out["argv"] = args;
    nlohmann::json env = nlohmann::json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq != std::string::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    out["env"] = env;
    char cwd[4096];
    out["cwd"] = getcwd(cwd, sizeof cwd) ? cwd : "";
    out["pid"] = getpid();
    out["pgid"] = getpgrp();
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            int fd = std::atoi(entry->d_name);
            if (fd != own)
                fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    out["fds"] = fds;
    write_file(path, out.dump());
}

void grandchild(int ms, const std::string& pid_file, bool escape, bool quiet) {
    pid_t pid = fork();
    if (pid == 0) {
        if (escape)
            setsid();
        if (quiet)
            for (int fd = 0; fd < 3; ++fd)
                close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        _exit(0);
    }
    write_file(pid_file, std::to_string(pid));
}

sigset_t term_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string scenario_path;
    if (const char* env = std::getenv("QV_FAKE_SCENARIO"); env && *env)
        scenario_path = env;
    else
        scenario_path = std::string(argv[0]) + ".scenario";
    // Read whole first, so the scenario file is not open while the steps run.
    std::vector<std::string> steps;
    {
        std::ifstream scenario(scenario_path);
        for (std::string line; std::getline(scenario, line);)
            steps.push_back(line);
    }
    // Held from the start, so a SIGTERM before the wait is not lost.
    if (std::any_of(steps.begin(), steps.end(), [](const std::string& s) { return s.rfind("wait-term", 0) == 0; })) {
        sigset_t term = term_set();
        sigprocmask(SIG_BLOCK, &term, nullptr);
    }
    bool active = true;
    for (const auto& line : steps) {
        std::istringstream words(line);
        std::string step;
        words >> step;
        if (step == "only-with") {
            std::string arg;
            words >> arg;
            active = arg == "*" || std::find(args.begin() + 1, args.end(), arg) != args.end();
            continue;
        }
        if (!active)
            continue;
        if (step == "write-output") {
            std::string ext;
            words >> ext;
            auto at = std::find(args.begin() + 1, args.end(), "-o");
            if (at == args.end() || at + 1 == args.end())
                return 64;
            std::string path = *(at + 1), out;
            for (size_t i = 0; i < path.size(); ++i) {
                if (path.compare(i, 7, "%(ext)s") == 0) {
                    out += ext;
                    i += 6;
                } else if (path.compare(i, 2, "%%") == 0) {
                    out += '%';
                    ++i;
                } else {
                    out += path[i];
                }
            }
            write_file(out, unescape(rest_after(line, 2)));
        } else if (step == "out" || step == "err") {
            put(step == "out" ? stdout : stderr, unescape(rest_after(line, 1)) + "\n");
        } else if (step == "outraw" || step == "errraw") {
            put(step == "outraw" ? stdout : stderr, unescape(rest_after(line, 1)));
        } else if (step == "repeat") {
            long count;
            std::string stream;
            words >> count >> stream;
            std::string text = unescape(rest_after(line, 3));
            FILE* target = stream == "out" ? stdout : stderr;
            for (long i = 0; i < count; ++i) {
                std::string one = text;
                if (auto at = one.find("{i}"); at != std::string::npos)
                    one.replace(at, 3, std::to_string(i));
                fwrite(one.data(), 1, one.size(), target);
                fputc('\n', target);
            }
            fflush(target);
        } else if (step == "sleep") {
            long ms;
            words >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (step == "write") {
            std::string path;
            words >> path;
            write_file(resolve_path(path, args), unescape(rest_after(line, 2)));
        } else if (step == "await") {
            std::string path;
            words >> path;
            path = resolve_path(path, args);
            for (int i = 0; i < 60000 && access(path.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (step == "record") {
            std::string path;
            words >> path;
            record(resolve_path(path, args), args);
        } else if (step == "wait-signal") {
            for (;;)
                pause();
        } else if (step == "wait-term") {
            sigset_t term = term_set();
            int got = 0;
            sigwait(&term, &got);
        } else if (step == "ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (step == "grandchild" || step == "grandchild-escape" || step == "grandchild-quiet") {
            int ms;
            std::string pid_file;
            words >> ms >> pid_file;
            grandchild(ms, pid_file, step == "grandchild-escape", step == "grandchild-quiet");
        } else if (step == "exit") {
            int code;
            words >> code;
            return code;
        }
    }
    return 0;
}
