// Decoding a 64 MiB client-list payload of realistic records, against a plain copy of its bytes.
#include "engine/ClientRecord.h"
#include "engine/ClientRecordReader.h"
#include "engine/NameInfoGetter.h"
#include "tests/support/ClientRecordBuilder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstring>
#include <vector>

namespace {

// Generation stops at the first record that brings the builder to 67108864 bytes or more, so the
// payload ends slightly over this size.
constexpr std::size_t kPayloadBytes = 64u << 20;

struct Payload
{
    std::vector<unsigned char> bytes;
    std::size_t records = 0;
};

const Payload& RealisticPayload()
{
    // Built once on the first call, before any timed loop starts, and shared by all three
    // benchmarks, so each reads the same bytes.
    static const Payload payload = [] {
        static const std::u16string apps[] = {u"Бухгалтерия предприятия", u"Склад", u"Report Designer",
                                              u"Касса", u"CAD Studio 2024", u"Зарплата и кадры"};
        static const std::u16string users[] = {u"ivanov", u"Петров Пётр", u"admin", u"кассир-1",
                                               u"DOMAIN\\s.smirnova", u"operator"};
        static const std::u16string hosts[] = {u"WS-12", u"ПК-Бухгалтерия", u"LAB-PC-07", u"terminal-3"};
        test_support::ClientRecordBuilder builder;
        Payload p;
        for (unsigned int i = 0; builder.Size() < kPayloadBytes; ++i) {
            test_support::ClientRecordBuilder::Client client;
            client.keyId = 0x10000000u + i;
            client.application = apps[i % 6];
            client.timeout = 30 + i % 600;
            // Each user covers three consecutive records: i 0 to 2 take users[0], 3 to 5 take
            // users[1], and the pattern repeats every 18 records.
            client.userId = users[(i / 3) % 6];
            if (i % 4 == 3)
                client.hostId = hosts[i % 4]; // no address: identified by name
            else
                client.addressOctets = 0x0A000000u | (i & 0xFFFFu);
            client.local = i % 10 == 0;
            builder.AddClient(client);
            ++p.records;
        }
        p.bytes = builder.Data();
        return p;
    }();
    return payload;
}

void SetCounters(benchmark::State& state, const Payload& payload)
{
    // Iterations times the payload size; the library turns this total into bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.bytes.size()));
    // kIsRate divides the count by the elapsed time, giving decoded records per second.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations() * payload.records),
                                                     benchmark::Counter::kIsRate);
    // A plain value, not a rate: the record count of one payload.
    state.counters["records"] = static_cast<double>(payload.records);
}

void BM_Memcpy(benchmark::State& state)
{
    const Payload& payload = RealisticPayload();
    std::vector<unsigned char> copy(payload.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.bytes.data(), payload.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // ClobberMemory with DoNotOptimize keeps the copy from being dropped as unused, so the
        // baseline really moves every byte.
        benchmark::ClobberMemory();
    }
    SetCounters(state, payload);
}

void BM_DecodeRecords(benchmark::State& state)
{
    const Payload& payload = RealisticPayload();
    for (auto _ : state) {
        std::vector<SCommonClient> records = ReadClientRecords(payload.bytes.data(), payload.bytes.size());
        // A record count unlike the one built marks the run as failed, so an incomplete decode is
        // not reported as a result.
        if (records.size() != payload.records)
            state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(records.data());
    }
    SetCounters(state, payload);
}

// The whole poll step: decode, then build the client records (name resolution off).
void BM_DecodeAndBuildClientRecords(benchmark::State& state)
{
    const Payload& payload = RealisticPayload();
    for (auto _ : state) {
        std::vector<CClientRecord> list;
        std::size_t offset = 0;
        while (offset < payload.bytes.size()) {
            SCommonClient client;
            // used is the number of bytes the record took; zero or negative ends the walk,
            // otherwise offset moves past it to the next record.
            const long used = ReadClientDataFromBuffer(payload.bytes.data() + offset, payload.bytes.size() - offset, &client);
            if (used <= 0)
                break;
            list.emplace_back(client, 0x7F000001u);
            offset += static_cast<std::size_t>(used);
        }
        benchmark::DoNotOptimize(list.data());
    }
    SetCounters(state, payload);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndBuildClientRecords)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The name resolver's singleton is shut down after all runs and before app is destroyed.
    CNameInfoGetter::Instance()->Shutdown();
    return 0;
}
