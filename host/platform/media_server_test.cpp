/*
 * Runs a real server on loopback and checks it from outside, through hand-written HTTP requests
 * over plain sockets. The fixture builds a small directory tree with a file in scope, one outside
 * and a symlink between them, then starts a server whose callback admits only paths under the
 * scope. The later tests crowd, stall or starve that server. They rely on client and server
 * sharing one process, so its descriptor limit, thread count and CPU time cover both sides.
 */
#include "host/platform/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// One raw request, so the Host header and the target are exactly ours.
std::string request(uint16_t port, const std::string& target, const std::string& host, const std::string& extra = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return "connect failed";
    // extra goes in just before the blank line that ends the head, so it must be empty or whole
    // header lines, each with its own CRLF.
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    ::send(fd, text.data(), text.size(), 0);
    std::string response;
    char buffer[4096];
    // Reads until the peer closes or an error occurs, with no timeout: the call returns only
    // because the server ends the connection after its response.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return response;
}

// Slashes are escaped too, which makes an absolute path a single URL component: "/a b.wav" becomes
// "%2Fa%20b.wav". The unsigned char keeps bytes above 0x7F from reaching isalnum as negative
// values.
std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A connection opened without waiting for it to be accepted.
int connect_later(uint16_t port) {
    // On a non-blocking socket connect returns at once, usually with the handshake still under
    // way, so its result is not checked. Callers that want to send poll for POLLOUT first.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Linux keeps one entry per thread of the process in this directory.
size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Counts the CPU time of all threads in the process, so a spinning server thread shows up even
// while the test thread sleeps.
double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads until the peer closes (end of stream or a reset) or ms pass; the
// bytes read, or none when the peer kept the connection open.
std::optional<size_t> read_until_closed(int fd, int ms) {
    char buffer[65536];
    size_t total = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms so that the deadline is checked again even when nothing
        // arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            total += static_cast<size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return total;
    }
    return std::nullopt;
}

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// State shared by the tests: a fresh tree and a running server for each one.
class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override { start_server({}); }
    void start_server(MediaServerLimits limits) {
        // A test may call this again to change the limits, so the old server goes before the tree
        // it serves is deleted and rebuilt. Files a test adds must therefore be written after the
        // call.
        server.reset();
        root = fs::temp_directory_path() / ("qv-media-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "scope" / "sub");
        fs::create_directories(root / "outside");
        std::ofstream(root / "scope" / "sub" / "a.wav", std::ios::binary) << "0123456789";
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        fs::create_symlink(root / "outside" / "secret.txt", root / "scope" / "link.wav");
        // The callback receives paths with symlinks resolved, so the scope must be resolved as
        // well; otherwise a temporary directory reached through a symlink would make every file
        // look outside.
        scope = fs::canonical(root / "scope");
        auto started = MediaServer::start(
            [this](const fs::path& real) {
                // scope/sub/a.wav gives "sub/a.wav" and passes; outside/secret.txt gives
                // "../outside/secret.txt" and is refused for its first component. An empty result
                // means no relative path exists.
                auto rel = real.lexically_relative(scope);
                return !rel.empty() && *rel.begin() != "..";
            },
            limits);
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
        host = "127.0.0.1:" + std::to_string(server->port());
        token = server->base_url().substr(server->origin().size());  // "/TOKEN/"
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(root);
    }
    std::string get(const fs::path& file, const std::string& extra = "") {
        return request(server->port(), token + encode(file.string()), host, extra);
    }

    fs::path root, scope;
    std::unique_ptr<MediaServer> server;
    std::string host, token;
};

}  // namespace

TEST_F(MediaServerTest, ServesWholeFilesAndRanges) {
    auto whole = get(root / "scope/sub/a.wav");
    EXPECT_TRUE(whole.starts_with("HTTP/1.1 200")) << whole;
    EXPECT_NE(whole.find("Content-Type: audio/wav"), std::string::npos);
    EXPECT_NE(whole.find("Accept-Ranges: bytes"), std::string::npos);
    EXPECT_EQ(whole.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_EQ(body_of(whole), "0123456789");

    struct Case {
        std::string range, status, body, content_range;
    };
    // The file has 10 bytes, offsets 0 to 9. "-3" asks for the last three, so it starts at 10 - 3
    // = 7, and an end of 100 is cut to 9. A start at 10, a reversed range and an unknown unit all
    // give 416, with the size alone in Content-Range.
    const Case cases[] = {
        {"bytes=2-5", "206", "2345", "bytes 2-5/10"},
        {"bytes=7-", "206", "789", "bytes 7-9/10"},
        {"bytes=-3", "206", "789", "bytes 7-9/10"},
        {"bytes=8-100", "206", "89", "bytes 8-9/10"},
        {"bytes=10-", "416", "", "bytes */10"},
        {"bytes=5-2", "416", "", "bytes */10"},
        {"items=0-1", "416", "", "bytes */10"},
    };
    for (const auto& c : cases) {
        auto response = get(root / "scope/sub/a.wav", "Range: " + c.range + "\r\n");
        EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status)) << c.range << ": " << response;
        EXPECT_EQ(body_of(response), c.body) << c.range;
        EXPECT_NE(response.find("Content-Range: " + c.content_range), std::string::npos) << c.range;
    }
}

