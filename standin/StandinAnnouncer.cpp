#include "standin/StandinAnnouncer.h"

#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

StandinAnnouncer::StandinAnnouncer(const QHostAddress& address, quint16 port, int intervalMs,
                                   const QVector<QByteArray>& datagrams, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_port(port)
    , m_datagrams(datagrams)
    , m_socket(new QUdpSocket(this))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &StandinAnnouncer::Announce);
}

bool StandinAnnouncer::Start(QString* error)
{
    const QHostAddress any = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QHostAddress(QHostAddress::AnyIPv6)
        : QHostAddress(QHostAddress::AnyIPv4);
    if (!m_socket->bind(any, 0)) {
        *error = QStringLiteral("cannot open the announcement socket: %1").arg(m_socket->errorString());
        return false;
    }
    Announce();
    m_timer->start();
    return true;
}

void StandinAnnouncer::Announce()
{
    for (const QByteArray& datagram : m_datagrams) {
        // A lost announcement is sent again at the next interval.
        if (m_socket->writeDatagram(datagram, m_address, m_port) != datagram.size())
            std::fprintf(stderr, "standin: announcement not sent: %s\n",
                         qPrintable(m_socket->errorString()));
    }
}
