#include "standin/StandinOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

const char kDescription[] =
    "Stand-in protection Manager: answers the client-list exchange on TCP, announces itself,\n"
    "answers the active search and publishes the local-search block, for tests and benchmarks\n"
    "of the monitor. Prints \"GUID <hex32>\", then one \"LISTENING <port>\" line per listener\n"
    "(with --answer-search 0, first \"ANSWERING <port>\"). Runs until SIGTERM or SIGINT and then\n"
    "removes what it published. Exit codes: 0 after a signal, 1 when a port or the block\n"
    "cannot be opened, 2 on a wrong command line.\n"
    "\n"
    "With --ports N every listener is its own Manager: listener i (from 0) has the GUID whose\n"
    "last four bytes, read big-endian, are those of the printed GUID plus i.\n"
    "Without --clients, --generate or --payload-bytes, 10 clients are generated.\n"
    "\n"
    "Faults (--fault, may be repeated): slow=MS, silent, close-header=N, close-payload=N,\n"
    "bad-magic, over-limit, zero-guid, throttle=N. throttle=N sends the reply at N bytes a\n"
    "second, steadily, as over a slow link. close-payload=N always cuts the payload: when the\n"
    "payload has N bytes or fewer, the header announces N+1 bytes. over-limit announces\n"
    "67,108,865 bytes and sends them (the records, then zero bytes).";

// Splits at the last colon, so a bracketed IPv6 host keeps its own colons: "[::1]:5000" gives host
// "::1" and port 5000. No colon, or a colon at index 0, means there is no host, and the parse
// fails. Port 0 passes here; a caller that needs a real port rejects it itself.
bool ParseHostPort(const QString& text, QHostAddress* address, quint16* port)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // setAddress takes only literal IP addresses, so the one host name allowed is mapped to the
    // IPv4 loopback by hand.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    // An empty or non-numeric port leaves ok false, and values above 65535 are rejected before the
    // narrowing cast.
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535 || !address->setAddress(host))
        return false;
    *port = static_cast<quint16>(value);
    return true;
}

// Both bounds are inclusive. Empty, non-numeric or out-of-range text fails and leaves value
// untouched.
bool ParseCount(const QString& text, qint64 low, qint64 high, qint64* value)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Splits at the first '=' into kind and argument. Kinds that take a number only match when the
// argument is in range, so "slow" without "=MS" falls through every branch and fails. Flag kinds
// only match without '=', so "silent=1" fails as well. A repeated numeric kind overwrites the
// earlier value; a flag, once set, stays set.
bool ParseFault(const QString& text, StandinFaults* faults)
{
    const int equals = text.indexOf(QLatin1Char('='));
    const QString kind = equals < 0 ? text : text.left(equals);
    const QString argument = equals < 0 ? QString() : text.mid(equals + 1);
    qint64 n = 0;
    if (kind == QLatin1String("slow") && ParseCount(argument, 0, 3600000, &n)) {
        faults->slowMs = static_cast<int>(n);
    } else if (kind == QLatin1String("close-header") && ParseCount(argument, 0, 140, &n)) {
        faults->closeHeader = static_cast<int>(n);
    } else if (kind == QLatin1String("close-payload")
               && ParseCount(argument, 0, 0x4000000, &n)) {
        faults->closePayload = n;
    } else if (kind == QLatin1String("throttle") && ParseCount(argument, 1, 0x40000000, &n)) {
        faults->throttle = n;
    } else if (equals < 0 && kind == QLatin1String("silent")) {
        faults->silent = true;
    } else if (equals < 0 && kind == QLatin1String("bad-magic")) {
        faults->badMagic = true;
    } else if (equals < 0 && kind == QLatin1String("over-limit")) {
        faults->overLimit = true;
    } else if (equals < 0 && kind == QLatin1String("zero-guid")) {
        faults->zeroGuid = true;
    } else {
        return false;
    }
    return true;
}

} // namespace

