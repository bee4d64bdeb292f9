// One refresh of the clients table with 10,000 clients, as the main window does it on every poll
// of the selected Manager: SetData (copy, read each name once, sort, fill the rows) and one paint
// of the visible part. Goal: at most 100 ms per refresh. Runs offscreen.
#include "ui/ClientsTable.h"

#include "engine/NameInfoGetter.h"
#include "tests/support/ClientRecordList.h"
#include "tests/support/gui/ClientsTableForm.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int kClients = 10000;

// The clients in the order a Manager might send them: not sorted by any column.
const std::vector<CClientRecord>& Clients()
{
    static const std::vector<CClientRecord> records = [] {
        std::vector<CClientRecord> list = test_support::MakeClientRecords(test_support::OfficeClients(kClients));
        std::shuffle(list.begin(), list.end(), std::mt19937(12345));
        return list;
    }();
    return records;
}

// The table as the right pane of the main window shows it.
struct ShownTable
{
    ClientsTable table;
    QImage canvas;

    explicit ShownTable(int sortColumn)
    {
        test_support::ApplyClientsTableForm(table);
        table.horizontalHeader()->setSortIndicator(sortColumn, Qt::AscendingOrder);
        table.resize(660, 420);
        table.show();
        QApplication::processEvents();
        canvas = QImage(table.size(), QImage::Format_ARGB32_Premultiplied);
    }
};

void SetCounters(benchmark::State& state)
{
    state.counters["clients"] = kClients;
    state.counters["clients/s"] = benchmark::Counter(double(state.iterations()) * kClients, benchmark::Counter::kIsRate);
}

// The whole refresh: SetData and one paint.
void BM_Refresh(benchmark::State& state)
{
    const std::vector<CClientRecord>& clients = Clients();
    ShownTable shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        shown.table.SetData(clients);
        shown.table.render(&shown.canvas);
        QApplication::processEvents();
    }
    SetCounters(state);
}

// SetData alone (copy, names, sort, rows).
void BM_SetData(benchmark::State& state)
{
    const std::vector<CClientRecord>& clients = Clients();
    ShownTable shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        shown.table.SetData(clients);
        benchmark::DoNotOptimize(shown.table.rowCount());
    }
    QApplication::processEvents();
    SetCounters(state);
}

// A refresh with client-name resolution on: every row with an address reads the name cache under
// its mutex (the cache holds no names here: no lookup leaves the machine).
void BM_RefreshReadingNameCache(benchmark::State& state)
{
    CNameInfoGetter::Instance()->EnableClientNameResolve(true);
    BM_Refresh(state);
    CNameInfoGetter::Instance()->EnableClientNameResolve(false);
}

} // namespace

// Sorted by address or name (text), by key ID (number) and by application (text).
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshReadingNameCache)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CNameInfoGetter::Instance()->Shutdown();
    return 0;
}
