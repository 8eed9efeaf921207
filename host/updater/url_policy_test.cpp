#include "host/updater/url_policy.h"

#include <gtest/gtest.h>

#include "host/shell/testing.h"

namespace qv {
namespace {

using testing::ScopedEnv;

const std::string https_message = " URL must use HTTPS (or localhost HTTP for development): ";

TEST(ParseWebUrl, HostsComeOutSerialisedAsTheStandardSays) {
    struct Case {
        const char* url;
        std::optional<std::string> host;  // nullopt: parsing fails
    };
    const Case cases[] = {
        {"https://Example.COM/a", "example.com"},
        {"HTTPS://example.com", "example.com"},
        {"https://user:pw@example.com/", "example.com"},
        {"http://localhost@evil.example/", "evil.example"},
        {"http://evil.example\\@localhost/", "evil.example"},
        {"http://a@b@example.com/", "example.com"},
        {"https://example.com:443/", "example.com"},
        {"http://0x7f.0.0.1/", "127.0.0.1"},
        {"http://2130706433/", "127.0.0.1"},
        {"http://127.1/", "127.0.0.1"},
        {"http://0177.0.0.1/", "127.0.0.1"},
        {"http://127.0.0.1./", "127.0.0.1"},
        {"http://%6c%6fcalhost/", "localhost"},
        {"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/",
         "localhost"},  // full-width letters map to ASCII
        {"https://b\xc3\xbc" "cher.example/", "xn--bcher-kva.example"},
        {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        {"http://localhost./", "localhost."},
        {"http://[::1]/", "[::1]"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
        {"https:example.com/x", "example.com"},
        {"https:////example.com/x", "example.com"},
        {" \thttps://exa\nmple.com/ \n", "example.com"},
        {"ftp://localhost/", "localhost"},
        {"example.com/path", std::nullopt},
        {"//example.com/", std::nullopt},
        {"https://", std::nullopt},
        {"https://user@/", std::nullopt},
        {"https://example.com:99999/", std::nullopt},
        {"https://example.com:8a/", std::nullopt},
        {"http://256.0.0.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://[::g]/", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://exa%20mple.com/", std::nullopt},
        {"https://exa<mple.com/", std::nullopt},
        {"https://\xe2\x80\x8d.example/", std::nullopt},  // a lone joiner is not a valid label
    };
    for (const auto& c : cases) {
        auto parsed = parse_web_url(c.url);
        if (!c.host) {
            EXPECT_FALSE(parsed.ok()) << c.url << " gave host " << parsed->host.value_or("<none>");
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error();
        EXPECT_EQ(parsed->host, c.host) << c.url;
    }
}

TEST(ParseWebUrl, PortsAndPathsAreNormalised) {
    auto url = parse_web_url("http://localhost:0080/a/./b/../c%20d/e f");
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->port, std::nullopt);  // the default port is dropped
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "c%20d", "e%20f"}));

    url = parse_web_url("https://example.com:8443");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, (std::vector<std::string>{""}));

