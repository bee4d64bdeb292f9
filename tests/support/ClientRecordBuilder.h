#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Writes client records as a Manager sends them: marker FF FF, then fields of tag 00 00,
// key length, UTF-16LE key with its zero unit, value length, value; integers little-endian.
// Lengths can be given falsely on purpose.
class ClientRecordBuilder
{
public:
    ClientRecordBuilder& Marker();
    // A field with its true lengths.
    ClientRecordBuilder& Field(const std::u16string& key, const std::vector<unsigned char>& value);
    // A field whose key bytes and lengths are given as they are.
    ClientRecordBuilder& RawField(const std::vector<unsigned char>& keyBytes, std::uint32_t keyLength,
                                  const std::vector<unsigned char>& value, std::uint32_t valueLength);
    ClientRecordBuilder& U32(const std::u16string& key, std::uint32_t value);
    // UTF-16LE text with a terminating zero unit.
    ClientRecordBuilder& Text(const std::u16string& key, const std::u16string& text);
    ClientRecordBuilder& Bytes(const std::vector<unsigned char>& bytes);

    // A whole client as the monitor expects it. address: a.b.c.d as octets, 0 = none.
    struct Client
    {
        std::uint32_t keyId = 0;
        std::u16string application;
        std::uint32_t timeout = 0;
        std::u16string userId;
        std::uint32_t addressOctets = 0; // first octet in the most significant byte
        std::u16string hostId;
        bool local = false;
    };
    ClientRecordBuilder& AddClient(const Client& client);

    const std::vector<unsigned char>& Data() const { return data; }
    std::size_t Size() const { return data.size(); }

    static std::vector<unsigned char> Utf16Le(const std::u16string& text, bool terminate);
    static std::vector<unsigned char> Le32(std::uint32_t value);

private:
    std::vector<unsigned char> data;
};

} // namespace test_support
