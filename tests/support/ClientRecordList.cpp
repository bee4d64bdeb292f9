/*
 * Produces CClientRecord objects through the same decoding path as real traffic. The clients are
 * first encoded into one byte stream, and ForEachClientRecord then parses that stream.
 * OfficeClients makes varied but repeatable client lists, where each field is derived from the
 * index alone by modular arithmetic.
 */
#include "tests/support/ClientRecordList.h"

#include "engine/ClientRecord.h"
#include "engine/ClientRecordReader.h"

#include <iterator>

namespace test_support {

std::vector<CClientRecord> MakeClientRecords(const std::vector<ClientRecordBuilder::Client>& clients,
                                             unsigned int managerIp)
{
    ClientRecordBuilder builder;
    for (const ClientRecordBuilder::Client& client : clients)
        builder.AddClient(client);
    std::vector<CClientRecord> records;
    records.reserve(clients.size());
    ForEachClientRecord(builder.Data().data(), builder.Size(),
                        [&](SCommonClient&& client) { records.emplace_back(client, managerIp); });
    return records;
}

std::vector<ClientRecordBuilder::Client> OfficeClients(int count)
{
    static const std::u16string apps[] = {
        u"Бухгалтерия предприятия",
        u"Зарплата и управление персоналом, ред. 3", // 40 units: the longest a Manager sends
        u"Склад",
        u"CAD Studio 2024",
        u"Касса",
        u"Report Designer Professional Edition x64",
        u"Документооборот",
    };
    static const std::u16string users[] = {
        u"Иванов Пётр Сергеевич",
        u"Смирнова Екатерина Александровна (бухгалтерия, 3 этаж)",
        u"admin",
        u"кассир-1",
        u"OFFICE\\s.kuznetsov",
        u"Ёлкина Юлия",
        u"operator",
    };
    static const std::u16string hosts[] = {u"ПК-БУХГАЛТЕРИЯ-01", u"WS-12", u"СКЛАД-ТЕРМИНАЛ",
                                           u"lab-pc-07.office.example.org"};
    std::vector<ClientRecordBuilder::Client> clients;
    clients.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ClientRecordBuilder::Client client;
        const auto n = static_cast<std::uint32_t>(i);
        // The product wraps modulo 2^32, so successive indices land far apart across the 32-bit
        // range.
        client.keyId = n * 2654435761u; // spread over the whole range
        client.application = apps[n % std::size(apps)];
        // This gives timeouts from 30 to 3629. For example, client 4 gets 30 + 148 = 178.
        client.timeout = 30 + (n * 37) % 3600;
        // Each user name is used for two clients in a row, so users repeat with a different
        // pattern from applications.
        client.userId = users[(n / 2) % std::size(users)];
        client.local = n % 10 == 0;
        // Clients 3, 8, 13 and so on get a host name and keep addressOctets at 0, which means no
        // address.
        if (n % 5 == 3)
            client.hostId = hosts[n % std::size(hosts)]; // known by name only
        else
            client.addressOctets = 0x0A000000u | ((n * 7) & 0xFFFFFFu);
        clients.push_back(client);
    }
    return clients;
}

} // namespace test_support
