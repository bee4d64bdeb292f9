#pragma once

#include "tests/support/ClientRecordBuilder.h"

#include <vector>

class CClientRecord;

namespace test_support {

// Client records as a Manager connection makes them: the clients are written as a Manager sends
// them, decoded, and built with managerIp (host byte order) as the Manager's address.
std::vector<CClientRecord> MakeClientRecords(const std::vector<ClientRecordBuilder::Client>& clients,
                                             unsigned int managerIp = 0x0A000001u);

// count clients such as an office Manager reports: Russian and English application and user
// names (some as long as the protocol allows), key IDs over the whole range, remote clients by
// address (10.x.y.z) or by computer name, and every tenth one local.
std::vector<ClientRecordBuilder::Client> OfficeClients(int count);

} // namespace test_support
