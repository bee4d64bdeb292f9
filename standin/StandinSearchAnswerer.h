#pragma once

#include <QObject>
#include <QVector>

class QUdpSocket;

// Answers the active search: on each 2-byte datagram (the searcher's TCP port, big-endian)
// it connects back to the sender's address at that port and sends the 4-byte hello, once
// per Manager of this process.
class StandinSearchAnswerer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinSearchAnswerer)

public:
    StandinSearchAnswerer(const QVector<quint16>& servicePorts, QObject* parent = nullptr);

    // Binds the UDP port on every IPv4 address (0: a port the system chooses).
    bool Bind(quint16 port, QString* error);
    quint16 Port() const;

private slots:
    void OnReadyRead();

private:
    QVector<quint16> m_servicePorts;
    QUdpSocket* m_socket;
};
