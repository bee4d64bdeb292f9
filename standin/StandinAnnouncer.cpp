/*
 * Sends a fixed set of datagrams to one address and port over UDP, once when Start succeeds and
 * then on every timer tick. The socket and timer are children of the object.
 */
#include "standin/StandinAnnouncer.h"

#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

StandinAnnouncer::StandinAnnouncer(const QHostAddress& source, const QHostAddress& address, quint16 port,
                                   int intervalMs, const QVector<QByteArray>& datagrams, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_address(address)
    , m_port(port)
    , m_datagrams(datagrams)
    , m_socket(new QUdpSocket(this))
    , m_timer(new QTimer(this))
{
    // The interval is set here, but the timer runs only after Start.
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &StandinAnnouncer::Announce);
}

bool StandinAnnouncer::Start(QString* error)
{
    const QHostAddress any = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QHostAddress(QHostAddress::AnyIPv6)
        : QHostAddress(QHostAddress::AnyIPv4);
    const bool servesEveryAddress = m_source == QHostAddress(QHostAddress::Any)
        || m_source == QHostAddress(QHostAddress::AnyIPv4) || m_source == QHostAddress(QHostAddress::AnyIPv6);
    const QHostAddress from = servesEveryAddress || m_source.protocol() != m_address.protocol() ? any : m_source;
    // Port 0 lets the system choose the sending port.
    if (!m_socket->bind(from, 0)) {
        *error = QStringLiteral("cannot open the announcement socket: %1").arg(m_socket->errorString());
        return false;
    }
    Announce();
    m_timer->start();
    return true;
}

void StandinAnnouncer::Announce()
{
    // Each datagram is sent on its own, so one failure does not stop the rest.
    for (const QByteArray& datagram : m_datagrams) {
        // A lost announcement is sent again at the next interval.
        if (m_socket->writeDatagram(datagram, m_address, m_port) != datagram.size())
            std::fprintf(stderr, "standin: announcement not sent: %s\n",
                         qPrintable(m_socket->errorString()));
    }
}
