#pragma once

#include "standin/StandinFaults.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QVector>

class QTcpServer;

// The Manager's TCP service: one or many listeners in this thread's event loop, each its own
// Manager with its own GUID, all serving the same client list. One reply per connection.
class StandinService : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinService)

public:
    // payload: the encoded client records; guid: the GUID of the first listener.
    StandinService(const QByteArray& payload, quint32 recordCount, const QByteArray& guid,
                   const StandinFaults& faults, QObject* parent = nullptr);
    ~StandinService() override;

    // Opens count listeners: from firstPort upwards, skipping ports in use, or on ports that
    // the system chooses when firstPort is 0.
    bool Listen(const QHostAddress& address, quint16 firstPort, int count, QString* error);

    QVector<quint16> Ports() const;
    // The GUID of listener index: the first GUID with index added to its last four bytes.
    QByteArray GuidOf(int index) const;

    static QByteArray DeriveGuid(const QByteArray& first, int index);

private slots:
    void OnNewConnection();

private:
    bool AddListener(const QHostAddress& address, quint16 port, QString* error, bool* inUse);

    QByteArray m_payload;
    quint32 m_recordCount;
    QByteArray m_guid;
    StandinFaults m_faults;
    QVector<QTcpServer*> m_servers;
    QVector<QByteArray> m_headers;
};