StandinOptions::Outcome StandinOptions::Parse(const QStringList& arguments, QString* text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    // Makes a single-dash word such as -listen read as --listen, not as bundled one-letter flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this usage and exit."));
    const QCommandLineOption listen(QStringLiteral("listen"),
        QStringLiteral("TCP service address (default 127.0.0.1:0, any free port)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption portsOption(QStringLiteral("ports"),
        QStringLiteral("Serve N listeners on consecutive free ports from PORT (PORT 0: N free ports)."),
        QStringLiteral("N"));
    const QCommandLineOption guidOption(QStringLiteral("guid"),
        QStringLiteral("The GUID, 32 hex digits, first byte first (default: random, non-zero)."),
        QStringLiteral("HEX32"));
    const QCommandLineOption clients(QStringLiteral("clients"),
        QStringLiteral("Clients from a JSON file: an array of {\"keyId\", \"application\", \"timeout\", "
                       "\"userId\", \"address\" (optional), \"hostId\" (optional), \"local\" (optional)}."),
        QStringLiteral("FILE"));
    const QCommandLineOption generateOption(QStringLiteral("generate"),
        QStringLiteral("N generated clients with varied Cyrillic and Latin names."), QStringLiteral("N"));
    const QCommandLineOption payloadOption(QStringLiteral("payload-bytes"),
        QStringLiteral("Generated clients until the payload has at least N bytes."), QStringLiteral("N"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
        QStringLiteral("Seed of the generated clients (default 1)."), QStringLiteral("N"));
    const QCommandLineOption dump(QStringLiteral("dump-clients"),
        QStringLiteral("Write the clients served, in the --clients format, to FILE before listening."),
        QStringLiteral("FILE"));
    const QCommandLineOption announceOption(QStringLiteral("announce"),
        QStringLiteral("Send the 24-byte passive announcement to HOST:PORT, from the --listen address "
                       "unless that is any address."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption intervalOption(QStringLiteral("announce-interval"),
        QStringLiteral("Milliseconds between announcements (default 1000)."), QStringLiteral("MS"));
    const QCommandLineOption answerOption(QStringLiteral("answer-search"),
        QStringLiteral("Answer active-search datagrams on this UDP port (0: a free port, printed)."),
        QStringLiteral("PORT"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
        QStringLiteral("Misbehave: slow=MS, silent, close-header=N, close-payload=N, bad-magic, "
                       "over-limit, zero-guid, throttle=N."),
        QStringLiteral("KIND"));
    const QCommandLineOption shm(QStringLiteral("shm"),
        QStringLiteral("Publish the local-search shared-memory block while running."));
    parser.addOptions({help, listen, portsOption, guidOption, clients, generateOption, payloadOption,
                       seedOption, dump, announceOption, intervalOption, answerOption, faultOption, shm});

    // Unknown options and missing values are caught here, before any field is written.
    if (!parser.parse(arguments)) {
        *text = parser.errorText();
        return Outcome::Error;
    }
    // Help is answered before positional arguments and option values are checked, so -h still
    // prints the usage when an option value is bad.
    if (parser.isSet(help)) {
        *text = parser.helpText();
        return Outcome::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *text = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return Outcome::Error;
    }
    // Every check below reports through this and returns Error at once; fields set by earlier
    // checks stay set.
    const auto fail = [text](const QString& message) {
        *text = message;
        return Outcome::Error;
    };

    qint64 n = 0;
    // The listen port may be 0, which leaves the choice of port to the system when listening.
    if (parser.isSet(listen) && !ParseHostPort(parser.value(listen), &listenAddress, &listenPort))
        return fail(QStringLiteral("--listen needs HOST:PORT with an IP address"));
    if (parser.isSet(portsOption)) {
        if (!ParseCount(parser.value(portsOption), 1, 20000, &n))
            return fail(QStringLiteral("--ports needs a count from 1 to 20000"));
        ports = static_cast<int>(n);
    }
    if (parser.isSet(guidOption)) {
        QString hex = parser.value(guidOption);
        // Braces and dashes are dropped first, so both the bare 32-digit form and the braced,
        // dashed form are accepted. fromHex then yields exactly 16 bytes, first byte first.
        hex.remove(QRegularExpression(QStringLiteral("[{}-]")));
        if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{32}$")).match(hex).hasMatch())
            return fail(QStringLiteral("--guid needs 32 hex digits"));
        guid = QByteArray::fromHex(hex.toLatin1());
    }
    // At most one client source may be given, and with none, kDefaultClients are generated below.
    // "--generate 0" counts as a source, so it yields no clients instead of the default.
    const int sources = int(parser.isSet(clients)) + int(parser.isSet(generateOption))
        + int(parser.isSet(payloadOption));
    if (sources > 1)
        return fail(QStringLiteral("--clients, --generate and --payload-bytes exclude each other"));
    // value() gives an empty string when --clients is absent.
    clientsFile = parser.value(clients);
    if (parser.isSet(generateOption)) {
        if (!ParseCount(parser.value(generateOption), 0, 10000000, &n))
            return fail(QStringLiteral("--generate needs a count from 0 to 10000000"));
        generate = static_cast<int>(n);
    }
    if (parser.isSet(payloadOption)) {
        if (!ParseCount(parser.value(payloadOption), 0, 0x4000000, &n))
            return fail(QStringLiteral("--payload-bytes needs a count from 0 to 67108864"));
        payloadBytes = n;
    }
    if (sources == 0)
        generate = kDefaultClients;
    if (parser.isSet(seedOption)) {
        // The range is 0 to 4294967295, the full quint32 range, so the cast below cannot truncate.
        if (!ParseCount(parser.value(seedOption), 0, 0xFFFFFFFFLL, &n))
            return fail(QStringLiteral("--seed needs an unsigned 32-bit number"));
        seed = static_cast<quint32>(n);
    }
    dumpClientsFile = parser.value(dump);
    // Port 0 is refused here, although --listen accepts it.
    if (parser.isSet(announceOption)) {
        if (!ParseHostPort(parser.value(announceOption), &announceAddress, &announcePort)
            || announcePort == 0)
            return fail(QStringLiteral("--announce needs HOST:PORT with an IP address and a port"));
        announce = true;
    }
    if (parser.isSet(intervalOption)) {
        if (!ParseCount(parser.value(intervalOption), 1, 3600000, &n))
            return fail(QStringLiteral("--announce-interval needs milliseconds from 1 to 3600000"));
        announceIntervalMs = static_cast<int>(n);
    }
    if (parser.isSet(answerOption)) {
        // Port 0 is allowed and still turns answering on.
        if (!ParseCount(parser.value(answerOption), 0, 65535, &n))
            return fail(QStringLiteral("--answer-search needs a UDP port"));
        answerSearch = true;
        answerSearchPort = static_cast<quint16>(n);
    }
    // Every --fault value goes into the same faults struct, so several kinds combine. The first
    // unknown value stops parsing, and its text goes into the message.
    for (const QString& fault : parser.values(faultOption)) {
        if (!ParseFault(fault, &faults))
            return fail(QStringLiteral("unknown fault: %1").arg(fault));
    }
    sharedMemory = parser.isSet(shm);
    return Outcome::Run;
}
