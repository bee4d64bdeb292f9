#include "engine/Properties.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace {

const unsigned int g_missingOctet = 255;
const unsigned int g_hostPrefix = 32;

// Reads an unsigned decimal number after optional blanks and an optional sign, the way the
// C library's numeric conversions do. Returns false and leaves pos unchanged when there is no
// number. A number above limit, or a negative one, is read whole and reported through
// tooLarge instead of being wrapped around.
bool ReadNumber(const std::string& text, std::size_t& pos, unsigned long long limit,
                unsigned int& value, bool& tooLarge)
{
    std::size_t i = pos;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    unsigned long long number = 0;
    tooLarge = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!tooLarge) {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            if (number > limit)
                tooLarge = true;
        }
    }
    if (negative && number != 0)
        tooLarge = true;
    value = tooLarge ? 0 : static_cast<unsigned int>(number);
    pos = i;
    return true;
}

} // namespace

NetworkAddress::NetworkAddress(unsigned int address, unsigned int prefix)
    : address(address)
    , prefix(prefix)
{
}

NetworkAddress NetworkAddress::FromString(const std::string& text)
{
    // Like reading "%hhu.%hhu.%hhu.%hhu/%u": whatever does not match keeps its preset, and text
    // after the prefix is ignored. An octet above 255 is refused rather than wrapped around.
    unsigned int octets[4] = {g_missingOctet, g_missingOctet, g_missingOctet, g_missingOctet};
    unsigned int prefix = g_hostPrefix;
    bool prefixTooLarge = false;

    std::size_t pos = 0;
    bool matching = true;
    for (int i = 0; i < 4 && matching; ++i) {
        if (i > 0) {
            if (pos < text.size() && text[pos] == '.')
                ++pos;
            else
                break;
        }
        unsigned int value = 0;
        bool tooLarge = false;
        if (!ReadNumber(text, pos, 255, value, tooLarge) || tooLarge) {
            matching = false;
            break;
        }
        octets[i] = value;
    }
    if (matching && octets[3] != g_missingOctet && pos < text.size() && text[pos] == '/') {
        ++pos;
        unsigned int value = 0;
        if (ReadNumber(text, pos, 0xFFFFFFFFull, value, prefixTooLarge))
            prefix = value;
    }

    for (unsigned int octet : octets) {
        if (octet == g_missingOctet)
            return NetworkAddress(0, g_hostPrefix);
    }
    if (prefixTooLarge || prefix > g_hostPrefix)
        return NetworkAddress(0, g_hostPrefix);

    // The first octet goes into the lowest-addressed byte, whatever the host's byte order.
    const unsigned char bytes[4] = {static_cast<unsigned char>(octets[0]), static_cast<unsigned char>(octets[1]),
                                    static_cast<unsigned char>(octets[2]), static_cast<unsigned char>(octets[3])};
    unsigned int value = 0;
    static_assert(sizeof(value) == sizeof(bytes), "an IPv4 address is four bytes");
    std::memcpy(&value, bytes, sizeof(value));
    return NetworkAddress(value, prefix);
}

std::string NetworkAddress::ToString() const
{
    in_addr in{};
    in.s_addr = address;
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, buffer, sizeof(buffer)) == nullptr)
        buffer[0] = '\0';
    std::string text(buffer);
    if (prefix != g_hostPrefix) {
        text += '/';
        text += std::to_string(prefix);
    }
    return text;
}

bool NetworkAddress::operator==(const NetworkAddress& other) const
{
    return address == other.address && prefix == other.prefix;
}

bool NetworkAddress::SubnetworksAreEqual(unsigned int otherAddress) const
{
    if (prefix == 0)
        return true;
    // A shift by 32 bits is undefined, so prefix 0 is answered above and longer prefixes are
    // capped at a whole address.
    const unsigned int bits = prefix < g_hostPrefix ? prefix : g_hostPrefix;
    const unsigned int mask = ~0u << (g_hostPrefix - bits);
    return (ntohl(address) & mask) == (ntohl(otherAddress) & mask);
}

ServiceProperties::ServiceProperties()
    : Enabled(false)
    , TcpPort(5555)
    , BroadcastPort(5555)
{
}

MonitorProperties::MonitorProperties()
    : Enabled(false)
    , SearchPort(22222)
    , DatagramSendInterval(20)
    , UseMonitoringAddrs(false)
{
}

LogProperties::LogProperties()
    : Lifetime(30)
{
}

CServiceProperties::CServiceProperties() = default;

bool CServiceProperties::operator==(const CServiceProperties& other) const
{
    if (service.Enabled != other.service.Enabled)
        return false;
    if (service.Enabled
        && (service.TcpPort != other.service.TcpPort || service.BroadcastPort != other.service.BroadcastPort))
        return false;
    if (monitor.Enabled != other.monitor.Enabled)
        return false;
    if (monitor.Enabled && monitor.SearchPort != other.monitor.SearchPort)
        return false;
    return true;
}
