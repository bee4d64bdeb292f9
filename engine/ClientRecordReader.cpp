#include "engine/ClientRecordReader.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// A record marker FF FF, then fields of: tag 00 00, key length K (u32), key (UTF-16LE, K bytes),
// value length V (u32), value (V bytes). A field takes K + V + 10 bytes.
constexpr std::uint64_t kFieldOverhead = 10;
constexpr std::uint64_t kMinFieldBytes = 6; // tag and key length: enough to read K
constexpr std::uint64_t kHostIdMaxBytes = 256;
constexpr std::uint64_t kAppNameMaxBytes = 80;

std::uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

char16_t ReadLe16(const unsigned char* p)
{
    return static_cast<char16_t>(p[0] | p[1] << 8);
}

enum class Key { Unknown, CliNum, AppNum, KeyID, curTimer, Local, HostIp, HostID, AppName, ClientID };

char FoldAscii(char16_t unit)
{
    return static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
}

// Up to eight ASCII letters in one number, the first in the lowest byte: every field of every
// record is classified, so a key is compared as one number rather than letter by letter.
constexpr std::uint64_t PackKey(const char* name)
{
    std::uint64_t packed = 0;
    for (int i = 0; name[i] != 0; ++i)
        packed |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    return packed;
}

// The key is its UTF-16LE units up to the first zero unit, or the whole field when it holds
// none. It matches a known key when equal ignoring the case of ASCII letters; units outside
// ASCII never match, and an empty key matches nothing.
Key ClassifyKey(const unsigned char* key, std::uint64_t keyBytes)
{
    static constexpr struct { std::uint64_t packed; std::size_t length; Key key; } kKnown[] = {
        {PackKey("clinum"), 6, Key::CliNum}, {PackKey("appnum"), 6, Key::AppNum},
        {PackKey("keyid"), 5, Key::KeyID}, {PackKey("curtimer"), 8, Key::curTimer},
        {PackKey("local"), 5, Key::Local}, {PackKey("hostip"), 6, Key::HostIp},
        {PackKey("hostid"), 6, Key::HostID}, {PackKey("appname"), 7, Key::AppName},
        {PackKey("clientid"), 8, Key::ClientID},
    };
    constexpr std::size_t kLongest = 8;
    std::uint64_t folded = 0;
    std::size_t length = 0;
    const std::uint64_t units = keyBytes / 2;
    for (std::uint64_t i = 0; i < units; ++i) {
        const char16_t unit = ReadLe16(key + 2 * i);
        if (unit == 0)
            break;
        if (unit > 0x7F || length == kLongest)
            return Key::Unknown;
        folded |= static_cast<std::uint64_t>(static_cast<unsigned char>(FoldAscii(unit))) << (8 * length);
        ++length;
    }
    for (const auto& known : kKnown)
        if (known.length == length && known.packed == folded)
            return known.key;
    return Key::Unknown;
}

// UTF-16LE to code points: surrogate pairs combined, an unpaired surrogate becomes U+FFFD,
// the text ends at the first zero code point. An odd last byte is ignored. Written over text,
// whose memory is used again: a list decodes one record after another into the same object.
void DecodeUtf16(const unsigned char* value, std::uint64_t bytes, std::wstring& text)
{
    const std::uint64_t units = bytes / 2;
    text.clear();
    text.reserve(static_cast<std::size_t>(units));
    for (std::uint64_t i = 0; i < units; ++i) {
        const char16_t unit = ReadLe16(value + 2 * i);
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < units) {
                const char16_t low = ReadLe16(value + 2 * (i + 1));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    cp = 0xFFFD;
                }
            } else {
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp == 0)
            break;
        text.push_back(static_cast<wchar_t>(cp));
    }
}

// A fresh record, every number zero and both texts empty, keeping the texts' memory.
void Clear(SCommonClient& client)
{
    client.CliNum = 0;
    client.AppNum = 0;
    client.KeyID = 0;
    client.curTimer = 0;
    client.HostID.clear();
    client.Local = 0;
    client.AppName.fill(0);
    client.HostIp = 0;
    client.ClientID.clear();
}

} // namespace

long ReadClientDataFromBuffer(const unsigned char* data, unsigned long size, SCommonClient* client)
{
    if (!data || !client || size < 2 || data[0] != 0xFF || data[1] != 0xFF)
        return -1;
    // The count is returned signed: never claim more than a long can say.
    const std::uint64_t available = size > static_cast<unsigned long>(LONG_MAX)
        ? static_cast<std::uint64_t>(LONG_MAX) : static_cast<std::uint64_t>(size);
    std::uint64_t used = 2;
    while (available - used >= kMinFieldBytes) {
        const std::uint64_t remaining = available - used;
        const unsigned char* field = data + used;
        if (field[0] != 0 || field[1] != 0)
            return static_cast<long>(used); // usually the next record's marker
        const std::uint64_t keyBytes = ReadLe32(field + 2);
        if (remaining < keyBytes + kFieldOverhead)
            return static_cast<long>(used);
        const std::uint64_t valueBytes = ReadLe32(field + 6 + keyBytes);
        if (remaining < keyBytes + valueBytes + kFieldOverhead)
            return static_cast<long>(used);
        used += keyBytes + valueBytes + kFieldOverhead;

        const unsigned char* key = field + 6;
        const unsigned char* value = field + 10 + keyBytes;
        unsigned int* number = nullptr;
        switch (ClassifyKey(key, keyBytes)) {
        case Key::CliNum: number = &client->CliNum; break;
        case Key::AppNum: number = &client->AppNum; break;
        case Key::KeyID: number = &client->KeyID; break;
        case Key::curTimer: number = &client->curTimer; break;
        case Key::Local: number = &client->Local; break;
        case Key::HostIp:
            if (valueBytes != 4)
                return -1;
            // Kept in network order, byte for byte.
            std::memcpy(&client->HostIp, value, 4);
            break;
        case Key::HostID:
            if (valueBytes <= kHostIdMaxBytes)
                DecodeUtf16(value, valueBytes, client->HostID);
            break;
        case Key::AppName:
            if (valueBytes <= kAppNameMaxBytes)
                std::memcpy(client->AppName.data(), value, static_cast<std::size_t>(valueBytes));
            break;
        case Key::ClientID:
            DecodeUtf16(value, valueBytes, client->ClientID);
            break;
        case Key::Unknown:
            break;
        }
        if (number) {
            if (valueBytes != 4)
                return -1;
            *number = ReadLe32(value);
        }
    }
    return static_cast<long>(used);
}

std::size_t ForEachClientRecord(const unsigned char* data, std::size_t size,
                                const std::function<void(SCommonClient&&)>& take)
{
    std::size_t taken = 0;
    std::size_t offset = 0;
    SCommonClient client;
    while (offset < size && taken < kMaxClientRecords) {
        Clear(client);
        const long used = ReadClientDataFromBuffer(data + offset, size - offset, &client);
        if (used <= 0)
            break;
        take(std::move(client));
        ++taken;
        offset += static_cast<std::size_t>(used);
    }
    return taken;
}

std::vector<SCommonClient> ReadClientRecords(const unsigned char* data, std::size_t size)
{
    std::vector<SCommonClient> records;
    ForEachClientRecord(data, size, [&records](SCommonClient&& client) { records.push_back(std::move(client)); });
    return records;
}
