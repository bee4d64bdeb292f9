// One client-list exchange over loopback, for replies up to the 64 MiB limit: throughput and
// how much the process's peak resident memory grows per exchange against the payload size.
// The peer is the stand-in Manager when it is built, else a sender thread in this process
// (its reply buffer is built before the measurement starts). Beside them, the same sender thread
// read by a plain stream of receives into a fresh buffer: the loopback figure an exchange is held
// against.
#include "engine/ClientListExchange.h"
#include "net/AutoCloseSocket.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

long MaxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Answers every connection with the same reply until stopped.
class SenderThread
{
public:
    explicit SenderThread(std::uint32_t payloadLength)
        : reply(client_list::kHeaderSize + payloadLength)
    {
        std::memcpy(reply.data(), "VNT\0", 4);
        for (int i = 0; i < 4; ++i)
            reply[client_list::kPayloadLengthOffset + i] = char((payloadLength >> (8 * i)) & 0xFF);
        for (size_t i = client_list::kHeaderSize; i < reply.size(); ++i)
            reply[i] = char(i * 7);
        thread = std::thread([this] { Serve(); });
    }
    ~SenderThread()
    {
        stop = true;
        thread.join();
    }
    unsigned short Port() const { return listener.Port(); }

private:
    void Serve()
    {
        while (!stop) {
            const int fd = listener.Accept(100);
            if (fd == -1)
                continue;
            char request[client_list::kRequestSize];
            size_t got = 0;
            while (got < sizeof(request)) {
                const ssize_t n = recv(fd, request + got, sizeof(request) - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            for (size_t sent = 0; got == sizeof(request) && sent < reply.size();) {
                const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            close(fd);
        }
    }

    test_support::LoopbackListener listener;
    std::vector<char> reply;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::string StandinPath()
{
    if (const char* path = std::getenv("VNT_STANDIN"); path && *path)
        return path;
#ifdef VNT_STANDIN_PATH
    return VNT_STANDIN_PATH;
#else
    return std::string();
#endif
}

// The stand-in Manager serving generated clients of about payloadBytes; port 0 when it
// cannot be started.
class Standin
{
public:
    explicit Standin(long payloadBytes)
    {
        const std::string path = StandinPath();
        if (path.empty() || access(path.c_str(), X_OK) != 0)
            return;
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string bytes = std::to_string(payloadBytes);
        const char* argv[] = {path.c_str(), "--listen", "127.0.0.1:0", "--payload-bytes", bytes.c_str(), nullptr};
        const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid = -1;
            close(out[0]);
            return;
        }
        FILE* lines = fdopen(out[0], "r");
        char line[256];
        while (lines && std::fgets(line, sizeof(line), lines)) {
            if (std::strncmp(line, "LISTENING ", 10) == 0) {
                port = static_cast<unsigned short>(std::atoi(line + 10));
                break;
            }
        }
        if (lines)
            std::fclose(lines);
    }
    ~Standin()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    unsigned short Port() const { return port; }

private:
    pid_t pid = -1;
    unsigned short port = 0;
};

// Runs once() per iteration, which gives the bytes it received (0 when it failed), and reports
// the throughput and the growth of the peak resident size against the payload.
template <typename Once>
void Measure(benchmark::State& state, Once once)
{
    // The peak is taken against the resident size before the first iteration, so memory the
    // allocator keeps for reuse between iterations still counts once. Memory freed by earlier
    // runs goes back to the system first.
    malloc_trim(0);
    const bool peakResets = test_support::ResetPeakResident();
    const long baselineKb = test_support::StatusKb("VmRSS:");
    size_t replyBytes = 0;
    for (auto _ : state) {
        replyBytes = once();
        if (replyBytes == 0) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
    const long growthKb = test_support::StatusKb("VmHWM:") - baselineKb;
    const double payload = double(replyBytes - std::min(replyBytes, client_list::kHeaderSize));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(replyBytes));
    state.counters["payload_MiB"] = payload / (1024.0 * 1024.0);
    if (peakResets) {
        state.counters["peak_growth_MiB"] = double(growthKb) / 1024.0;
        state.counters["peak_per_payload"] = payload > 0 ? double(growthKb) * 1024.0 / payload : 0.0;
    }
    state.counters["ru_maxrss_MiB"] = double(MaxRssKb()) / 1024.0;
}

void RunExchanges(benchmark::State& state, unsigned short port)
{
    const sockaddr_in address = test_support::LoopbackAddress(port);
    Measure(state, [&address]() -> size_t {
        CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 10000);
        const client_list::Reply reply = ExchangeClientList(socket, 10000);
        benchmark::DoNotOptimize(reply.data());
        return reply.size();
    });
}

void BM_ExchangeSenderThread(benchmark::State& state)
{
    SenderThread sender(static_cast<std::uint32_t>(state.range(0)));
    RunExchanges(state, sender.Port());
}

void BM_ExchangeStandin(benchmark::State& state)
{
    Standin standin(static_cast<long>(state.range(0)));
    if (standin.Port() == 0) {
        state.SkipWithError("the stand-in Manager is not built (VNT_STANDIN)");
        for (auto _ : state) {
        }
        return;
    }
    RunExchanges(state, standin.Port());
}

// What the exchange is held against: the same peer and the same bytes, taken by one plain
// stream of receives into a fresh buffer that nothing has written to (its pages are first
// touched by the kernel's copy).
void BM_LoopbackFreshBuffer(benchmark::State& state)
{
    SenderThread sender(static_cast<std::uint32_t>(state.range(0)));
    const sockaddr_in address = test_support::LoopbackAddress(sender.Port());
    const size_t size = client_list::kHeaderSize + size_t(state.range(0));
    Measure(state, [&address, size]() -> size_t {
        CAutoCloseSocket socket = CAutoCloseSocket::ConnectByAddress(&address, 10000);
        const char request[client_list::kRequestSize] = {};
        if (!socket.IsOpen() || send(socket, request, sizeof(request), MSG_NOSIGNAL) != ssize_t(sizeof(request)))
            return 0;
        std::unique_ptr<char[]> buffer(new char[size]);
        size_t received = 0;
        while (received < size) {
            const ssize_t n = recv(socket, buffer.get() + received, size - received, 0);
            if (n <= 0)
                return 0;
            received += size_t(n);
        }
        benchmark::DoNotOptimize(buffer.get());
        return received;
    });
}

} // namespace

BENCHMARK(BM_LoopbackFreshBuffer)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExchangeSenderThread)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Generated clients until the payload reaches the figure, kept under the 64 MiB limit.
BENCHMARK(BM_ExchangeStandin)->Arg(1 << 20)->Arg(16 << 20)->Arg(67108000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
