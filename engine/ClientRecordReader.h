#pragma once

#include <array>
#include <cstddef>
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

// Decodes a whole client-list payload: records one after another until one cannot be decoded.
// The records before a bad one are kept; the rest of the payload is ignored.
std::vector<SCommonClient> ReadClientRecords(const unsigned char* data, std::size_t size);
