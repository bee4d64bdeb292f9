#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One client record as it comes off the wire. The caller hands the decoder a value with every
// number zero and both texts empty; the decoder sets only the fields the record carries.
struct SCommonClient
{
    unsigned int CliNum = 0;
    unsigned int AppNum = 0;
    unsigned int KeyID = 0;
    unsigned int curTimer = 0;
    std::wstring HostID;          // one code point per character
    unsigned int Local = 0;
    // 40 UTF-16LE units exactly as received; the text ends at the first zero unit or after 40.
    std::array<unsigned char, 80> AppName{};
    unsigned int HostIp = 0;      // the four address bytes as received (network order)
    std::wstring ClientID;        // one code point per character
};

// Decodes the record that begins at data, reading at most size bytes. Returns the number of bytes
// the record uses (at least 2, never more than size), or -1 when no record begins there or the
// record is refused. Any thread; shares nothing.
long ReadClientDataFromBuffer(const unsigned char* data, unsigned long size, SCommonClient* client);

// A list never holds more clients than this. Two bytes FF FF make a client, so without a limit a
// 64 MiB payload could stand for 33 million records and gigabytes of memory on every poll.
constexpr std::size_t kMaxClientRecords = 262144;

// Decodes a whole client-list payload, handing each record to take in order, until one cannot be
// decoded or kMaxClientRecords have been taken; the rest of the payload is ignored. Returns the
// number of records taken.
std::size_t ForEachClientRecord(const unsigned char* data, std::size_t size,
                                const std::function<void(SCommonClient&&)>& take);
// The same, collected in a vector.
std::vector<SCommonClient> ReadClientRecords(const unsigned char* data, std::size_t size);
