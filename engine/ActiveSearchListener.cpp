#include "engine/ActiveSearchListener.h"

#include "net/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

ActiveSearchListener::ActiveSearchListener(QObject* parent)
    : QTcpServer(parent)
{
}

void ActiveSearchListener::incomingConnection(qintptr socketDescriptor)
{
    const int fd = static_cast<int>(socketDescriptor);
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        CloseSocket(fd);
        return;
    }

    uint address = 0;
    ushort port = 0;
    if (peer.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, &peer, sizeof(in));
        address = ntohl(in.sin_addr.s_addr);
        port = ntohs(in.sin_port);
    } else if (peer.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &peer, sizeof(in6));
        // The listener takes IPv4 callers as IPv4-mapped addresses. A caller on native IPv6
        // has no IPv4 address; the last four bytes of its address would name some unrelated
        // IPv4 host, so it is refused.
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            CloseSocket(fd);
            return;
        }
        uint32_t mapped = 0;
        std::memcpy(&mapped, &in6.sin6_addr.s6_addr[12], sizeof(mapped));
        address = ntohl(mapped);
        port = ntohs(in6.sin6_port);
    } else {
        CloseSocket(fd);
        return;
    }
    emit AgentConnected(static_cast<qlonglong>(socketDescriptor), address, port);
}
