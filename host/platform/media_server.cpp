#include "host/platform/media_server.h"

#include "host/core/data_file.h"
#include "host/core/percent.h"
#include "host/platform/random_token.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qv::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t max_request_bytes = 16 * 1024;
// Accepted per turn of the loop, so requests already waiting are read
// between bursts of new connections.
constexpr int accept_burst = 64;
// Bytes handed to one sendfile call: big enough for full speed, small
// enough that one client never holds the loop for long.
constexpr size_t send_chunk = 4 * 1024 * 1024;
constexpr auto sweep_interval = std::chrono::milliseconds(200);
// How long accepting rests when the system has no descriptor to give.
constexpr auto accept_pause = std::chrono::milliseconds(100);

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

std::string status_response(int status, const char* text) {
    return "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Length: 0\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
}

struct Request {
    std::string method, target, host, range;
};

// The request head (up to its blank line), or none when it is not HTTP/1.x.
std::optional<Request> parse_request(std::string_view head) {
    std::istringstream lines{std::string(head)};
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
        return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc{};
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

struct Connection {
    int fd = -1;
    bool responding = false;
    Clock::time_point accepted;
    Clock::time_point deadline;
    std::string received;
    std::string head;
    size_t head_sent = 0;
    int file = -1;
    off_t offset = 0;
    uint64_t left = 0;

    ~Connection() {
        if (file >= 0)
            ::close(file);
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

struct MediaServer::Impl {
    int listener = -1;
    int epoll = -1;
    int wake = -1;
    // Held so that a full descriptor table can still take one connection
    // off the queue (and close it) instead of seeing it ready forever.
    int reserve = -1;
    uint16_t port = 0;
    std::string token;
    MediaServerLimits limits;
    std::function<bool(const fs::path&)> allowed;
    std::atomic<bool> stopping{false};
    std::thread loop;

    std::map<int, std::unique_ptr<Connection>> connections;
    bool accepting = true;
    Clock::time_point resume_accepting;

    ~Impl() {
        connections.clear();
        for (int fd : {listener, epoll, wake, reserve})
            if (fd >= 0)
                ::close(fd);
    }

    void run() {
        epoll_event events[64];
        auto next_sweep = Clock::now() + sweep_interval;
        while (!stopping) {
            int ready = ::epoll_wait(epoll, events, 64, static_cast<int>(sweep_interval.count()));
            for (int i = 0; i < ready; ++i) {
                int fd = events[i].data.fd;
                if (fd == wake)
                    continue;
                if (fd == listener) {
                    accept_some();
                    continue;
                }
                auto it = connections.find(fd);
                if (it == connections.end())
                    continue;
                if (!advance(*it->second))
                    connections.erase(it);
            }
            auto now = Clock::now();
            if (now >= next_sweep) {
                sweep(now);
                next_sweep = now + sweep_interval;
            }
        }
    }

    void watch(int fd, uint32_t events, int op) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll, op, fd, &event);
    }

    void pause_accepting() {
        if (!accepting)
            return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
        accepting = false;
        resume_accepting = Clock::now() + accept_pause;
    }

    void sweep(Clock::time_point now) {
        for (auto it = connections.begin(); it != connections.end();) {
            if (now >= it->second->deadline)
                it = connections.erase(it);
            else
                ++it;
        }
        if (!accepting && now >= resume_accepting) {
            if (reserve < 0)
                reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            watch(listener, EPOLLIN, EPOLL_CTL_ADD);
            accepting = true;
        }
    }

    // The table is full: drop the oldest connection still sending its
    // request, or, when every one is being answered, the newcomer.
    bool make_room() {
        if (connections.size() < limits.max_connections)
            return true;
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (!it->second->responding && (oldest == connections.end() || it->second->accepted < oldest->second->accepted))
                oldest = it;
        if (oldest == connections.end())
            return false;
        connections.erase(oldest);
        return true;
    }

    void accept_some() {
        for (int n = 0; n < accept_burst; ++n) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // Free the spare descriptor to take the connection off
                    // the queue and refuse it; without a spare, rest.
                    if (reserve >= 0) {
                        ::close(reserve);
                        reserve = -1;
                        int dropped = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                        if (dropped >= 0)
                            ::close(dropped);
                        reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                        if (reserve >= 0)
                            continue;
                    }
                    pause_accepting();
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    pause_accepting();
                }
                return;
            }
            if (!make_room()) {
                ::close(fd);
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->accepted = Clock::now();
            connection->deadline = connection->accepted + limits.header_timeout;
            watch(fd, EPOLLIN, EPOLL_CTL_ADD);
            // The request is often there already: read it now, so a burst
            // of newcomers cannot push it out before it is answered.
            Connection& raw = *connection;
            connections.emplace(fd, std::move(connection));
            if (!advance(raw))
                connections.erase(fd);
        }
    }

    // Moves one connection on; false when it is done with.
    bool advance(Connection& c) {
        if (!c.responding) {
            char buffer[4096];
            for (;;) {
                ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    c.received.append(buffer, static_cast<size_t>(n));
                    auto end = c.received.find("\r\n\r\n");
                    if (end != std::string::npos) {
                        respond(c, c.received.substr(0, end));
                        break;
                    }
                    if (c.received.size() > max_request_bytes)
                        return false;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return true;
                return false;  // closed or failed before a whole request
            }
        }
        return send_some(c);
    }

    void respond(Connection& c, std::string_view head) {
        c.responding = true;
        c.received.clear();
        c.deadline = Clock::now() + limits.send_timeout;
        watch(c.fd, EPOLLOUT, EPOLL_CTL_MOD);
        auto request = parse_request(head);
        if (!request) {
            c.head = status_response(400, "Bad Request");
            return;
        }
        std::string expected_host = "127.0.0.1:" + std::to_string(port);
        std::string prefix = "/" + token + "/";
        if (request->host != expected_host) {
            c.head = status_response(421, "Misdirected Request");
        } else if (request->method != "GET" && request->method != "HEAD") {
            c.head = status_response(405, "Method Not Allowed");
        } else if (request->target.rfind(prefix, 0) != 0) {
            c.head = status_response(404, "Not Found");
        } else {
            std::string encoded = request->target.substr(prefix.size());
            encoded = encoded.substr(0, encoded.find_first_of("?#"));
            prepare_file(c, *request, percent_decode_strict(encoded));
        }
    }

    bool in_scope(const fs::path& real) {
        // The loop thread must outlive whatever the caller's check does.
        try {
            return allowed(real);
        } catch (...) {
            return false;
        }
    }

    void prepare_file(Connection& c, const Request& request, const std::optional<std::string>& path) {
        std::error_code ec;
        if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) {
            c.head = status_response(404, "Not Found");
            return;
        }
        fs::path real = fs::canonical(*path, ec);
        // Opened without links and without waiting: a FIFO or a link put in
        // place after the check would otherwise hold or mislead the server.
        int file = -1;
        if (!ec && in_scope(real))
            if (auto opened = open_real_regular_file(real); opened.ok())
                file = opened->release();
        struct stat st {};
        if (file < 0 || ::fstat(file, &st) != 0) {
            if (file >= 0)
                ::close(file);
            c.head = status_response(404, "Not Found");
            return;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        uint64_t first = 0, last = size ? size - 1 : 0;
        int status = 200;
        if (!request.range.empty()) {
            if (!parse_range(request.range, size, first, last)) {
                ::close(file);
                c.head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                return;
            }
            status = 206;
        }
        uint64_t length = size ? last - first + 1 : 0;
        c.head = "HTTP/1.1 " + std::string(status == 206 ? "206 Partial Content" : "200 OK") +
                 "\r\nContent-Type: " + media_type(real) + "\r\nContent-Length: " + std::to_string(length) +
                 "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n";
        if (status == 206)
            c.head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                      std::to_string(size) + "\r\n";
        c.head += "\r\n";
        if (request.method == "HEAD" || length == 0) {
            ::close(file);
            return;
        }
        c.file = file;
        c.offset = static_cast<off_t>(first);
        c.left = length;
    }

    // Sends what the socket takes now; false once everything went out or
    // the client is gone.
    bool send_some(Connection& c) {
        bool progressed = false;
        while (c.head_sent < c.head.size()) {
            ssize_t n = ::send(c.fd, c.head.data() + c.head_sent, c.head.size() - c.head_sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return keep_waiting(c, progressed);
            if (n <= 0)
                return false;
            c.head_sent += static_cast<size_t>(n);
            progressed = true;
        }
        while (c.left > 0) {
            ssize_t n = ::sendfile(c.fd, c.file, &c.offset, std::min<uint64_t>(c.left, send_chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return keep_waiting(c, progressed);
            if (n <= 0)
                return false;  // failed, or the file shrank under us
            c.left -= static_cast<uint64_t>(n);
            progressed = true;
            // Others get their turn; the socket says when it takes more.
            if (c.left > 0 && static_cast<size_t>(n) >= send_chunk)
                return keep_waiting(c, true);
        }
        return false;
    }

    bool keep_waiting(Connection& c, bool progressed) {
        if (progressed)
            c.deadline = Clock::now() + limits.send_timeout;
        return true;
    }
};

Result<std::unique_ptr<MediaServer>> MediaServer::start(std::function<bool(const fs::path&)> allowed,
                                                        MediaServerLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->allowed = std::move(allowed);
    impl->limits = limits;
    impl->token = random_hex(24);
    if (impl->token.empty())
        return Error{"random source unavailable"};
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl->reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (impl->listener < 0 || impl->epoll < 0 || impl->wake < 0)
        return Error{std::strerror(errno)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener, SOMAXCONN) != 0 ||
        ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Error{std::strerror(errno)};
    impl->port = ntohs(address.sin_port);
    impl->watch(impl->listener, EPOLLIN, EPOLL_CTL_ADD);
    impl->watch(impl->wake, EPOLLIN, EPOLL_CTL_ADD);
    try {
        impl->loop = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    impl_->stopping = true;
    uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
    if (impl_->loop.joinable())
        impl_->loop.join();
}

uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaServer::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace qv::platform
