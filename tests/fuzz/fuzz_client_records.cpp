// Feeds arbitrary bytes to the client-record decoder as a client-list payload.
#include "engine/ClientRecordReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    std::size_t records = 0;
    while (offset < size) {
        SCommonClient client;
        const long used = ReadClientDataFromBuffer(data + offset, size - offset, &client);
        if (used < 0)
            break;
        // A record uses at least its marker and never more than it was given.
        if (used < 2 || static_cast<std::size_t>(used) > size - offset)
            std::abort();
        for (wchar_t c : client.HostID)
            if (c == 0 || static_cast<std::uint32_t>(c) > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                std::abort();
        for (wchar_t c : client.ClientID)
            if (c == 0 || static_cast<std::uint32_t>(c) > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                std::abort();
        if (client.HostID.size() > 128)
            std::abort();
        offset += static_cast<std::size_t>(used);
        ++records;
    }
    if (ReadClientRecords(data, size).size() != records)
        std::abort();
    return 0;
}
