#include "host/platform/media_server.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    ::send(fd, text.data(), text.size(), 0);
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return response;
}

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

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("qv-media-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "scope" / "sub");
        fs::create_directories(root / "outside");
        std::ofstream(root / "scope" / "sub" / "a.wav", std::ios::binary) << "0123456789";
        std::ofstream(root / "outside" / "secret.txt") << "secret";
        fs::create_symlink(root / "outside" / "secret.txt", root / "scope" / "link.wav");
        scope = fs::canonical(root / "scope");
        auto started = MediaServer::start([this](const fs::path& real) {
            auto rel = real.lexically_relative(scope);
            return !rel.empty() && *rel.begin() != "..";
        });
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

}  // namespace qv::platform
