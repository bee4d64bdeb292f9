#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>

// A Manager on this computer, as its shared-memory block names it.
struct LocalManager
{
    QByteArray guid;     // 16 bytes; all zero when the block names no GUID
    unsigned short port; // host order; the fallback port when the block names none
};

// Reads the local-Manager block: the shared-memory object that a Manager running on this computer
// publishes with its GUID ("AgentGUID") and TCP port ("wTcpIpLocalPort").
class LocalManagerReader
{
public:
    // The block's wide name; the backslash is an ordinary character of the name.
    static constexpr const wchar_t* kBlockName = L"Global\\ZUDADERADI_SRV_MF";
    // Bytes of the object that are copied and read.
    static constexpr size_t kBlockSize = 592;

    explicit LocalManagerReader(std::wstring blockName = kBlockName);

    // Runs on the local-search task's thread. The Manager of the block, or nothing when there is
    // no block, nobody holds it (it is then removed), it is shorter than kBlockSize, or another
    // process keeps the block's interprocess lock for lockTimeoutMs (the send/receive time-out).
    // A block without a marker or records still names a Manager: zero GUID, fallbackPort.
    // Exhausted memory leaves as std::bad_alloc.
    std::optional<LocalManager> Read(int lockTimeoutMs, unsigned short fallbackPort) const;

    // The Manager named by a block of size bytes in memory; never reads outside them.
    static LocalManager Parse(const void* data, size_t size, unsigned short fallbackPort);

private:
    std::wstring blockName;
};
