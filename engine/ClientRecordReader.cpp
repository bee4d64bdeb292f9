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

// Compares the key's UTF-16LE units (up to its first zero unit, or the whole field when it holds
// none) with an ASCII name, ignoring the case of ASCII letters. Units outside ASCII never match.
bool KeyEquals(const unsigned char* key, std::uint64_t units, const char* name)
{
    std::uint64_t i = 0;
    for (; i < units; ++i) {
        const char16_t unit = ReadLe16(key + 2 * i);
        if (unit == 0)
            break;
        if (name[i] == '\0' || unit > 0x7F)
            return false;
        char a = static_cast<char>(unit);
        char b = name[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return name[i] == '\0' && i > 0;
}

Key ClassifyKey(const unsigned char* key, std::uint64_t keyBytes)
{
    static const struct { const char* name; Key key; } kKnown[] = {
        {"CliNum", Key::CliNum}, {"AppNum", Key::AppNum}, {"KeyID", Key::KeyID},
        {"curTimer", Key::curTimer}, {"Local", Key::Local}, {"HostIp", Key::HostIp},
        {"HostID", Key::HostID}, {"AppName", Key::AppName}, {"ClientID", Key::ClientID},
    };
    const std::uint64_t units = keyBytes / 2;
    if (units == 0)
        return Key::Unknown;
    for (const auto& known : kKnown)
        if (KeyEquals(key, units, known.name))
            return known.key;
    return Key::Unknown;
}

// UTF-16LE to code points: surrogate pairs combined, an unpaired surrogate becomes U+FFFD,
// the text ends at the first zero code point. An odd last byte is ignored.
std::wstring DecodeUtf16(const unsigned char* value, std::uint64_t bytes)
{
    const std::uint64_t units = bytes / 2;
    std::wstring text;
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
    return text;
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
                client->HostID = DecodeUtf16(value, valueBytes);
            break;
        case Key::AppName:
            if (valueBytes <= kAppNameMaxBytes)
                std::memcpy(client->AppName.data(), value, static_cast<std::size_t>(valueBytes));
            break;
        case Key::ClientID:
            client->ClientID = DecodeUtf16(value, valueBytes);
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

std::vector<SCommonClient> ReadClientRecords(const unsigned char* data, std::size_t size)
{
    std::vector<SCommonClient> records;
    std::size_t offset = 0;
    while (offset < size) {
        SCommonClient client;
        const long used = ReadClientDataFromBuffer(data + offset, size - offset, &client);
        if (used <= 0)
            break;
        records.push_back(std::move(client));
        offset += static_cast<std::size_t>(used);
    }
    return records;
}
