#pragma once

#include "standin/StandinFaults.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

class QTcpSocket;
class QTimer;

// One client-list exchange on one accepted connection: reads the 140-byte request, checks
// its fixed first 12 bytes, then sends the reply (or misbehaves as the faults say) and
// closes. Deletes itself when the connection ends.
class StandinConversation : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StandinConversation)

public:
    // header: the 140 header bytes to send; payload: the bytes after it. Both are shared,
    // never copied. The conversation takes the socket over.
    StandinConversation(QTcpSocket* socket, const QByteArray& header, const QByteArray& payload,
                        const StandinFaults& faults, QObject* parent);

private slots:
    void OnReadyRead();
    void OnBytesWritten();
    void Reply();
    void Finish();

private:
    void WriteMore();
    // The bytes that may go to the socket now: unlimited, or under throttle=N what N bytes a
    // second allow since the reply began, less what has gone.
    qint64 Allowance() const;

    QTcpSocket* m_socket;
    QTimer* m_idleTimer;
    QTimer* m_throttleTimer;
    QElapsedTimer m_replyClock;
    QByteArray m_request;
    QByteArray m_header;
    QByteArray m_payload;
    StandinFaults m_faults;
    bool m_requestDone = false;
    bool m_replying = false;
    bool m_finished = false;
    QByteArray m_headerPart;     // header bytes to send
    qint64 m_headerSent = 0;     // header bytes handed to the socket
    qint64 m_payloadEnd = 0;     // payload bytes to send
    qint64 m_payloadSent = 0;    // payload bytes handed to the socket
};
