#pragma once
// The loopback server that lets the page's <audio> and <video> play local
// files (WebKit's media player cannot play custom-scheme sources). It binds
// 127.0.0.1 on a random port, serves only under a per-run secret token,
// checks the Host header, answers Range requests, and asks the caller which
// files are in scope. It sends no CORS headers, so page scripts cannot read
// files through it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/core/result.h"

namespace qv::platform {

class MediaServer {
public:
    // allowed gets the file's real path (symlinks resolved) and says whether
    // it may be served.
    static Result<std::unique_ptr<MediaServer>> start(std::function<bool(const std::filesystem::path&)> allowed);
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
