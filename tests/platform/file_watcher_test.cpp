#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "support/inotify_use.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <memory>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

constexpr int kLatency = 150;

} // namespace

class FileWatcherTest : public ltf::test::TempHomeTest {
protected:
    // Starts a watcher on the folder (relative to the home folder) that
    // records every delivery.
    void watch(const QString& relativePath, int latency = kLatency, int watchLimit = 0)
    {
        watcher = std::make_unique<FileWatcher>(path(relativePath), latency, [this](const QStringList& paths) {
            deliveries.append(paths);
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        watcher->setWatchLimit(watchLimit);
        QObject::connect(watcher.get(), &FileWatcher::watchLimitReached, [this] { ++limitReports; });
        ASSERT_TRUE(watcher->start());
    }
    QString path(const QString& relativePath) const { return home() + QLatin1Char('/') + relativePath; }
    bool delivered(const QString& relativePath) const
    {
        for (const QStringList& paths : deliveries)
            if (paths.contains(path(relativePath)))
                return true;
        return false;
    }
    // Waits until a delivery names the path, then forgets the deliveries.
    bool waitFor(const QString& relativePath)
    {
        const bool seen = spinUntil([&] { return delivered(relativePath); });
        deliveries.clear();
        return seen;
    }

    std::unique_ptr<FileWatcher> watcher;
    QList<QStringList> deliveries;
    bool onMainThread = true;
    int limitReports = 0;
};

TEST_F(FileWatcherTest, ChangesWithinTheLatencyArriveAsOneDeliveryOnTheMainThread)
{
    writeFile(QStringLiteral("site/old.txt"), "before");
    watch(QStringLiteral("site"));
    spinFor(kLatency * 2);
    EXPECT_TRUE(deliveries.isEmpty()) << "what happened before the start is not reported";

    writeFile(QStringLiteral("site/a.txt"), "a");
    writeFile(QStringLiteral("site/b.txt"), "b");
    writeFile(QStringLiteral("site/a.txt"), "a again");
    ASSERT_TRUE(spinUntil([&] { return !deliveries.isEmpty(); }));
    spinFor(kLatency * 3);
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_TRUE(deliveries.first().contains(path(QStringLiteral("site/a.txt"))));
    EXPECT_TRUE(deliveries.first().contains(path(QStringLiteral("site/b.txt"))));
    EXPECT_EQ(deliveries.first().count(path(QStringLiteral("site/a.txt"))), 1);
    EXPECT_TRUE(onMainThread);

    // Removal is a change too.
    deliveries.clear();
    QFile::remove(path(QStringLiteral("site/old.txt")));
    EXPECT_TRUE(waitFor(QStringLiteral("site/old.txt")));
}

TEST_F(FileWatcherTest, FoldersCreatedLaterAreWatchedToo)
{
    makeFolder(QStringLiteral("site"));
    watch(QStringLiteral("site"));

    // Made in one go, faster than the watcher can follow step by step: what
    // lies inside is found when the new folder is picked up.
    QDir().mkpath(path(QStringLiteral("site/a/b/c")));
    writeFile(QStringLiteral("site/a/b/c/page.html"), "one");
    EXPECT_TRUE(waitFor(QStringLiteral("site/a/b/c/page.html")));

    writeFile(QStringLiteral("site/a/b/c/page.html"), "two");
    EXPECT_TRUE(waitFor(QStringLiteral("site/a/b/c/page.html")));

    // A folder moved in from outside is watched as well; one moved out is not.
    writeFile(QStringLiteral("outside/x/file.txt"), "x");
    QDir().rename(path(QStringLiteral("outside/x")), path(QStringLiteral("site/x")));
    EXPECT_TRUE(waitFor(QStringLiteral("site/x")));
    writeFile(QStringLiteral("site/x/file.txt"), "changed");
    EXPECT_TRUE(waitFor(QStringLiteral("site/x/file.txt")));
    QDir().rename(path(QStringLiteral("site/x")), path(QStringLiteral("outside/y")));
    EXPECT_TRUE(waitFor(QStringLiteral("site/x")));
    writeFile(QStringLiteral("outside/y/file.txt"), "not ours");
    spinFor(kLatency * 3);
    EXPECT_TRUE(deliveries.isEmpty());
}

TEST_F(FileWatcherTest, AFolderThatDoesNotExistYetIsPickedUpWhenItAppearsAndAgainAfterRemoval)
{
    watch(QStringLiteral("vagrant/data/machine-index"));
    writeFile(QStringLiteral("vagrant/unrelated.txt"), "x");
    spinFor(kLatency * 3);
    EXPECT_TRUE(deliveries.isEmpty()) << "changes outside the folder are not reported";

    writeFile(QStringLiteral("vagrant/data/machine-index/index"), "{}");
    EXPECT_TRUE(waitFor(QStringLiteral("vagrant/data/machine-index/index")));
    writeFile(QStringLiteral("vagrant/data/machine-index/index"), "{\"machines\":{}}");
    EXPECT_TRUE(waitFor(QStringLiteral("vagrant/data/machine-index/index")));

    // Removed with everything around it, then made anew.
    ASSERT_TRUE(QDir(path(QStringLiteral("vagrant"))).removeRecursively());
    EXPECT_TRUE(waitFor(QStringLiteral("vagrant/data/machine-index")));
    writeFile(QStringLiteral("vagrant/data/machine-index/index"), "{}");
    EXPECT_TRUE(waitFor(QStringLiteral("vagrant/data/machine-index/index")));
    writeFile(QStringLiteral("vagrant/data/machine-index/index"), "{ }");
    EXPECT_TRUE(waitFor(QStringLiteral("vagrant/data/machine-index/index")));
}

TEST_F(FileWatcherTest, StoppingDropsWhatIsPendingAndTheBlockMayDeleteItsWatcher)
{
    makeFolder(QStringLiteral("site"));
    watch(QStringLiteral("site"));
    writeFile(QStringLiteral("site/a.txt"), "a");
    spinFor(20); // the events are read, well within the latency
    watcher->stop();
    EXPECT_FALSE(watcher->isRunning());
    writeFile(QStringLiteral("site/b.txt"), "b");
    spinFor(kLatency * 3);
    EXPECT_TRUE(deliveries.isEmpty());

    // Started again, it reports from the new start.
    ASSERT_TRUE(watcher->start());
    writeFile(QStringLiteral("site/c.txt"), "c");
    EXPECT_TRUE(waitFor(QStringLiteral("site/c.txt")));

    // A block that deletes its own watcher.
    int calls = 0;
    watcher = std::make_unique<FileWatcher>(path(QStringLiteral("site")), 0, [&](const QStringList&) {
        ++calls;
        watcher.reset();
    });
    ASSERT_TRUE(watcher->start());
    writeFile(QStringLiteral("site/d.txt"), "d");
    writeFile(QStringLiteral("site/e.txt"), "e");
    ASSERT_TRUE(spinUntil([&] { return watcher == nullptr; }));
    writeFile(QStringLiteral("site/f.txt"), "f");
    spinFor(50);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileWatcherTest, UnderAWatchLimitTheFoldersNearestTheTopAreWatchedAndTheRestIsReportedOnce)
{
    for (const char* folder : {"site/a/deep/deeper", "site/b"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    watch(QStringLiteral("site"), kLatency, 4);
    EXPECT_EQ(watcher->watchedFolderCount(), 4); // site, a, b, a/deep
    EXPECT_FALSE(watcher->isComplete());
    EXPECT_EQ(limitReports, 1);

    writeFile(QStringLiteral("site/a/deep/deeper/far.txt"), "x");
    writeFile(QStringLiteral("site/b/near.txt"), "x");
    ASSERT_TRUE(spinUntil([&] { return delivered(QStringLiteral("site/b/near.txt")); }));
    spinFor(kLatency * 2);
    EXPECT_FALSE(delivered(QStringLiteral("site/a/deep/deeper/far.txt")));

    // A folder made later is seen, but not watched, and not reported again.
    QDir().mkpath(path(QStringLiteral("site/c")));
    ASSERT_TRUE(waitFor(QStringLiteral("site/c")));
    writeFile(QStringLiteral("site/c/inside.txt"), "x");
    spinFor(kLatency * 2);
    EXPECT_FALSE(delivered(QStringLiteral("site/c/inside.txt")));
    EXPECT_EQ(limitReports, 1);
}

// Every watcher reads one inotify instance; the program's budget caps the
// folders watched in all, and a stopped watcher gives back all it held.
TEST_F(FileWatcherTest, AllWatchersShareOneInstanceAndOneBudgetAndGiveBackTheirWatches)
{
    const ltf::test::InotifyUse before = ltf::test::inotifyUse();
    Environment::shared().fileWatchMaxWatches = 12;
    ASSERT_EQ(FileWatcher::programWatchBudget(), 12);
    for (int site = 0; site < 5; ++site)
        for (const char* folder : {"css", "js"})
            QDir().mkpath(path(QStringLiteral("sites/%1/%2").arg(site).arg(QLatin1String(folder))));

    std::vector<std::unique_ptr<FileWatcher>> watchers;
    std::vector<QStringList> changes(5);
    std::vector<bool> started;
    for (int site = 0; site < 5; ++site) {
        watchers.push_back(std::make_unique<FileWatcher>(path(QStringLiteral("sites/%1").arg(site)), 50,
                                                         [&changes, site](const QStringList& paths) { changes[site] += paths; }));
        started.push_back(watchers.back()->start());
    }
    // Three folders a website: the budget holds four.
    EXPECT_EQ(started, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(watchers[4]->shortage(), FileWatcher::Shortage::ProgramBudget);
    EXPECT_FALSE(watchers[4]->isRunning());
    EXPECT_EQ(FileWatcher::programWatchCount(), 12);
    ltf::test::InotifyUse use = ltf::test::inotifyUse();
    EXPECT_EQ(use.instances - before.instances, 1);
    EXPECT_EQ(use.watches - before.watches, 12);

    // The same folder watched twice counts once; events reach both.
    FileWatcher twin(path(QStringLiteral("sites/0")), 50, [&](const QStringList& paths) { changes[4] += paths; });
    ASSERT_TRUE(twin.start());
    EXPECT_EQ(FileWatcher::programWatchCount(), 12);
    writeFile(QStringLiteral("sites/0/css/site.css"), "x");
    ASSERT_TRUE(spinUntil([&] { return changes[0].size() == 1 && changes[4].size() == 1; }));
    // When one of the two lets go the other still hears.
    twin.stop();
    writeFile(QStringLiteral("sites/0/js/app.js"), "x");
    ASSERT_TRUE(spinUntil([&] { return changes[0].size() == 2; }));
    EXPECT_EQ(changes[4].size(), 1);

    // Room made by one watcher is taken by the next.
    watchers[1]->stop();
    EXPECT_EQ(FileWatcher::programWatchCount(), 9);
    ASSERT_TRUE(watchers[4]->start());
    writeFile(QStringLiteral("sites/4/js/app.js"), "x");
    ASSERT_TRUE(spinUntil([&] { return changes[4].size() == 2; }));

    watchers.clear();
    EXPECT_EQ(FileWatcher::programWatchCount(), 0);
    ASSERT_TRUE(spinUntil([&] { return ltf::test::inotifyUse().instances == before.instances; }));
    EXPECT_EQ(ltf::test::inotifyUse().watches, before.watches);
}
