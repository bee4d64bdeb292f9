#pragma once

#include "standin/StandinClient.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Writes the Manager's side of the wire formats: the client records of the client-list
// payload, the 140-byte reply header, the 24-byte passive announcement and the 4-byte
// active-search hello.
//
// A client record is the marker FF FF followed by fields; each field is the tag 00 00, the
// key length K (32-bit little-endian), the key in UTF-16LE with its terminating zero unit, the
// value length V and the value. Texts are written as given, so a client file can hold an
// over-long application or computer name on purpose.
class StandinRecordEncoder
{
public:
    static constexpr int kHeaderSize = 140;
    static constexpr int kAnnouncementSize = 24;
    static constexpr int kHelloSize = 4;
    static constexpr quint32 kLargestPayload = 0x4000000;

    // Appends one client record to the payload. Clients are numbered from 1 in the order
    // they are appended ("CliNum"); each distinct application name gets its own number
    // ("AppNum").
    void Append(const StandinClient& client);
    const QByteArray& Payload() const { return m_payload; }
    quint32 RecordCount() const { return m_count; }
    void Reserve(qint64 bytes);

    // The reply header announcing payloadLength bytes. magicByte3 replaces the zero byte
    // that ends the magic (a faulty Manager).
    static QByteArray ReplyHeader(quint32 payloadLength, const QByteArray& guid,
                                  quint32 recordCount, char magicByte3 = 0);
    // "VNT" 00, 00 02, the service port big-endian, the 16 GUID bytes.
    static QByteArray Announcement(quint16 servicePort, const QByteArray& guid);
    // The service port big-endian, then EB EC.
    static QByteArray Hello(quint16 servicePort);

private:
    void AppendNumberField(const char* key, quint32 value);
    void AppendRawField(const char* key, const QByteArray& value);
    void AppendTextField(const char* key, const QString& text, bool terminate);

    QByteArray m_payload;
    quint32 m_count = 0;
    QHash<QString, quint32> m_applicationNumbers;
};
