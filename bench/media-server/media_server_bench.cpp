// The loopback media server against the plainest ways to move the same
// bytes: a 1 GiB file read to its end in 128 KiB reads (what `cat file >
// /dev/null` does), and the file pushed with one blocking sendfile(2) over a
// bare loopback socket (the transport alone); versus the same file fetched
// over HTTP from the server on 127.0.0.1, and 200 range requests in
// parallel. Prints the ratios of the throughputs (medians of the runs).
//   build/bench/bench_media_server [--benchmark_repetitions=N]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/median_reporter.h"

#include "host/platform/media_server.h"

namespace {

namespace fs = std::filesystem;

// Exactly 1024 blocks of buffer_size, so the write loop in Fixture ends on this size precisely;
// the benchmarks compare their byte counts with it for equality.
constexpr uint64_t file_size = uint64_t{1} << 30;
constexpr size_t buffer_size = 1 << 20;
constexpr size_t cat_buffer_size = 128 * 1024;
constexpr int parallel_requests = 200;
constexpr uint64_t range_size = 4 << 20;

// The order of setup matters: the file is complete and closed before the server starts, and target
// is built last because it needs the running server's URL.
struct Fixture {
    fs::path dir;
    fs::path file;
    std::unique_ptr<qv::platform::MediaServer> server;
    std::string target;  // "/TOKEN/<encoded path>"

