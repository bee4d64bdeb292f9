/*
 * Serialises the Manager's side of the protocol into byte arrays. Append adds client records to
 * m_payload, numbering clients and application names as it goes, and builds every field through
 * AppendRawField. The header, announcement and hello come from static builders that use no encoder
 * state. Numbers in records and the header are little-endian; the ports in the announcement and
 * hello are big-endian.
 */
#include "standin/StandinRecordEncoder.h"

#include <climits>
#include <cstring>

namespace {

// The letters of the magic; the fourth byte is zero in a sound reply.
const char kMagic[3] = {'V', 'N', 'T'};
// The application field holds 40 UTF-16 units.
constexpr int kApplicationUnits = 40;

void AppendLe16(QByteArray& out, quint16 value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

// Writes the lowest byte first: 0x12345678 becomes 78 56 34 12.
void AppendLe32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// Overwrites four existing bytes in place, so out must already hold at least offset+4 bytes.
void PutLe32(QByteArray& out, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes one UTF-16 code unit at a time, so a character outside the Basic Multilingual Plane takes
// two units. The reserve already counts the optional terminator.
QByteArray Utf16Le(const QString& text, bool terminate)
{
    QByteArray out;
    out.reserve((text.size() + 1) * 2);
    for (QChar unit : text)
        AppendLe16(out, unit.unicode());
    if (terminate)
        AppendLe16(out, 0);
    return out;
}

// Input longer than 16 bytes is cut to 16; shorter input is padded with zero bytes, so the result
// is always 16 bytes long.
QByteArray PaddedGuid(const QByteArray& guid)
{
    QByteArray bytes = guid.left(16);
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    return bytes;
}

} // namespace

// A size of zero or less, or one too large for a QByteArray size, reserves nothing and raises no
// error.
void StandinRecordEncoder::Reserve(qint64 bytes)
{
    if (bytes > 0 && bytes < INT_MAX)
        m_payload.reserve(static_cast<int>(bytes));
}

void StandinRecordEncoder::AppendRawField(const char* key, const QByteArray& value)
{
    // The key length counts the terminator: "KeyID" is 5 units plus 1, so 12 bytes.
    const QByteArray keyBytes = Utf16Le(QString::fromLatin1(key), true);
    m_payload.append('\0').append('\0');
    AppendLe32(m_payload, static_cast<quint32>(keyBytes.size()));
    m_payload.append(keyBytes);
    AppendLe32(m_payload, static_cast<quint32>(value.size()));
    m_payload.append(value);
}

void StandinRecordEncoder::AppendNumberField(const char* key, quint32 value)
{
    QByteArray bytes;
    AppendLe32(bytes, value);
    AppendRawField(key, bytes);
}

void StandinRecordEncoder::AppendTextField(const char* key, const QString& text, bool terminate)
{
    AppendRawField(key, Utf16Le(text, terminate));
}

void StandinRecordEncoder::Append(const StandinClient& client)
{
    // Incremented before any field is written, so the first client gets CliNum 1.
    ++m_count;
    // A new name gets the map's size plus one: the first distinct name gets 1, the second gets 2,
    // and a repeated name reuses its number.
    auto application = m_applicationNumbers.find(client.application);
    if (application == m_applicationNumbers.end())
        application = m_applicationNumbers.insert(client.application,
                                                  static_cast<quint32>(m_applicationNumbers.size() + 1));

    m_payload.append('\xFF').append('\xFF');
    AppendNumberField("CliNum", m_count);
    AppendNumberField("AppNum", application.value());
    AppendNumberField("KeyID", client.keyId);
    // A name that fills all 40 units of the field has no room for the terminating unit.
    AppendTextField("AppName", client.application, client.application.size() < kApplicationUnits);
    AppendTextField("ClientID", client.userId, true);
    if (client.hasHostId)
        AppendTextField("HostID", client.hostId, true);
    // The address in network order: first octet first.
    QByteArray address;
    // The top byte goes first: 0xC0A80001 is written as C0 A8 00 01.
    address.append(static_cast<char>(client.address >> 24))
        .append(static_cast<char>((client.address >> 16) & 0xFF))
        .append(static_cast<char>((client.address >> 8) & 0xFF))
        .append(static_cast<char>(client.address & 0xFF));
    // A client without an address still gets the field, filled with four zero bytes.
    AppendRawField("HostIp", client.hasAddress ? address : QByteArray(4, '\0'));
    AppendNumberField("curTimer", client.timeout);
    AppendNumberField("Local", client.local ? 1u : 0u);
}

QByteArray StandinRecordEncoder::ReplyHeader(quint32 payloadLength, const QByteArray& guid,
                                             quint32 recordCount, char magicByte3)
{
    // Bytes the monitor does not read carry a pattern, so a read at a wrong offset shows.
    QByteArray header(kHeaderSize, '\xA5');
    // Layout: magic at 0-3, the header size 140 at 4-7, 00 02 at 8-9, the record count at 12-15,
    // the payload length at 16-19 and the GUID at 20-35. Bytes 10-11 and 36-139 keep the fill
    // pattern.
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    header[3] = magicByte3;
    PutLe32(header, 4, kHeaderSize);
    header[8] = '\x00';
    header[9] = '\x02';
    PutLe32(header, 12, recordCount);
    PutLe32(header, 16, payloadLength);
    header.replace(20, 16, PaddedGuid(guid));
    return header;
}

QByteArray StandinRecordEncoder::Announcement(quint16 servicePort, const QByteArray& guid)
{
    QByteArray datagram;
    // Three magic letters, a zero byte, 00 02, two port bytes and 16 GUID bytes make the 24 bytes
    // of kAnnouncementSize.
    datagram.append(kMagic, sizeof kMagic).append('\0');
    datagram.append('\x00').append('\x02');
    datagram.append(static_cast<char>(servicePort >> 8)).append(static_cast<char>(servicePort & 0xFF));
    datagram.append(PaddedGuid(guid));
    return datagram;
}

QByteArray StandinRecordEncoder::Hello(quint16 servicePort)
{
    QByteArray hello;
    hello.append(static_cast<char>(servicePort >> 8)).append(static_cast<char>(servicePort & 0xFF));
    hello.append('\xEB').append('\xEC');
    return hello;
}
