/*
 * Tests the Dispatch threading helpers and NotificationCenter. SerialQueue runs blocks one at a
 * time off the main thread, and background and onMain move work between a worker thread and the
 * main thread. DispatchGroup counts enter and leave calls and runs its notify block on main once
 * the count is back at zero. NotificationCenter delivers posts to observers on main. Results from
 * other threads are awaited with spinUntil, which keeps the main event loop turning so that
 * main-thread callbacks can run.
 */
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QThread>

#include <atomic>
#include <vector>

using namespace ltf;
using ltf::test::spinUntil;

TEST(Dispatch, SerialQueueRunsBlocksInOrderOffMain)
{
    SerialQueue queue(QStringLiteral("test"));
    std::vector<int> order;
    // It is atomic because the queue's thread writes it.
    std::atomic<bool> sawMain{false};
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            if (Dispatch::isMainThread())
                sawMain = true;
        });
    // Returns only after all 100 blocks have run, so order is complete when it is read here.
    queue.waitUntilIdle();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(sawMain);
}

TEST(Dispatch, SyncOnOwnQueueRunsInline)
{
    SerialQueue queue(QStringLiteral("test"));
    int value = 0;
    // A sync nested on the same queue runs at once on the current thread; waiting for the queue to
    // come free would never end.
    queue.sync([&] { queue.sync([&] { value = 1; }); });
    EXPECT_EQ(value, 1);
}

TEST(Dispatch, BackgroundWorkHandsBackToMain)
{
    std::atomic<bool> ranOffMain{false};
    bool backOnMain = false;
    Dispatch::background([&] {
        ranOffMain = !Dispatch::isMainThread();
        // The inner block is queued back to main and runs only while spinUntil drives the event
        // loop.
        Dispatch::onMain([&] { backOnMain = Dispatch::isMainThread(); });
    });
    ASSERT_TRUE(spinUntil([&] { return backOnMain; }));
    EXPECT_TRUE(ranOffMain);
}

TEST(Dispatch, GroupNotifiesOnMainWhenCountReachesZero)
{
    DispatchGroup group;
    group.enter();
    group.enter();
    int notified = 0;
    group.notify([&] { ++notified; });
    // After one leave of two the count is 1, so notify must not run yet; the 20 ms spin gives it a
    // chance to fire early.
    group.leave();
    ltf::test::spinFor(20);
    EXPECT_EQ(notified, 0);
    // The group is copied into the lambda, and the copy's leave still brings the original's notify
    // to run, so the copies share one count.
    Dispatch::background([group]() mutable { group.leave(); });
    ASSERT_TRUE(spinUntil([&] { return notified == 1; }));

    // Notifying an empty group runs the block (later, on main).
    DispatchGroup empty;
    bool ran = false;
    // The count is already zero, but the block is queued rather than run inline, so ran is still
    // false just after the call.
    empty.notify([&] { ran = Dispatch::isMainThread(); });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(spinUntil([&] { return ran; }));
}

TEST(NotificationCenterTest, DeliversOnMainFromAnyThread)
{
    auto& center = NotificationCenter::defaultCenter();
    QStringList seen;
    std::vector<bool> onMain;
    // addObserver returns a token, which is later passed to removeObserver.
    const int token = center.addObserver(QStringLiteral("NOTE_TEST"), [&](const QVariant& object) {
        seen << object.toString();
        onMain.push_back(Dispatch::isMainThread());
    });
    center.post(QStringLiteral("NOTE_TEST"), QStringLiteral("direct"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("direct")}); // synchronous on main
    // An observer hears only its own name, so this post reaches no observer.
    center.post(QStringLiteral("NOTE_OTHER"), QStringLiteral("ignored"));
    // A post from a worker thread is queued to main rather than delivered on the worker.
    Dispatch::background([&] { center.post(QStringLiteral("NOTE_TEST"), QStringLiteral("queued")); });
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), QStringLiteral("queued"));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));

    center.removeObserver(token);
    center.post(QStringLiteral("NOTE_TEST"), QStringLiteral("after"));
    EXPECT_EQ(seen.size(), 2);
}

TEST(NotificationCenterTest, ObservationEndsWithItsContext)
{
    int calls = 0;
    {
        QObject context;
        // The context ties the observation's lifetime to that object, so once the object is
        // destroyed the later post calls nothing.
        NotificationCenter::defaultCenter().addObserver(QStringLiteral("NOTE_CTX"), [&](const QVariant&) { ++calls; }, &context);
        NotificationCenter::defaultCenter().post(QStringLiteral("NOTE_CTX"));
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("NOTE_CTX"));
    EXPECT_EQ(calls, 1);
}