    url = parse_web_url("mailto:someone@example.com");
    ASSERT_TRUE(url.ok());
    EXPECT_TRUE(url->opaque_path);
    EXPECT_EQ(url->host, std::nullopt);
}

TEST(SerializeWebUrl, WritesWhatReadsBackTheSame) {
    // Without a host, a path starting with an empty segment must not read
    // back as a host.
    struct Case {
        const char* input;
        const char* written;
    } cases[] = {
        {"web+x:/%2e//host:port/p", "web+x:/.//host:port/p"},
        {"web+x:/.//a", "web+x:/.//a"},
        {"web+x:/a//b", "web+x:/a//b"},
        {"https://example.com/a/?q", "https://example.com/a/?q"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(serialize_web_url(*url), c.written) << c.input;
        auto again = parse_web_url(c.written);
        ASSERT_TRUE(again.ok()) << c.written << ": " << again.error();
        EXPECT_EQ(serialize_web_url(*again), c.written);
    }
}

TEST(ValidateUpdateUrl, SchemesAndHostsWithoutAllowList) {
    ScopedEnv env("UPDATE_ALLOWED_HOSTS", std::nullopt);
    struct Case {
        const char* url;
        std::string error;  // empty: accepted
    };
    const std::string refused = "update API" + https_message;
    const Case cases[] = {
        {"https://updates.example.com/functions/v1/check-app-update", ""},
        {"https://[2001:db8::1]/", ""},
        {"http://localhost/x", ""},
        {"http://localhost:8080/x", ""},
        {"http://LOCALHOST:8080/x", ""},
        {"http://127.0.0.1:5000/x", ""},
        {"http://0x7f000001/", ""},  // the parser gives 127.0.0.1
        {"http://[::1]/x", refused + "http://[::1]/x"},
        {"http://127.0.0.2/x", refused + "http://127.0.0.2/x"},
        {"http://localhost./x", refused + "http://localhost./x"},
        {"http://localhost.example.com/x", refused + "http://localhost.example.com/x"},
        {"http://updates.example.com/x", refused + "http://updates.example.com/x"},
        {"ftp://localhost/x", refused + "ftp://localhost/x"},
        {"ws://localhost/x", refused + "ws://localhost/x"},
        {"file:///etc/passwd", "update API URL is missing host: file:///etc/passwd"},
        {"mailto:a@example.com", "update API URL is missing host: mailto:a@example.com"},
        {"updates.example.com/x", "Invalid update API URL 'updates.example.com/x': relative URL without a base"},
        {"", "Invalid update API URL '': relative URL without a base"},
        {"https://example.com:70000/", "Invalid update API URL 'https://example.com:70000/': invalid port number"},
        // Forms two parsers read differently are refused outright.
        {"http://localhost@evil.example/x",
         "Invalid update API URL 'http://<credentials withheld>@evil.example/x': user info is not allowed"},
        {"https://user:secret@updates.example.com/",
         "Invalid update API URL 'https://<credentials withheld>@updates.example.com/': user info is not allowed"},
        {"http://127.0.0.1\\@127.0.0.2/",
         "Invalid update API URL 'http://127.0.0.1\\@127.0.0.2/': backslashes are not allowed"},
        {"https://example.com/a\\b", "Invalid update API URL 'https://example.com/a\\b': backslashes are not allowed"},
        {"http://127.0.0.1\t/", "Invalid update API URL 'http://127.0.0.1\t/': control characters are not allowed"},
        {"https://exa\nmple.com/", "Invalid update API URL 'https://exa\nmple.com/': control characters are not allowed"},
        {"https://example.com/\x7f", "Invalid update API URL 'https://example.com/\x7f': control characters are not allowed"},
    };
    for (const auto& c : cases) {
        auto status = validate_update_url(c.url, "update API");
        if (c.error.empty())
            EXPECT_TRUE(status.ok()) << c.url << ": " << status.error();
        else
            EXPECT_EQ(status.ok() ? std::string("<accepted>") : status.error(), c.error) << c.url;
    }
}

// What libcurl is handed: the parsed address written back, which libcurl
// reads with the same scheme, host and port.
TEST(ValidateUpdateUrl, HandsOnTheReserialisedAddress) {
    ScopedEnv env("UPDATE_ALLOWED_HOSTS", std::nullopt);
    struct Case {
        const char* url;
        const char* href;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"HTTP://LocalHost:0080/a/./b/../c", "http://localhost/a/c", "localhost", 80},
        {"http://0x7f.1:9000/x", "http://127.0.0.1:9000/x", "127.0.0.1", 9000},
        {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", 80},
        {"http://127.0.0.%31/", "http://127.0.0.1/", "127.0.0.1", 80},
        {"https://b\xc3\xbc" "cher.example/dl/Q 1.AppImage", "https://xn--bcher-kva.example/dl/Q%201.AppImage",
         "xn--bcher-kva.example", 443},
        {"https://cdn.example.com/q.deb?sig=a b&x=\"<>'#fragment", "https://cdn.example.com/q.deb?sig=a%20b&x=%22%3C%3E%27",
         "cdn.example.com", 443},
        {"https:cdn.example.com:8443", "https://cdn.example.com:8443/", "cdn.example.com", 8443},
        {"https://[2001:DB8::1]/x", "https://[2001:db8::1]/x", "[2001:db8::1]", 443},
        {"  https://cdn.example.com/x  ", "https://cdn.example.com/x", "cdn.example.com", 443},
    };
    for (const auto& c : cases) {
        auto checked = validate_update_url(c.url, "installer");
        ASSERT_TRUE(checked.ok()) << c.url << ": " << checked.error();
        EXPECT_EQ(checked->href, c.href) << c.url;
        EXPECT_EQ(checked->host, c.host) << c.url;
        EXPECT_EQ(checked->port, c.port) << c.url;
    }
}

TEST(ValidateUpdateUrl, AllowListMatchesWholeHostsInAnyCase) {
    struct Case {
        std::optional<std::string> allowed;
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"", "https://anything.example/", true},
        {" , ,, ", "https://anything.example/", true},
        {" Updates.Example.COM , cdn.example.net", "https://UPDATES.example.com/x", true},
        {"updates.example.com", "https://cdn.example.net/x", false},
        {"example.com", "https://updates.example.com/x", false},  // no suffix matching
        {"*.example.com", "https://updates.example.com/x", false},
        {"updates.example.com:443", "https://updates.example.com/x", false},
        {"localhost", "http://localhost:9000/x", true},
        {"xn--bcher-kva.example", "https://b\xc3\xbc" "cher.example/", true},
        {"b\xc3\xbc" "cher.example", "https://b\xc3\xbc" "cher.example/", false},  // compared in ASCII form
    };
    for (const auto& c : cases) {
        ScopedEnv env("UPDATE_ALLOWED_HOSTS", c.allowed);
        auto status = validate_update_url(c.url, "installer");
        EXPECT_EQ(status.ok(), c.accepted) << c.url << " with " << c.allowed.value_or("<unset>") << ": "
                                           << (status.ok() ? "" : status.error());
    }
    ScopedEnv env("UPDATE_ALLOWED_HOSTS", "updates.example.com");
    EXPECT_EQ(validate_update_url("https://CDN.Example.net/x", "installer").error(),
              "installer URL host 'cdn.example.net' is not allowlisted by UPDATE_ALLOWED_HOSTS.");
    // The scheme check comes before the list.
    EXPECT_EQ(validate_update_url("http://cdn.example.net/x", "installer").error(),
              "installer" + https_message + "http://cdn.example.net/x");
}

}  // namespace
}  // namespace qv
