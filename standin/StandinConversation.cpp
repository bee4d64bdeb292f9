/*
 * Serves one monitor connection. It reads a fixed-size request, checks its opening bytes, and
 * answers with a prepared header and payload that StandinFaults can delay, withhold, cut short or
 * throttle. The constructor takes the socket as a child and wires its signals. OnReadyRead
 * collects the request, Reply decides how much of the answer goes out, and WriteMore feeds the
 * socket, driven by bytesWritten and, when throttled, by a timer. Finish runs on disconnection, on
 * error or on request timeout, and deletes the object later.
 */
#include "standin/StandinConversation.h"

#include "standin/StandinRecordEncoder.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <limits>

namespace {

// What every request of the monitor opens with: "VNT" 00, the length 140, 00 02 01 00.
const char kRequestStart[12] = {'V', 'N', 'T', '\0', '\x8C', '\0', '\0', '\0', '\0', '\x02', '\x01', '\0'};
// A peer that has not sent its request within this time is dropped.
constexpr int kRequestTimeoutMs = 30000;
// The socket's buffer is refilled in slices, so a 64 MiB reply is not copied whole.
constexpr qint64 kSlice = 1 << 20;
// A throttled reply goes out in steps this far apart.
constexpr int kThrottleStepMs = 20;

} // namespace

StandinConversation::StandinConversation(QTcpSocket* socket, const QByteArray& header,
                                         const QByteArray& payload, const StandinFaults& faults,
                                         QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_idleTimer(new QTimer(this))
    , m_throttleTimer(new QTimer(this))
    , m_header(header)
    , m_payload(payload)
    , m_faults(faults)
{
    // As a child, the socket is deleted together with the conversation.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &StandinConversation::OnReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &StandinConversation::OnBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &StandinConversation::Finish);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &StandinConversation::Finish);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &StandinConversation::Finish);
    m_idleTimer->start(kRequestTimeoutMs);
    m_throttleTimer->setInterval(kThrottleStepMs);
    connect(m_throttleTimer, &QTimer::timeout, this, &StandinConversation::WriteMore);
    // Bytes that arrived before these connections were made would raise no new readyRead, so they
    // are read now.
    OnReadyRead();
}

void StandinConversation::OnReadyRead()
{
    if (m_requestDone) {
        // Whatever follows the request is read and dropped.
        m_socket->readAll();
        return;
    }
    // Asks only for what the header still lacks, so m_request never grows past kHeaderSize.
    m_request.append(m_socket->read(StandinRecordEncoder::kHeaderSize - m_request.size()));
    if (m_request.size() < StandinRecordEncoder::kHeaderSize)
        return;
    m_requestDone = true;
    m_idleTimer->stop();
    // Anything after the header is dropped; only the opening bytes are checked.
    m_socket->readAll();
    if (m_request.left(sizeof kRequestStart) != QByteArray(kRequestStart, sizeof kRequestStart)) {
        std::fprintf(stderr, "standin: request with a wrong start from %s, connection closed\n",
                     qPrintable(m_socket->peerAddress().toString()));
        m_socket->abort();
        Finish();
        return;
    }
    // A silent conversation keeps the connection open with no reply and no idle timer, until the
    // peer closes it.
    if (m_faults.silent)
        return;
    if (m_faults.slowMs > 0)
        QTimer::singleShot(m_faults.slowMs, this, &StandinConversation::Reply);
    else
        Reply();
}

void StandinConversation::Reply()
{
    // With a slow reply, the peer may have gone in the meantime.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_replying = true;
    // closeHeader sends only that many header bytes and no payload. Otherwise closePayload cuts
    // the payload short, for example to 100 of 5000 bytes.
    if (m_faults.closeHeader >= 0) {
        m_headerPart = m_header.left(m_faults.closeHeader);
        m_payloadEnd = 0;
    } else {
        m_headerPart = m_header;
        m_payloadEnd = m_payload.size();
        if (m_faults.closePayload >= 0)
            m_payloadEnd = qMin(m_payloadEnd, m_faults.closePayload);
    }
    if (m_faults.throttle > 0) {
        m_replyClock.start();
        m_throttleTimer->start();
    }
    WriteMore();
}

void StandinConversation::OnBytesWritten()
{
    if (m_replying)
        WriteMore();
}

qint64 StandinConversation::Allowance() const
{
    if (m_faults.throttle <= 0)
        return std::numeric_limits<qint64>::max();
    // One step's worth at once, so the first bytes leave without waiting.
    const qint64 due = m_faults.throttle * (m_replyClock.elapsed() + kThrottleStepMs) / 1000;
    // With throttle 1000 and 100 ms elapsed, 1000 * 120 / 1000 = 120 bytes are due in all, less
    // what has already been sent.
    return qMax<qint64>(0, due - m_headerSent - m_payloadSent);
}

void StandinConversation::WriteMore()
{
    if (!m_replying)
        return;
    qint64 allowance = Allowance();
    // The header part goes first, in a single write bounded by the allowance.
    if (m_headerSent < m_headerPart.size() && allowance > 0) {
        const qint64 n = qMin<qint64>(allowance, m_headerPart.size() - m_headerSent);
        m_socket->write(m_headerPart.constData() + m_headerSent, n);
        m_headerSent += n;
        allowance -= n;
    }
    // The payload starts only after the whole header part. It goes in slices of at most kSlice
    // while less than a slice is buffered, and OnBytesWritten resumes it as the buffer drains.
    while (m_headerSent == m_headerPart.size() && m_payloadSent < m_payloadEnd
           && m_socket->bytesToWrite() < kSlice && allowance > 0) {
        const qint64 n = qMin(qMin(kSlice, m_payloadEnd - m_payloadSent), allowance);
        m_socket->write(m_payload.constData() + m_payloadSent, n);
        m_payloadSent += n;
        allowance -= n;
    }
    // Also reached at once when there is nothing to send, as with closeHeader 0.
    if (m_headerSent == m_headerPart.size() && m_payloadSent >= m_payloadEnd) {
        m_replying = false;
        m_throttleTimer->stop();
        // Closes once the buffer has gone out.
        m_socket->disconnectFromHost();
    }
}

void StandinConversation::Finish()
{
    // Disconnection, socket errors and the idle timer all lead here, and so can the abort below,
    // so only the first call acts.
    if (m_finished)
        return;
    m_finished = true;
    m_idleTimer->stop();
    m_throttleTimer->stop();
    m_replying = false;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    // Deferred deletion, since this can run inside a signal of the socket that the object owns.
    deleteLater();
}
