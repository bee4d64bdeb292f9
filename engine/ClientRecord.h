#pragma once

#include <QString>

#include <cstddef>

#include <vector>

struct SCommonClient;

// One client of a Manager, as kept by a Manager connection and shown by the clients table.
// An immutable value; its only link outside is the client-name cache read by GetPcName.
class CClientRecord
{
public:
    // Any thread. managerIp: the Manager's IPv4 address in host byte order; a local client takes
    // it as its own. A client with an address has its name looked up in the background.
    CClientRecord(const SCommonClient& client, unsigned int managerIp);

    // The resolved name of the client's address when there is one, else its dotted address, or
    // the client computer's identifier when the record has no address.
    QString GetPcName() const;
    unsigned int GetKeyId() const { return keyId; }
    const QString& GetAppName() const { return appName; }
    unsigned int GetTimeout() const { return timeout; }
    const QString& GetUserId() const { return userId; }
    bool IsLocal() const { return local; }

    bool operator==(const CClientRecord& other) const;
    bool operator!=(const CClientRecord& other) const { return !(*this == other); }

private:
    QString pcName;
    unsigned int keyId = 0;
    QString appName;
    unsigned int timeout = 0;
    QString userId;
    unsigned int ip = 0; // host byte order; 0 = none
    bool local = false;
};

// The number of records whose local flag is set.
std::size_t GetLocalClientsCount(const std::vector<CClientRecord>& records);