    Fixture() {
        // mkdtemp replaces the X's in place, so it needs a writable string that outlives the call.
        std::string pattern = (fs::temp_directory_path() / "qv-bench-media-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        file = dir / "long.mp4";
        // Varied bytes, written once; the runs then read from the page cache.
        std::vector<char> block(buffer_size);
        // The fixed seed gives the same block in each run of the program. One 1 MiB block is
        // repeated through the file.
        std::mt19937_64 random(7);
        for (auto& b : block)
            b = static_cast<char>(random());
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (uint64_t written = 0; written < file_size; written += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        ::close(fd);
        // The check compares paths exactly, so the directory is resolved first in case the temp
        // path goes through a symlink. Just direct children of it pass. The lambda holds its own
        // copy because this local ends with the constructor.
        fs::path scope = fs::canonical(dir);
        auto started = qv::platform::MediaServer::start([scope](const fs::path& real) {
            return real.parent_path() == scope;
        });
        if (!started.ok())
            std::abort();
        server = std::move(started).value();
        std::string encoded;
        // Every byte that is not alphanumeric becomes %XX, slashes included: "/tmp/" turns into
        // "%2Ftmp%2F". The unsigned type keeps bytes above 127 valid for isalnum and limits the
        // hex to two digits, which hex[4] holds with the percent sign and the terminator.
        for (unsigned char c : fs::canonical(file).string()) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        // Cutting the origin's length off the base URL leaves the path part that a request line
        // needs; this relies on the base URL starting with the origin.
        target = server->base_url().substr(server->origin().size()) + encoded;
    }
    ~Fixture() {
        // The server goes first, so it is no longer there when its files are removed.
        server.reset();
        fs::remove_all(dir);
    }
};

Fixture& fixture() {
    // Built on the first call and shared by all later ones, including the parallel client threads,
    // which just read it.
    static Fixture f;
    return f;
}

// Sends one GET and reads the whole response; answers the body bytes.
uint64_t fetch(const std::string& range, std::vector<char>& buffer) {
    auto& f = fixture();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(f.server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    std::string request = "GET " + f.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(f.server->port()) +
                          "\r\n" + (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    uint64_t total = 0;
    std::string head;
    bool in_body = false;
    // Reads until the peer closes the connection, so the server has to close it after one
    // response. The status line is not examined; callers judge success by the byte count.
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
        if (in_body) {
            total += static_cast<uint64_t>(n);
            continue;
        }
        // The header may arrive split over several reads, so it is gathered until the blank line
        // shows up. Body bytes that came with it count too: 1000 bytes gathered with the blank
        // line found at 196 give 1000 - 196 - 4 = 800.
        head.append(buffer.data(), static_cast<size_t>(n));
        if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            in_body = true;
            total = head.size() - end - 4;
        }
    }
    ::close(fd);
    return total;
}

void PlainFileRead(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buffer(cat_buffer_size);
    for (auto _ : state) {
        int fd = ::open(f.file.c_str(), O_RDONLY);
        uint64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<uint64_t>(n);
        ::close(fd);
        if (total != file_size)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void BareLoopbackSendfile(benchmark::State& state) {
    auto& f = fixture();
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the kernel picks a free one; getsockname writes it back into
    // address, which the connect below uses.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    std::vector<char> buffer(buffer_size);
    for (auto _ : state) {
        // The sender runs on its own thread because sendfile blocks once the socket buffers fill
        // and needs the reader draining them. sendfile may move less than asked; it advances
        // offset itself and returns 0 at the end of the file. Closing peer then ends the receive
        // loop.
        std::thread sender([&] {
            int peer = ::accept(listener, nullptr, nullptr);
            int file = ::open(f.file.c_str(), O_RDONLY);
            off_t offset = 0;
            while (::sendfile(peer, file, &offset, file_size) > 0) {
            }
            ::close(file);
            ::close(peer);
        });
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
        uint64_t total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            total += static_cast<uint64_t>(n);
        ::close(fd);
        sender.join();
        if (total != file_size)
            state.SkipWithError("short transfer");
    }
    ::close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void MediaServerWholeFile(benchmark::State& state) {
    // The same buffer size as in BareLoopbackSendfile, so both sides receive on equal terms.
    std::vector<char> buffer(buffer_size);
    for (auto _ : state)
        if (fetch("", buffer) != file_size)
            state.SkipWithError("short response");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void MediaServer200ParallelRanges(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<int> complete{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < parallel_requests; ++i)
            clients.emplace_back([i, &complete] {
                std::vector<char> buffer(256 * 1024);
                // Starts are 21,409,792 bytes apart and wrap so that a full range always fits: i =
                // 1 asks for bytes=21409792-25604095, and i = 50 wraps to 942,080. They stay
                // multiples of 4096, since the modulus is one too. The cast comes before the
                // multiplication because the product for i = 199 exceeds a 32-bit int.
                uint64_t first = (static_cast<uint64_t>(i) * 5227 * 4096) % (file_size - range_size);
                auto range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + range_size - 1);
                if (fetch(range, buffer) == range_size)
                    ++complete;
            });
        for (auto& client : clients)
            client.join();
        // Read after the joins, when every client has finished counting.
        if (complete != parallel_requests)
            state.SkipWithError("a range request did not complete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * parallel_requests * range_size));
}

}  // namespace

// Repetitions make the library compute the median that MedianReporter keeps. Real time is used
// because much of the work happens on threads other than the measuring one.
BENCHMARK(PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BareLoopbackSendfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(MediaServerWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(MediaServer200ParallelRanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Creates the file and starts the server here, so that no benchmark's timing includes it.
    fixture();
    std::vector<char> warm(buffer_size);
    (void)fetch("", warm);  // the file in the page cache for every run
    qv::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These keys must match the function names above. A benchmark left out by a filter yields 0
    // here, and its summary line is then skipped.
    double read = reporter.medians["PlainFileRead"];
    double bare = reporter.medians["BareLoopbackSendfile"];
    double served = reporter.medians["MediaServerWholeFile"];
    // Expects milliseconds, the unit set at registration: 500 ms for 1 GiB gives about 2.15 GB/s.
    auto rate = [](double ms) { return static_cast<double>(file_size) / (ms / 1000) / 1e9; };
    // All three move the same bytes, so the throughput ratio is the inverse of the time ratio: a
    // 200 ms read against 400 ms served prints 0.50 x.
    if (read > 0 && bare > 0 && served > 0)
        std::printf("\n1 GiB served over loopback in %.0f ms (%.2f GB/s): %.2f x a plain read (%.0f ms, %.2f GB/s), "
                    "%.2f x a bare loopback sendfile (%.0f ms, %.2f GB/s)\n",
                    served, rate(served), read / served, read, rate(read), bare / served, bare, rate(bare));
    if (double ranges = reporter.medians["MediaServer200ParallelRanges"]; ranges > 0)
        std::printf("200 parallel 4 MiB range requests: all complete, %.0f ms\n", ranges);
    benchmark::Shutdown();
    return 0;
}
