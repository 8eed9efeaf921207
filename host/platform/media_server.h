#pragma once
// The loopback server that lets the page's <audio> and <video> play local
// files (WebKit's media player cannot play custom-scheme sources). It binds
// 127.0.0.1 on a random port, serves only under a per-run secret token,
// checks the Host header, answers Range requests, and asks the caller which
// files are in scope. It sends no CORS headers, so page scripts cannot read
// files through it.
//
// One thread serves every connection from an event loop, file bodies go out
// in chunks straight from the file, and the number of connections and the
// time each may take are bounded, so floods of idle or slow clients and a
// full descriptor table cost neither threads nor a spinning core.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/core/result.h"

namespace qv::platform {

struct MediaServerLimits {
    // Open connections at most; a new one beyond it pushes out the oldest
    // that has not finished sending its request.
    size_t max_connections = 256;
    // From accepting a connection to its whole request head.
    std::chrono::milliseconds header_timeout{10000};
    // The longest a response may go without the client taking any of it.
    std::chrono::milliseconds send_timeout{60000};
};

class MediaServer {
public:
    // allowed gets the file's real path (symlinks resolved) and says whether
    // it may be served. It runs on the server's thread.
    static Result<std::unique_ptr<MediaServer>> start(std::function<bool(const std::filesystem::path&)> allowed,
                                                      MediaServerLimits limits = {});
    ~MediaServer();

    uint16_t port() const;
    // "http://127.0.0.1:PORT/TOKEN/": a file's URL is this followed by its
    // absolute path, percent-encoded as one component.
    std::string base_url() const;
    std::string origin() const;

private:
    struct Impl;
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
