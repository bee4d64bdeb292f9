/*
 * Checks a datagram's length, signature and two type bytes, then copies out the sender's GUID and
 * its big-endian service port.
 */
#include "engine/PassiveAnnouncement.h"

#include "net/NetUtils.h"

namespace {

constexpr int kGuidOffset = 8;
constexpr int kGuidSize = 16;

} // namespace

std::optional<PassiveAnnouncement> PassiveAnnouncement::Parse(const char* data, long long size)
{
    if (!data || size != kSize)
        return std::nullopt;
    if (!net_utils::CheckPacketSignature(data) || data[4] != 0x00 || data[5] != 0x02)
        return std::nullopt;
    PassiveAnnouncement announcement;
    announcement.guid = QByteArray(data + kGuidOffset, kGuidSize);
    // Bytes 6 and 7 of 0x15 and 0xB3 give 21 × 256 + 179 = 5555.
    announcement.port = static_cast<unsigned short>((static_cast<unsigned char>(data[6]) << 8)
                                                    | static_cast<unsigned char>(data[7]));
    return announcement;
}
