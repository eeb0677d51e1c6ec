// The sidebar with 1,000 websites in 50 groups on a shown window: a full
// reload after one change, and marking a website dirty until its row shows
// it; each against a QStandardItemModel with the same rows on an expanded
// QTreeView, in the same run.
#include "bench_main.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "platform/defaults.h"
#include "shell/sidebar/sidebar_cells.h"
#include "shell/sidebar/sidebar_data_source.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QDir>
#include <QStandardItemModel>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <unordered_map>

using namespace ltf;

namespace {

// 50 × 20 gives the 1,000 websites; the item-model benchmark uses kPerGroup to turn an index into
// a group and a row.
constexpr int kGroups = 50;
constexpr int kPerGroup = 20;

struct Results {
    double sidebarReloadMs = 0;
    double standardReloadMs = 0;
    double sidebarDirtyMs = 0;
    double standardDirtyMs = 0;
} results;

// Paused time is taken off before dividing: 50 runs over 600 ms with 100 ms paused give 10 ms.
double perRun(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration paused, int64_t runs)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start - paused;
    return runs ? elapsed.count() / static_cast<double>(runs) : 0;
}

// Flushes the store, delivers posted events, then runs the remaining events, so the next timed
// step starts from a quiet loop.
void settle()
{
    WebsiteStore::shared()->flush();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A store of 50 groups of 20 websites, each with its folder.
class Fixture {
public:
    Fixture()
    {
        ltf::test::isolateHome(m_home.path());
        ltf::test::resetProcessState();
        // Registers the resource defaults, or an empty map when there are none.
        Defaults::standard().registerDefaults(Defaults::resourceDefaults().value_or(QVariantMap()));
        WebsiteStore::open();
        const QString sites = m_home.path() + QStringLiteral("/sites");
        WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
            for (int g = 0; g < kGroups; ++g) {
                // Each group is created before its websites and set as their parent; guids holds
                // only websites, in creation order, so group g's website s sits at index g × 20 +
                // s.
                auto group = Website::create(context);
                group->setIsGroupValue(true);
                group->setDomainName(QStringLiteral("Group %1").arg(g));
                for (int s = 0; s < kPerGroup; ++s) {
                    const QString name = QStringLiteral("site-%1-%2").arg(g).arg(s);
                    QDir().mkpath(sites + QLatin1Char('/') + name);
                    auto website = Website::create(context);
                    website->setDomainName(name);
                    website->setEnabledValue(true);
                    website->setLocalPath(sites + QLatin1Char('/') + name);
                    website->setParent(group);
                    guids << website->guid();
                }
            }
        });
    }
    ~Fixture()
    {
        WebsiteStore::close();
        ltf::test::resetProcessState();
    }

    // One change, untimed: a website renamed.  Answers the time it took.
    std::chrono::steady_clock::duration renameOne(int round)
    {
        const auto start = std::chrono::steady_clock::now();
        // Wraps modulo 1,000, so the renames cycle through every website in turn.
        const QString guid = guids[round % guids.size()];
        WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
            Website::findFirstByAttribute(context, QStringLiteral("guid"), guid)->setDomainName(QStringLiteral("renamed%1").arg(round));
        });
        // Callers add this to their paused time, so the store save is not counted as reload.
        return std::chrono::steady_clock::now() - start;
    }

    QStringList guids;

private:
    QTemporaryDir m_home;
};

// The same rows as a plain item model: sections, groups, websites.
void fillStandardModel(QStandardItemModel& model)
{
    // Clearing first makes every reload build all rows from scratch, like the sidebar's full
    // reload.
    model.clear();
    std::unordered_map<qint64, QStandardItem*> items;
    auto* websites = new QStandardItem(QStringLiteral("YOUR WEBSITES"));
    model.appendRow(websites);
    model.appendRow(new QStandardItem(QStringLiteral("LAN WEBSITES")));
    model.appendRow(new QStandardItem(QStringLiteral("REMOTE WEBSITES")));
    const QIcon light(namedSidebarImage(QString::fromLatin1(NSImageNameStatusAvailable)));
    // Sorted by sortOrder ascending; the map from objectID to item lets each website find its
    // parent's row, and one whose parent has no item yet, or that has no parent, goes under the
    // first section.
    for (const WebsitePtr& website : Website::findAllSorted(WebsiteStore::mainContext(), QStringLiteral("sortOrder"), true)) {
        auto* item = new QStandardItem(light, website->isGroupValue() ? website->primitiveDomainName() : website->domainName());
        items[website->objectID()] = item;
        auto parent = items.find(website->parentID());
        (parent == items.end() ? websites : parent->second)->appendRow(item);
    }
}

void showWindow(QWidget& widget)
{
    // The same 260×800 size for both views, so they paint the same area.
    widget.resize(260, 800);
    widget.show();
    QCoreApplication::processEvents();
}

