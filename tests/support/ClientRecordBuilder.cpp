/*
 * Builds the byte stream of client records field by field into one growing vector, and each call
 * returns the builder so calls can be chained. Field, U32 and Text encode the key as terminated
 * UTF-16LE and pass the true byte lengths to RawField, which writes the 00 00 tag, the lengths and
 * the bytes. AddClient writes the marker and then every field of one client in a fixed order.
 */
#include "tests/support/ClientRecordBuilder.h"

namespace test_support {

std::vector<unsigned char> ClientRecordBuilder::Utf16Le(const std::u16string& text, bool terminate)
{
    std::vector<unsigned char> bytes;
    // Reserves room for every unit plus a possible terminator, so the vector does not reallocate.
    bytes.reserve(2 * (text.size() + 1));
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    if (terminate) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<unsigned char> ClientRecordBuilder::Le32(std::uint32_t value)
{
    // Little-endian: 0x01020304 gives 04 03 02 01.
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

ClientRecordBuilder& ClientRecordBuilder::Marker()
{
    return Bytes({0xFF, 0xFF});
}

ClientRecordBuilder& ClientRecordBuilder::Bytes(const std::vector<unsigned char>& bytes)
{
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

ClientRecordBuilder& ClientRecordBuilder::RawField(const std::vector<unsigned char>& keyBytes,
                                                   std::uint32_t keyLength,
                                                   const std::vector<unsigned char>& value,
                                                   std::uint32_t valueLength)
{
    // No lengths are checked here, so a test can give a key or value length that does not match
    // the bytes that follow.
    Bytes({0, 0});
    Bytes(Le32(keyLength));
    Bytes(keyBytes);
    Bytes(Le32(valueLength));
    return Bytes(value);
}

ClientRecordBuilder& ClientRecordBuilder::Field(const std::u16string& key,
                                                const std::vector<unsigned char>& value)
{
    // The key length counts the terminating unit. For example, u"KeyID" is 5 units, which gives 12
    // bytes.
    const std::vector<unsigned char> keyBytes = Utf16Le(key, true);
    return RawField(keyBytes, static_cast<std::uint32_t>(keyBytes.size()), value,
                    static_cast<std::uint32_t>(value.size()));
}

ClientRecordBuilder& ClientRecordBuilder::U32(const std::u16string& key, std::uint32_t value)
{
    return Field(key, Le32(value));
}

ClientRecordBuilder& ClientRecordBuilder::Text(const std::u16string& key, const std::u16string& text)
{
    return Field(key, Utf16Le(text, true));
}

ClientRecordBuilder& ClientRecordBuilder::AddClient(const Client& client)
{
    Marker();
    U32(u"CliNum", 1);
    U32(u"AppNum", 1);
    U32(u"KeyID", client.keyId);
    U32(u"curTimer", client.timeout);
    U32(u"Local", client.local ? 1 : 0);
    const std::uint32_t a = client.addressOctets;
    // The address octets are written most significant first, unlike the little-endian integers.
    // For example, 0x0A000007 gives 0A 00 00 07.
    Field(u"HostIp", {static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                      static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)});
    // A client known only by address has no HostID field.
    if (!client.hostId.empty())
        Text(u"HostID", client.hostId);
    // The name is cut to 40 units and zero-padded to exactly 80 bytes. A name of exactly 40 units
    // ends with no zero unit.
    std::vector<unsigned char> app = Utf16Le(client.application.substr(0, 40), false);
    app.resize(80, 0);
    Field(u"AppName", app);
    return Text(u"ClientID", client.userId);
}

} // namespace test_support
