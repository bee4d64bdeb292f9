/*
 * Wraps the IPv4 socket calls used for searching: listing this computer's interface addresses,
 * formatting and comparing addresses, and broadcasting a datagram from each interface. Every call
 * opens and closes its own sockets and keeps no state, and the interface list is read afresh on
 * each call.
 */
#include "net/NetUtils.h"

#include "net/AutoCloseSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace net_utils {

namespace {

constexpr int kMaxInterfaceEntries = 50;

} // namespace

std::vector<sockaddr_storage> GetLocalAddresses()
{
    std::vector<sockaddr_storage> result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return result;
    ifreq entries[kMaxInterfaceEntries];
    std::memset(entries, 0, sizeof(entries));
    ifconf ifc{};
    ifc.ifc_len = sizeof(entries);
    ifc.ifc_req = entries;
    // The kernel sets ifc_len to the bytes it filled, so count is the number of entries returned;
    // the min keeps it within the array.
    const int rc = ioctl(fd, SIOCGIFCONF, &ifc);
    close(fd);
    if (rc != 0 || ifc.ifc_len < 0)
        return result;
    const size_t count = std::min<size_t>(static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq), kMaxInterfaceEntries);
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        sockaddr_storage storage{};
        // ifr_addr is a sockaddr, which has room for a whole sockaddr_in; the rest of the storage
        // stays zero.
        std::memcpy(&storage, &entries[i].ifr_addr, sizeof(sockaddr));
        result.push_back(storage);
    }
    return result;
}

std::wstring IpAddressToString(unsigned int address)
{
    in_addr in{};
    in.s_addr = address;
    char text[32] = {};
    if (!inet_ntop(AF_INET, &in, text, sizeof(text)))
        return std::wstring();
    std::wstring result;
    for (const char* p = text; *p; ++p)
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return result;
}

int SendDatagram(const std::vector<char>& data, unsigned short port)
{
    const std::vector<sockaddr_storage> locals = GetLocalAddresses();
    if (locals.empty())
        return 0;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    // Holds the errno of the latest failure; a later success does not clear it, so any failing
    // interface makes the result non-zero.
    int failure = 0;
    for (const sockaddr_storage& local : locals) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd == -1) {
            failure = errno;
            continue;
        }
        // Owned from here, so every path out of this iteration closes the socket.
        CAutoCloseSocket udp(fd);
        const int on = 1;
        if (bind(udp, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0
            || setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            failure = errno;
            continue;
        }
        const ssize_t sent = sendto(udp, data.data(), data.size(), MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
        // A send that took fewer bytes than data holds is reported as EMSGSIZE.
        if (sent < 0)
            failure = errno;
        else if (static_cast<size_t>(sent) != data.size())
            failure = EMSGSIZE;
    }
    return failure;
}

bool CheckPacketSignature(const char* data)
{
    // The same test as a text comparison with "VNT", without reading past the fourth byte.
    return std::memcmp(data, "VNT", 4) == 0;
}

unsigned int GetIp(const sockaddr_storage& address)
{
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof(in));
    return in.sin_addr.s_addr;
}

bool IsLocalIp(unsigned int address)
{
    if (address == htonl(INADDR_LOOPBACK))
        return true;
    for (const sockaddr_storage& local : GetLocalAddresses()) {
        if (GetIp(local) == address)
            return true;
    }
    return false;
}

} // namespace net_utils
