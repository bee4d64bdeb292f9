#include "engine/ClientListExchange.h"

#include "net/AutoCloseSocket.h"
#include "net/NetUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <sys/socket.h>

namespace {

constexpr char kRequestPrefix[12] = {'V', 'N', 'T', 0, char(0x8C), 0, 0, 0, 0, 2, 1, 0};

bool SendAll(int socket, const char* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL: a Manager that has closed the connection gives EPIPE, not SIGPIPE.
        const ssize_t n = send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// A reply must keep coming. Each receive waits at most the time-out, and each window of one
// time-out must bring at least kMinBytesPerWindow (or all that is still missing): a peer that
// drips a byte at a time cannot hold a poll and its thread for ever, while a slow but steady link
// keeps its Manager online (4 KiB per window is 32 kbit/s at a 1 s time-out, less at longer ones).
constexpr std::size_t kMinBytesPerWindow = 4 * 1024;

class ProgressGuard
{
public:
    // total: the bytes expected in all.
    ProgressGuard(std::chrono::milliseconds window, std::size_t total)
        : window(window), missing(total)
    {
        StartWindow();
    }

    // After arrived more bytes: false when the window has passed without enough of them.
    bool Advance(std::size_t arrived)
    {
        missing -= std::min(arrived, missing);
        gained += arrived;
        if (gained >= needed) {
            StartWindow();
            return true;
        }
        return Clock::now() <= windowEnd;
    }

private:
    void StartWindow()
    {
        needed = std::min(kMinBytesPerWindow, missing);
        gained = 0;
        windowEnd = Clock::now() + window;
    }

    const std::chrono::milliseconds window;
    std::size_t missing;
    std::size_t needed = 0;
    std::size_t gained = 0;
    Clock::time_point windowEnd;
};

// Receives exactly size bytes into buffer; false when the peer closed, a receive failed or timed
// out, or the guard (if any) saw too little arrive.
bool ReceiveAll(int socket, char* buffer, std::size_t size, ProgressGuard* guard = nullptr)
{
    std::size_t received = 0;
    while (received < size) {
        const ssize_t n = recv(socket, buffer + received, size - received, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        received += static_cast<std::size_t>(n);
        if (guard && !guard->Advance(static_cast<std::size_t>(n)) && received < size)
            return false;
    }
    return true;
}

class CloseOnExit
{
public:
    explicit CloseOnExit(CAutoCloseSocket& socket) : socket(socket) {}
    ~CloseOnExit() { socket.Close(); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    CAutoCloseSocket& socket;
};

} // namespace

namespace client_list {

std::uint32_t ReadUInt32LE(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

unsigned int EffectiveTimeoutMs(unsigned int timeoutMs)
{
    return timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
}

timeval SendRecvTimeValue(unsigned int timeoutMs)
{
    const unsigned int ms = EffectiveTimeoutMs(timeoutMs);
    timeval value{};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return value;
}

} // namespace client_list

std::array<char, client_list::kRequestSize> GenerateSendData()
{
    std::uint32_t seed = 0;
    {
        std::random_device source;
        seed = static_cast<std::uint32_t>(source());
    }
    std::mt19937 generator(seed);
    std::array<char, client_list::kRequestSize> request{};
    for (char& byte : request)
        byte = static_cast<char>(generator() & 0xFF);
    std::memcpy(request.data(), kRequestPrefix, sizeof(kRequestPrefix));
    return request;
}

std::vector<char> ReceiveMessage(int socket, unsigned long size)
{
    if (size == 0)
        return {};
    std::vector<char> buffer(size);
    if (!ReceiveAll(socket, buffer.data(), buffer.size()))
        return {};
    return buffer;
}

client_list::Reply ExchangeClientList(CAutoCloseSocket& socket, unsigned int timeoutMs)
{
    using namespace client_list;
    CloseOnExit closer(socket);
    if (!socket.IsOpen())
        return {};

    const timeval timeout = SendRecvTimeValue(timeoutMs);
    if (setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0
        || setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
        return {};

    const std::array<char, kRequestSize> request = GenerateSendData();
    if (!SendAll(socket, request.data(), request.size()))
        return {};

    const std::chrono::milliseconds window(EffectiveTimeoutMs(timeoutMs));
    std::array<char, kHeaderSize> header{};
    ProgressGuard headerGuard(window, header.size());
    if (!ReceiveAll(socket, header.data(), header.size(), &headerGuard))
        return {};
    if (!net_utils::CheckPacketSignature(header.data()))
        return {};
    const std::uint64_t payloadLength = ReadUInt32LE(header.data() + kPayloadLengthOffset);
    if (payloadLength > kMaxPayloadLength)
        return {};

    // One buffer of exactly header + payload, the payload received in place. The room for it is
    // allocated at once but not written before the bytes arrive, so an announced length costs
    // memory only as it is really sent.
    Reply reply;
    reply.reserve(kHeaderSize + payloadLength);
    reply.assign(header.begin(), header.end());
    reply.resize(kHeaderSize + payloadLength);
    ProgressGuard payloadGuard(window, payloadLength);
    if (!ReceiveAll(socket, reply.data() + kHeaderSize, payloadLength, &payloadGuard))
        return {};
    return reply;
}
