#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QVector>

class QTimer;
class QUdpSocket;

// Sends the passive announcements (one datagram per Manager of this process) to one address,
// at once and then every interval, from the address the Managers serve unless they serve every
// address: the monitor takes a Manager's address from the sender of its announcement.
class StandinAnnouncer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinAnnouncer)

public:
    StandinAnnouncer(const QHostAddress& source, const QHostAddress& address, quint16 port, int intervalMs,
                     const QVector<QByteArray>& datagrams, QObject* parent = nullptr);

    bool Start(QString* error);

private slots:
    void Announce();

private:
    QHostAddress m_source;
    QHostAddress m_address;
    quint16 m_port;
    QVector<QByteArray> m_datagrams;
    QUdpSocket* m_socket;
    QTimer* m_timer;
};
