#pragma once

#include <QByteArray>

#include <netinet/in.h>

namespace test_support {

// A TCP listener on 127.0.0.1 at a free port, made of raw sockets so that it stands apart from
// the code under test. Closed on destruction.
class LoopbackListener
{
public:
    // backlog 0 with no accept queues one connection and drops the attempts after it.
    explicit LoopbackListener(int backlog = 16);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsListening() const { return descriptor != -1; }
    unsigned short Port() const { return port; }
    sockaddr_in Address() const;
    // The accepted descriptor, or -1 when nobody connected within timeoutMs.
    int Accept(int timeoutMs);

private:
    int descriptor = -1;
    unsigned short port = 0;
};

// A loopback address with the given port (host byte order).
sockaddr_in LoopbackAddress(unsigned short port);

// Reads exactly size bytes from a blocking descriptor, waiting at most timeoutMs for each piece;
// what arrived when the peer closes or goes quiet.
QByteArray ReadExactly(int fd, int size, int timeoutMs);

} // namespace test_support
