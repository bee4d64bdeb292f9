// Refresh of the Managers table as the main window does it: SetData with the full list (sort,
// new items, the selection kept), then one drawing of the table. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
//
//   bench_agents_table [--benchmark_filter=Refresh]
#include "tests/support/gui/AgentsTableForm.h"
#include "ui/AgentsTable.h"

#include "engine/AgentVisibleInfo.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// count Managers with Latin and Cyrillic names in every state, a few local, in a shuffled order;
// generation picks which ones lag, so two generations differ as two refreshes do.
std::vector<CAgentVisibleInfo> MakeManagers(int count, unsigned generation)
{
    static const QStringList kStems{QStringLiteral("Склад"),  QStringLiteral("Бухгалтерия"), QStringLiteral("srv"),
                                    QStringLiteral("Филиал"), QStringLiteral("licence"),     QStringLiteral("Цех"),
                                    QStringLiteral("ws"),     QStringLiteral("Отдел кадров")};
    std::mt19937 random(12345u + generation);
    std::vector<CAgentVisibleInfo> managers;
    managers.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1-%2").arg(kStems[i % kStems.size()]).arg(i);
        const QString host = QStringLiteral("host%1.office.lan").arg(i);
        CAgentVisibleInfo::Guid guid{};
        guid[0] = static_cast<unsigned char>(i);
        guid[1] = static_cast<unsigned char>(i >> 8);
        const bool bound = i % 3 == 0;
        const bool lagging = random() % 5 == 0;
        const bool online = !lagging || random() % 2 == 0;
        managers.emplace_back(name, host, 5555, guid, bound, online, lagging, i % 100 == 7);
    }
    std::shuffle(managers.begin(), managers.end(), random);
    return managers;
}

struct Table
{
    explicit Table(int count)
        : lists{MakeManagers(count, 1), MakeManagers(count, 2)}
    {
        test_support::ApplyAgentsTableForm(&table);
        table.resize(260, 600);
        table.show();
        table.SetData(lists[0]);
        table.selectRow(count / 2);
    }

    AgentsTable table;
    std::vector<CAgentVisibleInfo> lists[2];
};

void BM_Refresh(benchmark::State& state)
{
    Table fixture(int(state.range(0)));
    unsigned turn = 0;
    for (auto _ : state) {
        fixture.table.SetData(fixture.lists[++turn % 2]);
        const QPixmap picture = fixture.table.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SetDataOnly(benchmark::State& state)
{
    Table fixture(int(state.range(0)));
    unsigned turn = 0;
    for (auto _ : state)
        fixture.table.SetData(fixture.lists[++turn % 2]);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DrawOnly(benchmark::State& state)
{
    Table fixture(int(state.range(0)));
    for (auto _ : state) {
        const QPixmap picture = fixture.table.grab();
        benchmark::DoNotOptimize(picture.cacheKey());
    }
}

// A header click: the direction flips and the table's own list is set again.
void BM_HeaderClick(benchmark::State& state)
{
    Table fixture(int(state.range(0)));
    for (auto _ : state)
        fixture.table.OnHeaderClicked(0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Refresh)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetDataOnly)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOnly)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderClick)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
