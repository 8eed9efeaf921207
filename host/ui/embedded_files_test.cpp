/*
 * Checks the embedded table, the folder server and the policy builder through their public
 * functions. The embedded tests run against the front end that was compiled in, so they depend on
 * its index.html and compare files with the build folder only where a copy exists there. The
 * folder test builds its own tree in a temporary directory, with links, a sibling folder and a
 * pipe placed to try the path check.
 */
#include "host/ui/embedded_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "host/shell/testing.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// An empty result stands for a failed lookup, so a test must rule it out before comparing bodies
// with it.
std::string entry_document() {
    auto doc = lookup_embedded_file("/index.html");
    return doc ? *doc : "";
}

}  // namespace

TEST(EmbeddedFiles, RequestRule) {
    const std::string index = entry_document();
    ASSERT_FALSE(index.empty());
    struct Case {
        std::string path;
        int status;
        bool is_index;
    };
    // "/library" and "/some/page/" are expected to match no file of their own and fall through to
    // the last candidate. "%69" decodes to "i", so that path names the index directly.
    const Case cases[] = {
        {"", 200, true},         {"/", 200, true},           {"/index.html", 200, true},
        {"/library", 200, true}, {"/some/page/", 200, true}, {"/%69ndex.html", 200, true},
    };
    for (const auto& c : cases) {
        auto response = serve_embedded_request(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body == index, c.is_index) << c.path;
        EXPECT_TRUE(response.is_document) << c.path;
    }
}

TEST(EmbeddedFiles, EveryFileDecompressesToItsBuiltBytes) {
    fs::path dist = fs::path(QV_SOURCE_DIR) / "web" / "dist";
    for (const auto& key : embedded_file_keys()) {
        auto plain = lookup_embedded_file(key);
        ASSERT_TRUE(plain.has_value()) << key;
        // The exact key is the first candidate tried, so the request must give the same bytes as
        // the direct lookup.
        auto response = serve_embedded_request(key);
        EXPECT_EQ(response.body, *plain) << key;
        // substr(1) drops the leading slash; with it, the join would yield an absolute path
        // outside dist.
        if (fs::exists(dist / key.substr(1))) {
            std::ifstream in(dist / key.substr(1), std::ios::binary);
            std::stringstream built;
            built << in.rdbuf();
            EXPECT_EQ(*plain, built.str()) << key;
        }
    }
}

TEST(EmbeddedFiles, ScriptHashesMatchTheScripts) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::string> expected;
    for (const auto& key : embedded_file_keys()) {
        if (!key.ends_with(".js"))
            continue;
        auto plain = *lookup_embedded_file(key);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        // The 32-byte digest takes 44 Base64 characters; the opening "'sha256-" adds 8 and the
        // closing quote 1, which makes the 53 checked below.
        expected.push_back(std::string("'sha256-") + b64 + "'");
    }
    auto hashes = embedded_script_hashes();
    ASSERT_EQ(hashes.size(), expected.size());
    // Compared by position, so the generator must list the hashes in the same order as the .js
    // keys in the table.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hashes[i], expected[i]);
        EXPECT_EQ(hashes[i].size(), 53u);
    }
}

TEST(EmbeddedFiles, ContentTypesAndPolicy) {
    EXPECT_EQ(content_type_for("/assets/index-x.js").substr(0, 15), "text/javascript");
    EXPECT_EQ(content_type_for("/assets/index-x.css").substr(0, 8), "text/css");
    EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
    auto csp = content_security_policy("http://127.0.0.1:4000", {"https://accounts.example.com"});
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("media-src 'self' blob: http://127.0.0.1:4000;"), std::string::npos);
    EXPECT_NE(csp.find("; connect-src 'self' http://127.0.0.1:4000 https://accounts.example.com;"), std::string::npos)
        << csp;
    // A bare "https:" source would let the page reach every https host, which would make the list
    // of origins pointless.
    EXPECT_EQ(csp.find("https:;"), std::string::npos);
}

