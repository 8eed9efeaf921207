#include "host/platform/media_server.h"

#include "host/core/percent.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sodium.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t max_request_bytes = 16 * 1024;

std::string random_token() {
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string media_type(const fs::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Type {
        const char *ext, *type;
    };
    static constexpr Type types[] = {
        {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},        {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},   {".opus", "audio/ogg"},       {".flac", "audio/flac"},
        {".webm", "video/webm"}, {".mp4", "video/mp4"},   {".m4v", "video/mp4"},        {".mov", "video/quicktime"},
        {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"}, {".wma", "audio/x-ms-wma"},
    };
    for (const auto& t : types)
        if (ext == t.ext)
            return t.type;
    return "application/octet-stream";
}

bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void send_status(int fd, int status, const char* text) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + text +
                           "\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
    send_all(fd, response.data(), response.size());
}

struct Request {
    std::string method, target, host, range;
};

std::optional<Request> read_request(int fd) {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > max_request_bytes)
            return std::nullopt;
    }
    std::istringstream lines(data.substr(0, data.find("\r\n\r\n")));
    std::string line;
    Request request;
    if (!std::getline(lines, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::istringstream first(line);
    std::string version;
    first >> request.method >> request.target >> version;
    if (version.rfind("HTTP/1.", 0) != 0)
        return std::nullopt;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "host")
            request.host = value;
        else if (name == "range")
            request.range = value;
    }
    return request;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" over a file of size bytes.
bool parse_range(const std::string& header, uint64_t size, uint64_t& first, uint64_t& last) {
    if (header.rfind("bytes=", 0) != 0 || size == 0 || header.find(',') != std::string::npos)
        return false;
    std::string spec = header.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string::npos)
        return false;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    auto number = [](const std::string& s, uint64_t& out) {
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoull(s);
        return true;
    };
    if (a.empty()) {
        uint64_t suffix;
        if (!number(b, suffix) || suffix == 0)
            return false;
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
        return true;
    }
    if (!number(a, first) || first >= size)
        return false;
    if (b.empty()) {
        last = size - 1;
    } else {
        if (!number(b, last) || last < first)
            return false;
        last = std::min(last, size - 1);
    }
    return true;
}

}  // namespace

struct MediaServer::Impl {
    int listener = -1;
    uint16_t port = 0;
    std::string token;
    std::function<bool(const fs::path&)> allowed;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    void serve(int fd) {
        auto request = read_request(fd);
        if (!request) {
            ::close(fd);
            return;
        }
        std::string expected_host = "127.0.0.1:" + std::to_string(port);
        std::string prefix = "/" + token + "/";
        if (request->host != expected_host) {
            send_status(fd, 421, "Misdirected Request");
        } else if (request->method != "GET" && request->method != "HEAD") {
            send_status(fd, 405, "Method Not Allowed");
        } else if (request->target.rfind(prefix, 0) != 0) {
            send_status(fd, 404, "Not Found");
        } else {
            std::string encoded = request->target.substr(prefix.size());
            encoded = encoded.substr(0, encoded.find_first_of("?#"));
            send_file(fd, *request, percent_decode_strict(encoded));
        }
        ::close(fd);
    }

    void send_file(int fd, const Request& request, const std::optional<std::string>& path) {
        std::error_code ec;
        if (!path || path->empty() || (*path)[0] != '/') {
            send_status(fd, 404, "Not Found");
            return;
        }
        fs::path real = fs::canonical(*path, ec);
        if (ec || !fs::is_regular_file(real, ec) || !allowed(real)) {
            send_status(fd, 404, "Not Found");
            return;
        }
        int file = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (file >= 0)
                ::close(file);
            send_status(fd, 404, "Not Found");
            return;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        uint64_t first = 0, last = size ? size - 1 : 0;
        int status = 200;
        if (!request.range.empty()) {
            if (!parse_range(request.range, size, first, last)) {
                std::string response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                       std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send_all(fd, response.data(), response.size());
                ::close(file);
                return;
            }
            status = 206;
        }
        uint64_t length = size ? last - first + 1 : 0;
        std::string head = "HTTP/1.1 " + std::string(status == 206 ? "206 Partial Content" : "200 OK") +
                           "\r\nContent-Type: " + media_type(real) + "\r\nContent-Length: " + std::to_string(length) +
                           "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n";
        if (status == 206)
            head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(size) + "\r\n";
        head += "\r\n";
        if (!send_all(fd, head.data(), head.size()) || request.method == "HEAD") {
            ::close(file);
            return;
        }
        char buffer[64 * 1024];
        uint64_t offset = first, left = length;
        while (left > 0) {
            ssize_t n = ::pread(file, buffer, std::min<uint64_t>(sizeof buffer, left), static_cast<off_t>(offset));
            if (n <= 0 || !send_all(fd, buffer, static_cast<size_t>(n)))
                break;
            offset += static_cast<uint64_t>(n);
            left -= static_cast<uint64_t>(n);
        }
        ::close(file);
    }

    void accept_loop() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }
};

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::function<bool(const fs::path&)> allowed) {
    if (sodium_init() < 0)
        return Error{"random source unavailable"};
    auto impl = std::make_unique<Impl>();
    impl->allowed = std::move(allowed);
    impl->token = random_token();
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listener < 0)
        return Error{std::strerror(errno)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener, 64) != 0 ||
        ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::string text = std::strerror(errno);
        ::close(impl->listener);
        return Error{text};
    }
    impl->port = ntohs(address.sin_port);
    impl->acceptor = std::thread([raw = impl.get()] { raw->accept_loop(); });
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    impl_->stopping = true;
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
    ::close(impl_->listener);
}

uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaServer::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace qv::platform