TEST_F(MediaServerTest, RefusesEverythingOutsideItsScope) {
    struct Case {
        std::string target, host, status;
    };
    const std::string good = token + encode((root / "scope/sub/a.wav").string());
    // A wrong Host gives 421, even localhost with the right port. The rest give 404, among them a
    // path that begins inside the scope but climbs out through "..", a symlink leading outside, a
    // directory, a relative path and a cut-off percent escape.
    const Case cases[] = {
        {good, "localhost:" + std::to_string(server->port()), "421"},
        {good, "evil.example:80", "421"},
        {"/wrongtoken/" + encode((root / "scope/sub/a.wav").string()), host, "404"},
        {token + encode((root / "scope/sub/../../outside/secret.txt").string()), host, "404"},
        {token + encode((root / "scope/link.wav").string()), host, "404"},
        {token + encode((root / "scope/sub").string()), host, "404"},
        {token + encode("relative/a.wav"), host, "404"},
        {token + "%2Fetc%2Fpasswd", host, "404"},
        {token + "%2", host, "404"},
    };
    for (const auto& c : cases) {
        auto response = request(server->port(), c.target, c.host);
        EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status)) << c.target << " @ " << c.host << ": " << response;
        EXPECT_EQ(response.find("secret"), std::string::npos);
    }
}


TEST_F(MediaServerTest, AFifoInScopeIsRefusedWithoutHoldingTheServer) {
    // Opening a FIFO for reading normally blocks until a writer appears, which would stall the
    // server's only thread; the second request shows that it still answers.
    ASSERT_EQ(::mkfifo((root / "scope/pipe.wav").c_str(), 0600), 0);
    auto response = get(root / "scope/pipe.wav");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 404")) << response;
    EXPECT_TRUE(get(root / "scope/sub/a.wav").starts_with("HTTP/1.1 200"));
}

namespace {

// Raises the descriptor limit for the floods below (client and server ends
// both live in this process) and puts it back afterwards.
struct DescriptorLimit {
    rlimit saved{};
    explicit DescriptorLimit(rlim_t wanted) {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        // The soft limit cannot go above the hard one, so the result may be less than wanted;
        // current() tells what is in force. A small value lowers the limit instead.
        raised.rlim_cur = std::min(wanted, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    rlim_t current() const {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }
};

}  // namespace

TEST_F(MediaServerTest, AFloodOfIdleAndHalfOpenConnectionsLeavesTheServerAnswering) {
    DescriptorLimit limit(8192);
    // Each connection takes two descriptors here, one per end, and 100 are left for everything
    // else. A limit of 8192 would allow (8192 - 100) / 2 = 4046, so 3000 is used; 4096 would allow
    // 1998.
    const size_t flood = std::min<size_t>(3000, (limit.current() - 100) / 2);
    ASSERT_GE(flood, 1000u) << "descriptor limit too low";
    size_t threads_before = thread_count();

    // Idle sockets, half-sent request heads and heads whose sender then
    // stopped writing, all at once.
    std::vector<int> clients;
    // Lacks the closing blank line, so the server never sees a complete head.
    const std::string partial = "GET " + token + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (size_t i = 0; i < flood; ++i) {
        int fd = connect_later(server->port());
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        // By remainder: 0 stays idle, 1 sends half a head, 2 does so and then shuts its writing
        // side. The server may already have dropped the socket, hence MSG_NOSIGNAL.
        if (i % 3 != 0) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
        }
        if (i % 3 == 2)
            ::shutdown(fd, SHUT_WR);
    }

    for (int round = 0; round < 3; ++round) {
        auto response = get(root / "scope/sub/a.wav", "Range: bytes=2-5\r\n");
        EXPECT_TRUE(response.starts_with("HTTP/1.1 206")) << response;
        EXPECT_EQ(body_of(response), "2345");
    }
    EXPECT_LE(thread_count(), threads_before + 1);
    for (int fd : clients)
        ::close(fd);
}

TEST_F(MediaServerTest, IdleAndStalledClientsAreCutOffInTime) {
    start_server({.max_connections = 256,
                  .header_timeout = std::chrono::milliseconds(300),
                  .send_timeout = std::chrono::milliseconds(300)});
    std::ofstream(root / "scope/big.wav", std::ios::binary) << std::string(32 << 20, 'x');

    int idle = connect_later(server->port());
    // A reader that asks for a large file and never reads: once its socket
    // is full, nothing moves and the server lets it go.
    int stalled = connect_later(server->port());
    pollfd p{stalled, POLLOUT, 0};
    ::poll(&p, 1, 1000);
    std::string text = "GET " + token + encode((root / "scope/big.wav").string()) + " HTTP/1.1\r\nHost: " + host +
                       "\r\n\r\n";
    ::send(stalled, text.data(), text.size(), MSG_NOSIGNAL);

    EXPECT_TRUE(get(root / "scope/sub/a.wav").starts_with("HTTP/1.1 200"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Zero means closed without a byte of response; a connection still open would give no value
    // and fail too.
    EXPECT_EQ(read_until_closed(idle, 2000), 0u);
    // Closed with most of the file never sent.
    auto received = read_until_closed(stalled, 5000);
    ASSERT_TRUE(received.has_value());
    EXPECT_LT(*received, size_t{32} << 20);
    ::close(idle);
    ::close(stalled);
}

TEST_F(MediaServerTest, AFullDescriptorTableNeitherSpinsNorStopsTheServer) {
    // Fill this process's table, then leave a connection waiting that the
    // server cannot take.
    DescriptorLimit limit(512);
    std::vector<int> filler;
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    // Frees exactly one descriptor, which the client socket below takes. The server then has none
    // left to accept with, while the connection stays pending on its listener.
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    int waiting = connect_later(server->port());
    ASSERT_GE(waiting, 0);

    double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    double used = process_cpu_seconds() - before;
    // A loop retrying the accept without pause would use close to a full second here.
    EXPECT_LT(used, 0.3) << "CPU seconds used while the table was full";

    ::close(waiting);
    for (int fd : filler)
        ::close(fd);
    // With descriptors free again, the server must resume accepting.
    EXPECT_TRUE(get(root / "scope/sub/a.wav").starts_with("HTTP/1.1 200"));
}

}  // namespace qv::platform
