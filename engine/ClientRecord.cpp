#include "engine/ClientRecord.h"

#include "engine/ClientRecordReader.h"
#include "engine/NameInfoGetter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>

namespace {

// Every poll builds a record per client, so these conversions are written out: the generic
// converters they replace (Qt's UTF-32 decoder behind QString::fromStdWString, printf behind
// inet_ntop, a QString grown unit by unit) were most of the engine's steady load.

QString AppNameText(const std::array<unsigned char, 80>& bytes)
{
    char16_t units[40];
    int length = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        units[length++] = unit;
    }
    return length == 0 ? QString() : QString(reinterpret_cast<const QChar*>(units), length);
}

// The same QString as QString::fromStdWString for every text the record decoder makes (code
// points up to U+10FFFF): a leading U+FEFF is taken for a byte-order mark and dropped, code
// points above U+FFFF become surrogate pairs.
QString FromCodePoints(const std::wstring& text)
{
    std::size_t from = !text.empty() && static_cast<char32_t>(text[0]) == 0xFEFF ? 1 : 0;
    QString result(static_cast<int>(2 * (text.size() - from)), Qt::Uninitialized);
    QChar* out = result.data();
    for (; from < text.size(); ++from) {
        const char32_t code = static_cast<char32_t>(text[from]);
        if (QChar::requiresSurrogates(code)) {
            *out++ = QChar(QChar::highSurrogate(code));
            *out++ = QChar(QChar::lowSurrogate(code));
        } else {
            *out++ = QChar(static_cast<char16_t>(code));
        }
    }
    result.resize(static_cast<int>(out - result.constData()));
    return result;
}

// The dotted text of an address in host byte order, as inet_ntop writes it.
QString DottedAddress(unsigned int ip)
{
    char16_t text[15];
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned int octet = (ip >> shift) & 0xFF;
        if (octet >= 100)
            text[length++] = static_cast<char16_t>(u'0' + octet / 100);
        if (octet >= 10)
            text[length++] = static_cast<char16_t>(u'0' + octet / 10 % 10);
        text[length++] = static_cast<char16_t>(u'0' + octet % 10);
        if (shift != 0)
            text[length++] = u'.';
    }
    return QString(reinterpret_cast<const QChar*>(text), length);
}

} // namespace

CClientRecord::CClientRecord(const SCommonClient& client, unsigned int managerIp)
    : keyId(client.KeyID)
    , appName(AppNameText(client.AppName))
    , timeout(client.curTimer)
    , userId(FromCodePoints(client.ClientID))
    , local(client.Local != 0)
{
    if (client.HostIp != 0) {
        ip = local ? managerIp : ntohl(client.HostIp);
        CNameInfoGetter::Instance()->EnqueueResolve(ip);
        pcName = DottedAddress(ip);
    } else {
        pcName = FromCodePoints(client.HostID);
    }
}

QString CClientRecord::GetPcName() const
{
    if (ip != 0) {
        QString name = CNameInfoGetter::Instance()->GetResolvedClientName(ip);
        if (!name.isEmpty())
            return name;
    }
    return pcName;
}

bool CClientRecord::operator==(const CClientRecord& other) const
{
    return pcName == other.pcName && keyId == other.keyId && appName == other.appName
        && timeout == other.timeout && userId == other.userId && ip == other.ip
        && local == other.local;
}

std::size_t GetLocalClientsCount(const std::vector<CClientRecord>& records)
{
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
        [](const CClientRecord& record) { return record.IsLocal(); }));
}