void BM_SidebarFullReload(benchmark::State& state)
{
    Fixture fixture;
    SidebarViewController sidebar;
    showWindow(sidebar);
    // The first reload and settling happen before the clock starts.
    sidebar.reloadSidebarWithGuidToSelect();
    settle();
    int round = 0;
    std::chrono::steady_clock::duration paused{};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        paused += fixture.renameOne(round++);
        sidebar.reloadSidebarWithGuidToSelect();
        // Posted events are delivered and the viewport repainted synchronously, so each round's
        // time includes painting the new rows.
        QCoreApplication::sendPostedEvents();
        sidebar.outlineView()->viewport()->repaint();
    }
    results.sidebarReloadMs = perRun(start, paused, state.iterations());
    state.counters["rows"] = sidebar.outlineView()->numberOfRows();
}
BENCHMARK(BM_SidebarFullReload)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_StandardModelFullReload(benchmark::State& state)
{
    Fixture fixture;
    QStandardItemModel model;
    QTreeView view;
    view.setHeaderHidden(true);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    showWindow(view);
    int round = 0;
    std::chrono::steady_clock::duration paused{};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        paused += fixture.renameOne(round++);
        fillStandardModel(model);
        // Expanded again each round, since the refill leaves every new row collapsed.
        view.expandAll();
        view.viewport()->repaint();
    }
    results.standardReloadMs = perRun(start, paused, state.iterations());
}
BENCHMARK(BM_StandardModelFullReload)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_SidebarMarkDirtyUntilShown(benchmark::State& state)
{
    Fixture fixture;
    SidebarViewController sidebar;
    showWindow(sidebar);
    sidebar.reloadSidebarWithGuidToSelect();
    settle();
    SidebarOutlinewView* view = sidebar.outlineView();
    // The image name a website's cell carries once it is marked dirty.
    const QString partial = QString::fromLatin1(NSImageNameStatusPartiallyAvailable);
    int round = 0;
    std::chrono::steady_clock::duration paused{};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A stride of 37: rounds 0, 1, 2 pick indexes 0, 37, 74; 37 and 1,000 share no factor, so
        // 1,000 rounds would visit each website once.
        const QString guid = fixture.guids[(round++ * 37) % fixture.guids.size()];
        ChangeTracker::sharedInstance().markWebsiteDirty(guid);
        // Repeats until the row's cell shows the dirty image; the item or its cell may not exist
        // yet, in which case the loop simply goes round again.
        for (;;) {
            QCoreApplication::sendPostedEvents();
            view->viewport()->repaint();
            const OutlineItem* item = sidebar.itemWithGUID(guid);
            const OutlineCell* cell = item ? view->cellDelegate()->existingCell(item) : nullptr;
            if (cell && cell->imageName == partial)
                break;
        }
        // Cleaning up and settling are timed as pause, so each round starts with nothing dirty and
        // the cleanup is not counted.
        const auto pause = std::chrono::steady_clock::now();
        ChangeTracker::sharedInstance().markClean();
        settle();
        paused += std::chrono::steady_clock::now() - pause;
    }
    results.sidebarDirtyMs = perRun(start, paused, state.iterations());
}
BENCHMARK(BM_SidebarMarkDirtyUntilShown)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_StandardModelMarkDirtyUntilShown(benchmark::State& state)
{
    Fixture fixture;
    QStandardItemModel model;
    QTreeView view;
    view.setHeaderHidden(true);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    fillStandardModel(model);
    view.expandAll();
    showWindow(view);
    const QIcon partial(namedSidebarImage(QString::fromLatin1(NSImageNameStatusPartiallyAvailable)));
    int round = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int index = (round++ * 37) % static_cast<int>(fixture.guids.size());
        // Index 74 gives group 74 / 20 = 3 and row 74 % 20 = 14, under the first section.
        QStandardItem* item = model.item(0)->child(index / kPerGroup)->child(index % kPerGroup);
        item->setIcon(partial);
        // Made current and scrolled into view before the repaint, so the changed row is on screen
        // when painted.
        view.setCurrentIndex(item->index());
        view.scrollTo(item->index());
        view.viewport()->repaint();
    }
    // Nothing is paused here, so the whole loop counts.
    results.standardDirtyMs = perRun(start, {}, state.iterations());
}
BENCHMARK(BM_StandardModelMarkDirtyUntilShown)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return ltf::bench::runBenchmarks(argc, argv, {}, [] {
        std::printf("1,000 websites in 50 groups, shown:\n");
        // Each ratio is sidebar over item model, printed as 0 when the item-model time is zero.
        std::printf("  full reload        sidebar %8.2f ms  item model %8.2f ms  ratio %6.2f\n", results.sidebarReloadMs,
                    results.standardReloadMs,
                    results.standardReloadMs > 0 ? results.sidebarReloadMs / results.standardReloadMs : 0);
        std::printf("  dirty until shown  sidebar %8.2f ms  item model %8.2f ms  ratio %6.2f\n", results.sidebarDirtyMs,
                    results.standardDirtyMs,
                    results.standardDirtyMs > 0 ? results.sidebarDirtyMs / results.standardDirtyMs : 0);
    });
}
