// Creating, fetching and turning into virtual-host text 10,000 websites;
// what one website's validity check costs with 10 and with 1,000 stored
// (the sidebar's rows and the detail form's addresses ask it for one
// website at a time).
#include "bench_main.h"

#include "platform/bundle.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ltf;

namespace {

// Size of the shared filled store and of the larger create run; the per-item rates below count in
// these units.
constexpr int kCount = 10000;

// A new empty home: settings suites from an earlier run must not weigh on this one.
std::unique_ptr<QTemporaryDir> freshHome()
{
    // The caller owns the folder through the returned pointer; it is deleted when that pointer
    // goes out of scope.
    auto home = std::make_unique<QTemporaryDir>();
    ltf::test::isolateHome(home->path());
    ltf::test::resetProcessState();
    return home;
}

std::unique_ptr<RecordStore> openStore(const QString& folder)
{
    // The store keeps its data in Lanternfold7Data under folder and knows only the Website entity.
    return std::make_unique<RecordStore>(folder + QStringLiteral("/Lanternfold7Data"),
                                         std::vector<EntityDescription>{Website::entityDescription()});
}

// Fills a store the way people do, one website per save, each renamed at once.
void fillOneSaveEach(RecordStore& store, int count)
{
    // One saveWithBlock call per website, and a flush at the end that is inside the timed region.
    for (int i = 0; i < count; ++i)
        store.saveWithBlock([i](RecordContext& context) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(QStringLiteral("/home/dev/sites/site%1").arg(i));
        });
    store.flush();
}

void BM_CreateOneSaveEach(benchmark::State& state)
{
    for (auto _ : state) {
        // Making the home and store happens with timing paused, so only filling them is measured.
        state.PauseTiming();
        auto home = freshHome();
        auto store = openStore(home->path());
        state.ResumeTiming();
        fillOneSaveEach(*store, static_cast<int>(state.range(0)));
    }
    // Items processed is websites created, so the report shows a rate per website.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateOneSaveEach)->Arg(1000)->Arg(kCount)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CreateInOneSave(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto home = freshHome();
        auto store = openStore(home->path());
        state.ResumeTiming();
        const int count = static_cast<int>(state.range(0));
        // All websites go into one block and a single save; unlike fillOneSaveEach, no local path
        // is set.
        store->saveWithBlockAndWait([count](RecordContext& context) {
            for (int i = 0; i < count; ++i)
                Website::create(context)->setDomainName(QStringLiteral("site%1").arg(i));
        });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateInOneSave)->Arg(1000)->Arg(kCount)->Unit(benchmark::kMillisecond)->Iterations(1);

// The store shared by the fetch and virtual-host benchmarks. folder is declared before store, so
// the store is destroyed before its folder is deleted.
struct Filled {
    QTemporaryDir folder;
    std::unique_ptr<RecordStore> store;
    Filled()
    {
        ltf::test::isolateHome(folder.path());
        ltf::test::resetProcessState();
        store = openStore(folder.path());
        store->saveWithBlockAndWait([](RecordContext& context) {
            for (int i = 0; i < kCount; ++i) {
                auto website = Website::create(context);
                website->setDomainName(QStringLiteral("site%1").arg(i));
                website->setLocalPath(QDir::tempPath());
            }
        });
    }
};

Filled& filled()
{
    // A function-local static, built on the first call only; each benchmark calls it before its
    // loop, so the cost of filling falls outside timing.
    static Filled instance;
    return instance;
}

void BM_FetchAllFreshContext(benchmark::State& state)
{
    const QString path = filled().store->path();
    for (auto _ : state) {
        state.PauseTiming();
        // A new store on the same path gives each iteration a new main context, so findAll cannot
        // use objects loaded before.
        RecordStore store(path, std::vector<EntityDescription>{Website::entityDescription()});
        state.ResumeTiming();
        benchmark::DoNotOptimize(Website::findAll(store.mainContext()).size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FetchAllFreshContext)->Unit(benchmark::kMillisecond);

void BM_FetchAllSortedWarm(benchmark::State& state)
{
    RecordContext& main = filled().store->mainContext();
    // One findAll before the loop loads the websites into the context, so the loop measures
    // sorting fetches on a warm context.
    Website::findAll(main);
    for (auto _ : state)
        benchmark::DoNotOptimize(Website::findAllSorted(main, QStringLiteral("sortOrder"), true).size());
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_FetchAllSortedWarm)->Unit(benchmark::kMillisecond);

void BM_FetchByGuid(benchmark::State& state)
{
    RecordContext& main = filled().store->mainContext();
    // The guid of the middle website, index 5,000, so the lookup is neither the first row nor the
    // last.
    const QString guid = Website::findAll(main)[kCount / 2]->guid();
    for (auto _ : state)
        benchmark::DoNotOptimize(Website::findFirstByAttribute(main, QStringLiteral("guid"), guid));
}
BENCHMARK(BM_FetchByGuid)->Unit(benchmark::kMicrosecond);

void BM_VirtualHostText(benchmark::State& state)
{
    // Puts the bundled VirtualHost.conf template into the templates directory before confString is
    // called; QFile::copy leaves a file already there untouched.
    QFile::copy(Bundle::pathForResource(QStringLiteral("VirtualHost"), QStringLiteral("conf")),
                ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf"));
    const Websites all = Website::findAll(filled().store->mainContext());
    for (auto _ : state) {
        qsizetype bytes = 0;
        for (const WebsitePtr& website : all)
            bytes += website->confString().value_or(QString()).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_VirtualHostText)->Unit(benchmark::kMillisecond);

void BM_IsValidOfOneWebsite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto home = freshHome();
    auto store = openStore(home->path());
    store->saveWithBlockAndWait([count](RecordContext& context) {
        for (int i = 0; i < count; ++i) {
            auto website = Website::create(context);
            website->setDomainName(QStringLiteral("site%1").arg(i));
            website->setLocalPath(QDir::tempPath());
        }
    });
    // The middle website of each store: index 5 of 10, index 500 of 1,000, so the two runs compare
    // one check against how many are stored.
    const WebsitePtr website = Website::findAll(store->mainContext())[count / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(website->isValid());
}
BENCHMARK(BM_IsValidOfOneWebsite)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

LTF_BENCHMARK_MAIN();
