#include "engine/ClientRecord.h"

#include "engine/ClientRecordReader.h"
#include "engine/NameInfoGetter.h"
#include "net/NetUtils.h"

#include <algorithm>
#include <arpa/inet.h>

namespace {

QString AppNameText(const std::array<unsigned char, 80>& bytes)
{
    QString text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

} // namespace

CClientRecord::CClientRecord(const SCommonClient& client, unsigned int managerIp)
    : keyId(client.KeyID)
    , appName(AppNameText(client.AppName))
    , timeout(client.curTimer)
    , userId(QString::fromStdWString(client.ClientID))
    , local(client.Local != 0)
{
    if (client.HostIp != 0) {
        ip = local ? managerIp : ntohl(client.HostIp);
        CNameInfoGetter::Instance()->EnqueueResolve(ip);
        pcName = QString::fromStdWString(net_utils::IpAddressToString(htonl(ip)));
    } else {
        pcName = QString::fromStdWString(client.HostID);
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
