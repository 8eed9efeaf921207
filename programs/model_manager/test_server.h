#pragma once
// Test support: a loopback model mirror (http, or https with a generated
// certificate), a private temp folder and a child-process runner.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qv::models::test_support {

// A private folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Deterministic bytes that differ from file to file.
std::string generated_bytes(std::size_t size, unsigned seed);

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

struct SeenRequest {
    std::string path;
    std::string range;  // the Range header, empty when none
};

// Serves files under /models/<name> on 127.0.0.1, with faults on request.
class MirrorServer {
public:
    // With a certificate folder the server speaks https with a certificate
    // for 127.0.0.1 made there (cert.pem is its own CA).
    explicit MirrorServer(const std::filesystem::path* tls_folder = nullptr);
    ~MirrorServer();

    std::string base_url() const;  // ".../models"
    std::string origin() const;    // "http(s)://127.0.0.1:<port>"

    void serve(const std::string& name, std::string body);
    // The next `times` responses for name end the connection after `bytes` body bytes.
    void drop_after(const std::string& name, std::size_t bytes, int times = 1);
    // Answers 200 with the whole file whatever Range says.
    void ignore_range(const std::string& name);
    void redirect(const std::string& name, const std::string& location);
    // Responses stall (before any body byte) until release().
    void hold();
    void release();
    // Sleep between 16 KiB body pieces, to make a download last a while.
    void slow_down(std::chrono::microseconds pause);
    std::vector<SeenRequest> requests() const;

private:
    struct File {
        std::string body;
        std::size_t drop_after = 0;
        int drops = 0;
        bool ignore_range = false;
        std::string redirect;
    };
    void handle(const std::string& name, const std::string& range, void* response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::chrono::microseconds pause_{0};
    std::map<std::string, File> files_;
    std::vector<SeenRequest> requests_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv with env added to this process's environment; no shell.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

}  // namespace qv::models::test_support
