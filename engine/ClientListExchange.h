#pragma once

#include "engine/DefaultInitAllocator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <sys/time.h>
#include <vector>

class CAutoCloseSocket;

// The client-list conversation with a Manager: a 140-byte request, a 140-byte reply header and
// the payload of client records the header announces. Multi-byte fields are little-endian.
namespace client_list {

constexpr std::size_t kRequestSize = 140;
constexpr std::size_t kHeaderSize = 140;
// Offset of the unsigned 32-bit payload length in the reply header.
constexpr std::size_t kPayloadLengthOffset = 16;
// Offset and size of the Manager's GUID (16 raw bytes) in the reply header.
constexpr std::size_t kGuidOffset = 20;
constexpr std::size_t kGuidSize = 16;
// A reply longer than 64 MiB is refused before any allocation.
constexpr std::uint32_t kMaxPayloadLength = 0x4000000;
// Used when the configured send/receive time-out is 0, which the socket options read as
// "wait forever".
constexpr unsigned int kDefaultTimeoutMs = 10000;

// The unsigned 32-bit little-endian value at bytes[0..3].
std::uint32_t ReadUInt32LE(const char* bytes);
// The send/receive time-out in force for a configured one in milliseconds: 0 means
// kDefaultTimeoutMs, never "wait forever". The one place that says so.
unsigned int EffectiveTimeoutMs(unsigned int timeoutMs);
// The socket time-out option value for a time-out in milliseconds (EffectiveTimeoutMs of it).
timeval SendRecvTimeValue(unsigned int timeoutMs);

// A reply: header and payload in one buffer. Growing it leaves the new bytes unwritten, so the
// payload is received straight into it and its pages are touched only by what arrives.
using Reply = std::vector<char, DefaultInitAllocator<char>>;

} // namespace client_list

// A fresh request: the fixed 12 bytes "VNT\0", 140, 00 02 01 00, then 128 random bytes.
std::array<char, client_list::kRequestSize> GenerateSendData();

// Exactly size bytes from the socket, or an empty vector when the peer closed, a receive failed
// or timed out first (an interrupted receive is resumed). The caller bounds size.
std::vector<char> ReceiveMessage(int socket, unsigned long size);

// Any thread. Holds the conversation on an already connected socket bounded per send and per
// receive by timeoutMs, each window of timeoutMs bringing at least a few KiB of the reply (or
// its rest), and closes the socket on every path. Returns the reply header followed
// by the payload, or an empty vector when anything failed.
client_list::Reply ExchangeClientList(CAutoCloseSocket& socket, unsigned int timeoutMs);
