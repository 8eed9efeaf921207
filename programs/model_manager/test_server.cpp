/*
 * Gives tests a real local HTTP or HTTPS server to download from, and a way to run a program and
 * capture what it prints. The server listens on a thread of its own and answers on the library's
 * worker threads, so one mutex guards what the test thread shares with them: the file table, the
 * request log, the hold flag and the pause. A test registers bodies and faults by name, lets a
 * download run, then reads back which requests arrived. The HTTPS certificate is made by the same
 * process runner.
 */
#include "programs/model_manager/test_server.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "host/core/digest.h"

extern char** environ;

namespace qv::models::test_support {

namespace fs = std::filesystem;

constexpr std::size_t piece_size = 16 * 1024;

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the string holds the real folder name
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "qv-models-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the test program.
    fs::remove_all(path_, ec);
}

// The C++ standard fixes mt19937's sequence, so a size and seed give the same bytes on every run
// and a test can rebuild the expected content instead of storing it.
std::string generated_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(random() & 0xff);
    return out;
}

std::string sha1_hex(std::string_view bytes) {
    StreamDigest digest(DigestKind::Sha1);
    digest.update(bytes);
    return digest.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
    StreamDigest digest(DigestKind::Sha256);
    digest.update(bytes);
    return digest.finish_hex();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing or empty file yields an empty string, not an error.
    text << in.rdbuf();
    return text.str();
}

MirrorServer::MirrorServer(const fs::path* tls_folder) {
    if (tls_folder) {
        fs::path cert = *tls_folder / "cert.pem";
        fs::path key = *tls_folder / "key.pem";
        // A client that connects by number checks the address against the certificate's IP entry,
        // hence the subjectAltName beside the common name.
        auto made = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (made.exit_code != 0)
            throw std::runtime_error("openssl failed: " + made.err);
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        tls_ = true;
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // The pattern also takes slashes: /models/a/b.bin is looked up as "a/b.bin", the same spelling
    // serve() and the fault setters need.
    server_->Get(R"(/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        handle(req.matches[1], req.get_header_value("Range"), &res);
    });
    // Binding before the thread starts makes the port known, and origin() valid, as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() has effect only on a running server, so a destructor that came too early would leave
    // the thread listening and join() waiting.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MirrorServer::~MirrorServer() {
    // Handlers stalled by hold() must wake first, or shutting down would wait for them to time
    // out.
    release();
    server_->stop();
    thread_.join();
}

std::string MirrorServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string MirrorServer::base_url() const { return origin() + "/models"; }

void MirrorServer::serve(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    // Only the body changes; faults already set for the name stay.
    files_[name].body = std::move(body);
}

// Setting a fault creates the entry if need be, so faults may come before serve(), but the name
// then no longer answers 404.
void MirrorServer::drop_after(const std::string& name, std::size_t bytes, int times) {
    std::lock_guard lock(mutex_);
    files_[name].drop_after = bytes;
    files_[name].drops = times;
}

void MirrorServer::ignore_range(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_[name].ignore_range = true;
}

void MirrorServer::redirect(const std::string& name, const std::string& location) {
    std::lock_guard lock(mutex_);
    files_[name].redirect = location;
}

void MirrorServer::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void MirrorServer::release() {
    {
        // The flag changes under the mutex so that a handler between its check and its wait cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void MirrorServer::slow_down(std::chrono::microseconds pause) {
    std::lock_guard lock(mutex_);
    pause_ = pause;
}

std::vector<SeenRequest> MirrorServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void MirrorServer::handle(const std::string& name, const std::string& range, void* response) {
    auto& res = *static_cast<httplib::Response*>(response);
    std::unique_lock lock(mutex_);
    // Logged before any stall or fault, so a test can see a request arrive while its response is
    // still held.
    requests_.push_back({name, range});
    auto found = files_.find(name);
    if (found == files_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    File& file = found->second;
    // Checked before the drop count, so a redirected request uses up none of the drops.
    if (!file.redirect.empty()) {
        res.set_redirect(file.redirect);
        return;
    }
    // The body and pause are copied while the lock is held: the wait below gives the lock up, and
    // the providers run after this method has returned.
    auto body = std::make_shared<const std::string>(file.body);
    std::size_t drop = 0;
    if (file.drops > 0) {
        --file.drops;
        drop = file.drop_after;
    }
    bool whole = file.ignore_range;
    auto pause = pause_;
    // The 20 second limit lets a test that never releases the hold still finish.
    released_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
    lock.unlock();

    if (whole) {
        res.status = 200;
        // A chunked body has no length to apply a range to, so the whole file goes out with status
        // 200.
        res.set_chunked_content_provider("application/octet-stream", [body](std::size_t, httplib::DataSink& sink) {
            sink.write(body->data(), body->size());
            sink.done();
            return true;
        });
        return;
    }
    // Counts the bytes of this one response, not the place in the file, so a resumed download is
    // cut after the same number of new bytes. It is shared because the library calls the provider
    // repeatedly.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, drop, sent, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::size_t piece = std::min(length, piece_size);
                                 // With a drop at 20000, the first call sends 16384 bytes; the
                                 // second would reach 32768, so it sends the remaining 3616 and
                                 // fails. Zero means no drop.
                                 if (drop > 0 && *sent + piece >= drop) {
                                     sink.write(body->data() + offset, drop - *sent);
                                     return false;  // closes the connection mid-body
                                 }
                                 sink.write(body->data() + offset, piece);
                                 *sent += piece;
                                 if (pause.count() > 0)
                                     std::this_thread::sleep_for(pause);
                                 return true;
                             });
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq != std::string_view::npos)
            merged[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
    // Applied last, so the caller's values replace inherited ones of the same name.
    for (const auto& [key, value] : env)
        merged[key] = value;
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged)
        env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
    // stay open there.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    // The parent's write ends are closed next, since a pipe reports its end only when no writer is
    // left.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    // A program that could not be started leaves exit_code at -1, with the reason in err.
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = std::strerror(spawned);
        return result;
    }
    // Both pipes are watched together: reading one to its end first would hang once the child
    // filled the other.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[8192];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is reported the shell's way: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace qv::models::test_support
