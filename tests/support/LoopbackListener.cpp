/*
 * Provides a raw-socket TCP listener on loopback and a bounded reader, independent of the code
 * under test. The constructor binds port 0, listens, and reads back the port the kernel chose, and
 * Address and Accept then use that port and descriptor.
 */
#include "tests/support/LoopbackListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

LoopbackListener::LoopbackListener(int backlog)
{
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1)
        return;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    // Binding port 0 lets the kernel choose a free port, and getsockname reads back which one it
    // chose.
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || listen(descriptor, backlog) != 0
        || getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Any failure leaves descriptor at -1 and port at 0, so IsListening reports false.
        close(descriptor);
        descriptor = -1;
        return;
    }
    port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    if (descriptor != -1)
        close(descriptor);
}

sockaddr_in LoopbackListener::Address() const
{
    return LoopbackAddress(port);
}

int LoopbackListener::Accept(int timeoutMs)
{
    pollfd entry{descriptor, POLLIN, 0};
    // Returns -1 both on a time-out and on a poll error, and accepts only once the socket is
    // readable.
    if (poll(&entry, 1, timeoutMs) != 1)
        return -1;
    return accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
}

QByteArray ReadExactly(int fd, int size, int timeoutMs)
{
    QByteArray data;
    while (data.size() < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            break;
        char buffer[16];
        // Asks for at most the bytes still missing, so no byte meant for a later read is consumed.
        // The timeout applies to each wait, not to the whole read.
        const ssize_t n = recv(fd, buffer, std::min<size_t>(sizeof(buffer), size - data.size()), 0);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<int>(n));
    }
    return data;
}

} // namespace test_support
