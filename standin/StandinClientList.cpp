/*
 * Converts between the client-list JSON file and StandinClient values. Load requires a top-level
 * array and builds one client per object through ReadUint32 and ReadString, turning the address
 * text into a host-order number with ParseAddress. Save does the reverse, using AddressText for
 * the address, and replaces the file only on commit. Fields missing from an object come back as
 * zero, empty or false, and unknown keys are ignored.
 */
#include "standin/StandinClientList.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

#include <cmath>

namespace {

// A missing key gives 0. Any other value must be a whole number from 0 to 4294967295, so 1.5, -1,
// 4294967296 and the string "5" all fail. JSON numbers are doubles, which hold every 32-bit value
// exactly.
bool ReadUint32(const QJsonObject& object, const QString& key, quint32* value, QString* error)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined()) {
        *value = 0;
        return true;
    }
    const double d = v.toDouble(-1.0);
    if (!v.isDouble() || d < 0 || d > 4294967295.0 || std::floor(d) != d) {
        *error = QStringLiteral("\"%1\" must be an unsigned 32-bit number").arg(key);
        return false;
    }
    *value = static_cast<quint32>(d);
    return true;
}

// present, when given, tells whether the key has a non-null value. Missing and null both clear
// value and succeed, while a number, boolean or other non-string fails.
bool ReadString(const QJsonObject& object, const QString& key, QString* value, bool* present,
                QString* error)
{
    const QJsonValue v = object.value(key);
    if (present)
        *present = !v.isUndefined() && !v.isNull();
    if (v.isUndefined() || v.isNull()) {
        value->clear();
        return true;
    }
    if (!v.isString()) {
        *error = QStringLiteral("\"%1\" must be a string").arg(key);
        return false;
    }
    *value = v.toString();
    return true;
}

} // namespace

bool StandinClientList::ParseAddress(const QString& text, quint32* address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 result = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            // Only the digits 0 to 9 pass, so signs and spaces are rejected before toUInt sees the
            // text.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const uint octet = part.toUInt();
        if (octet > 255)
            return false;
        result = (result << 8) | octet;
    }
    *address = result;
    return true;
}

QString StandinClientList::AddressText(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

bool StandinClientList::Load(const QString& path, QVector<StandinClient>* clients, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    if (!document.isArray()) {
        *error = QStringLiteral("%1: the client list must be a JSON array").arg(path);
        return false;
    }
    // Cleared before the loop, so after a failure clients holds the entries read before the bad
    // one.
    clients->clear();
    const QJsonArray array = document.array();
    for (int i = 0; i < array.size(); ++i) {
        QString fieldError;
        // The message names the client by its zero-based position and adds the fieldError that the
        // failing step set.
        const auto fail = [&]() {
            *error = QStringLiteral("%1: client %2: %3").arg(path).arg(i).arg(fieldError);
            return false;
        };
        if (!array.at(i).isObject()) {
            fieldError = QStringLiteral("not an object");
            return fail();
        }
        const QJsonObject object = array.at(i).toObject();
        StandinClient client;
        // The readers run in order and stop at the first failure.
        if (!ReadUint32(object, QStringLiteral("keyId"), &client.keyId, &fieldError)
            || !ReadUint32(object, QStringLiteral("timeout"), &client.timeout, &fieldError)
            || !ReadString(object, QStringLiteral("application"), &client.application, nullptr,
                           &fieldError)
            || !ReadString(object, QStringLiteral("userId"), &client.userId, nullptr, &fieldError)
            || !ReadString(object, QStringLiteral("hostId"), &client.hostId, &client.hasHostId,
                           &fieldError))
            return fail();
        QString addressText;
        bool hasAddressText = false;
        if (!ReadString(object, QStringLiteral("address"), &addressText, &hasAddressText,
                        &fieldError))
            return fail();
        // An empty address string counts as no address, like a missing or null one, so hasAddress
        // stays false and address stays 0.
        if (hasAddressText && !addressText.isEmpty()) {
            if (!ParseAddress(addressText, &client.address)) {
                fieldError = QStringLiteral("\"address\" must be a dotted IPv4 address");
                return fail();
            }
            client.hasAddress = true;
        }
        const QJsonValue local = object.value(QStringLiteral("local"));
        // A missing "local" means false; any value other than a boolean is an error.
        if (!local.isUndefined() && !local.isBool()) {
            fieldError = QStringLiteral("\"local\" must be true or false");
            return fail();
        }
        client.local = local.toBool(false);
        clients->append(client);
    }
    return true;
}

bool StandinClientList::Save(const QString& path, const QVector<StandinClient>& clients,
                             QString* error)
{
    QJsonArray array;
    for (const StandinClient& client : clients) {
        QJsonObject object;
        // Stored as a double, which keeps every 32-bit value exact, so Load reads it back
        // unchanged.
        object.insert(QStringLiteral("keyId"), static_cast<double>(client.keyId));
        object.insert(QStringLiteral("application"), client.application);
        object.insert(QStringLiteral("timeout"), static_cast<double>(client.timeout));
        object.insert(QStringLiteral("userId"), client.userId);
        // Optional fields are written only when their flags are set, so a saved list loads back
        // with the same flags. An empty hostId with hasHostId set comes back as present.
        if (client.hasAddress)
            object.insert(QStringLiteral("address"), AddressText(client.address));
        if (client.hasHostId)
            object.insert(QStringLiteral("hostId"), client.hostId);
        object.insert(QStringLiteral("local"), client.local);
        array.append(object);
    }
    // QSaveFile replaces the file only on a successful commit, so a failure leaves any earlier
    // list in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