TEST(EmbeddedFiles, ConnectOriginsAreOnlyPlainServiceOrigins) {
    // The refused entries are, in order: plain http to another machine, a second directive after a
    // semicolon, a path, an empty host, an empty port, a port of six digits, another scheme, and
    // two values that are not strings.
    auto origins = read_connect_origins(
        R"(["https://accounts.example.com","http://127.0.0.1:4010","http://localhost","https://geo.example.org:8443",)"
        R"("http://[::1]:9","http://example.com","https://x.example; script-src *","https://a.example/path",)"
        R"("https://","https://h:","https://h:123456","ftp://files.example",7,null])");
    EXPECT_EQ(origins, (std::vector<std::string>{"https://accounts.example.com", "http://127.0.0.1:4010",
                                                 "http://localhost", "https://geo.example.org:8443",
                                                 "http://[::1]:9"}));
    // A cut-off array yields nothing, not even the entry before the break; an object or a lone
    // string is valid JSON but not an array.
    for (const char* bad : {"", "{}", "[\"https://a.example\"", "\"https://a.example\""})
        EXPECT_TRUE(read_connect_origins(bad).empty()) << bad;
}

TEST(FolderFiles, RequestRuleStaysInsideTheFolder) {
    testing::TempDir temp;
    const fs::path root = temp / "dist";
    auto write = [](const fs::path& file, std::string_view text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    write(root / "index.html", "INDEX");
    write(root / "assets" / "app.js", "APP");
    write(root / "page.html", "PAGE");
    write(root / "docs" / "index.html", "DOCS");
    write(temp / "secret.txt", "SECRET");
    // Its path begins with the same text as the root's, so a check by string prefix would let it
    // through.
    write(temp / "dist-other" / "x.txt", "SIBLING");
    fs::create_symlink(temp / "secret.txt", root / "leak.txt");
    // Leads to the parent folder without any ".." in the request, so only resolving the link shows
    // that the path leaves the root.
    fs::create_symlink(temp.path(), root / "up");
    fs::create_symlink(root / "assets" / "app.js", root / "alias.js");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::string body;
        bool is_document;
    };
    // "/docs/" passes over the folder /docs and the missing /docs.html before /docs/index.html
    // answers. A refused path still gets status 200, because the search goes on to "/index.html";
    // the body is what shows that nothing leaked.
    const Case cases[] = {
        {"", "INDEX", true},
        {"/assets/app.js", "APP", false},
        {"/page", "PAGE", true},
        {"/docs/", "DOCS", true},
        {"/library/item", "INDEX", true},
        {"/alias.js", "APP", false},  // a link that stays inside is fine
        // Nothing outside the folder, however the path is spelled; the rule's
        // last candidate answers instead.
        {"/../secret.txt", "INDEX", true},
        {"/%2e%2e/secret.txt", "INDEX", true},
        {"/assets/..%2f..%2fsecret.txt", "INDEX", true},
        {"/../dist-other/x.txt", "INDEX", true},
        {"/leak.txt", "INDEX", true},
        {"/up/secret.txt", "INDEX", true},
        {"/index.html%00.txt", "INDEX", true},
        // Only regular files: a pipe would block the read.
        {"/pipe", "INDEX", true},
        {"/assets", "INDEX", true},
    };
    for (const auto& c : cases) {
        auto response = serve_folder_request(root, c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.is_document, c.is_document) << c.path;
    }
    EXPECT_EQ(serve_folder_request(root, "/assets/app.js").content_type, "text/javascript; charset=utf-8");

    // Without an index the fallback is gone too.
    fs::remove(root / "index.html");
    EXPECT_EQ(serve_folder_request(root, "/../secret.txt").status, 404);
    EXPECT_EQ(serve_folder_request(root, "/missing").status, 404);
    // Fails while the root itself is resolved, before any candidate is tried.
    EXPECT_EQ(serve_folder_request(temp / "absent", "/index.html").status, 404);
}

}  // namespace qv
