/*
 * Listens for active-search datagrams on one UDP socket and answers each valid one with
 * short-lived TCP connections back to the searcher. Each call-back socket is a child of the
 * answerer and deletes itself later.
 */
#include "standin/StandinSearchAnswerer.h"

#include "standin/StandinRecordEncoder.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

namespace {

// A call-back that is not through by then is given up.
constexpr int kCallBackTimeoutMs = 5000;

// Writes the hello as soon as the socket connects, then closes it gracefully so the write is
// flushed first. The first of disconnect, error or the 5-second timer schedules deletion. The
// timer uses the socket as its context, so it never runs after the socket is gone.
void CallBack(const QHostAddress& address, quint16 port, const QByteArray& hello, QObject* parent)
{
    auto* socket = new QTcpSocket(parent);
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, hello]() {
        socket->write(hello);
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket]() {
        // A peer closing after the hello is expected and is not reported.
        if (socket->error() != QAbstractSocket::RemoteHostClosedError)
            std::fprintf(stderr, "standin: search call-back failed: %s\n",
                         qPrintable(socket->errorString()));
        socket->abort();
        socket->deleteLater();
    });
    QTimer::singleShot(kCallBackTimeoutMs, socket, [socket]() {
        socket->abort();
        socket->deleteLater();
    });
    socket->connectToHost(address, port);
}

} // namespace

StandinSearchAnswerer::StandinSearchAnswerer(const QVector<quint16>& servicePorts, QObject* parent)
    : QObject(parent)
    , m_servicePorts(servicePorts)
    , m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &StandinSearchAnswerer::OnReadyRead);
}

bool StandinSearchAnswerer::Bind(quint16 port, QString* error)
{
    // ShareAddress with ReuseAddressHint lets other sockets bind the same port too.
    if (!m_socket->bind(QHostAddress(QHostAddress::AnyIPv4), port,
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        *error = QStringLiteral("cannot bind UDP port %1: %2").arg(port).arg(m_socket->errorString());
        return false;
    }
    return true;
}

quint16 StandinSearchAnswerer::Port() const
{
    return m_socket->localPort();
}

void StandinSearchAnswerer::OnReadyRead()
{
    while (m_socket->hasPendingDatagrams()) {
        // Reads at most 64 bytes. Only a datagram of exactly 2 bytes with a sender address counts:
        // 1F 90 names port 8080, and port 0 is skipped.
        const QNetworkDatagram datagram = m_socket->receiveDatagram(64);
        const QByteArray data = datagram.data();
        if (data.size() != 2 || datagram.senderAddress().isNull())
            continue;
        const quint16 port = static_cast<quint16>((quint8(data[0]) << 8) | quint8(data[1]));
        if (port == 0)
            continue;
        // Opens one connection for each service port: with three listeners, each datagram causes
        // three call-backs.
        for (quint16 servicePort : m_servicePorts)
            CallBack(datagram.senderAddress(), port, StandinRecordEncoder::Hello(servicePort), this);
    }
}
