// Checks arbitrary datagrams as passive announcements: only exact, well-formed ones pass.
#include "engine/PassiveAnnouncement.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the searcher reads a datagram: at most the first 24 bytes.
    const long long read = size < 24 ? static_cast<long long>(size) : 24;
    const auto announcement = PassiveAnnouncement::Parse(reinterpret_cast<const char*>(data), read);
    if (announcement) {
        if (read != 24 || std::memcmp(data, "VNT\0\x00\x02", 6) != 0 || announcement->guid.size() != 16
            || std::memcmp(announcement->guid.constData(), data + 8, 16) != 0
            || announcement->port != ((data[6] << 8) | data[7]))
            std::abort();
    }
    return 0;
}
