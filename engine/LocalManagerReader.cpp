/*
 * Copies the local-Manager block through MMF, then Parse picks the GUID and port out of the copy
 * by key, leaving zero or fallbackPort for any value the block lacks.
 */
#include "engine/LocalManagerReader.h"

#include "engine/MMF.h"

#include <cstdint>
#include <utility>

LocalManagerReader::LocalManagerReader(std::wstring blockName) : blockName(std::move(blockName))
{
}

std::optional<LocalManager> LocalManagerReader::Read(int lockTimeoutMs, unsigned short fallbackPort) const
{
    MMF view(lockTimeoutMs);
    if (!view.Open(blockName.c_str(), kBlockSize))
        return std::nullopt;
    return Parse(view.Data(), view.Size(), fallbackPort);
}

LocalManager LocalManagerReader::Parse(const void* data, size_t size, unsigned short fallbackPort)
{
    unsigned char guid[16] = {};
    MMF::ReadValueFrom(data, size, L"AgentGUID", guid, sizeof(guid));

    unsigned char portBytes[2] = {};
    unsigned short port = fallbackPort;
    // Stored low byte first: bytes 50 1F give port 8016.
    if (MMF::ReadValueFrom(data, size, L"wTcpIpLocalPort", portBytes, sizeof(portBytes)))
        port = static_cast<unsigned short>(portBytes[0] | portBytes[1] << 8);

    return LocalManager{QByteArray(reinterpret_cast<const char*>(guid), sizeof(guid)), port};
}
