/*
 * Tests the status pill inside its container against the defaults store and the change tracker. It
 * covers text fields and tooltips bound to defaults keys, an icon taken from a stored image name
 * or from the tracker's state, and the progress bar's width for direct and animated progress. The
 * fixture builds a fresh container for each test on a temporary home. On tear-down it destroys the
 * container before resetting the store hooks. Icon checks compare rendered images with
 * namedStatusImage and poll with spinUntil rather than checking at once.
 */
#include "shell/window/status_pill.h"

#include "platform/defaults.h"
#include "server/keys.h"
#include "shell/sidebar/sidebar_cells.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QElapsedTimer>
#include <QImage>

#include <memory>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

class StatusPillTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        container = std::make_unique<StatusPillContainer>();
    }
    void TearDown() override
    {
        // The container goes first, so no pill is still alive when the hooks are reset.
        container.reset();
        StoreHooks::reset();
        TempHomeTest::TearDown();
    }

    StatusPill& pill() const { return *container->statusPill(); }
    int barWidth() const { return pill().progressBar()->width(); }
    // True only when a pixmap is set and its image equals the named one; a null pixmap never
    // matches.
    bool iconShows(const char* name) const
    {
        const QPixmap shown = pill().iconImageView()->pixmap();
        return !shown.isNull() && shown.toImage() == namedStatusImage(QString::fromLatin1(name)).toImage();
    }
    bool iconIsEmpty() const { return pill().iconImageView()->pixmap().isNull(); }
    // Writes straight to the standard defaults, which the pill's bindings observe.
    static void set(const char* key, const QVariant& value) { Defaults::standard().setObject(QString::fromLatin1(key), value); }

    std::unique_ptr<StatusPillContainer> container;
};

TEST_F(StatusPillTest, TextsFollowTheDefaultsAndTheChangeTracker)
{
    // A new pill starts blank except for the subtext tooltip, which already reports no unsaved
    // changes.
    EXPECT_EQ(pill().width(), StatusPill::kWidth);
    EXPECT_EQ(pill().textField()->text(), QString());
    EXPECT_EQ(pill().timerTextField()->text(), QString()) << "no command runs";
    EXPECT_EQ(pill().subtextField()->text(), QString());
    EXPECT_EQ(pill().subtextField()->toolTip(), QStringLiteral("No unsaved changes"));

    set(kVMFullStatusText, QStringLiteral("Virtual Machine is Running"));
    EXPECT_EQ(pill().textField()->text(), QStringLiteral("Virtual Machine is Running"));
    EXPECT_EQ(pill().textField()->toolTip(), QStringLiteral("Virtual Machine is Running"));
    set(kVMTaskTimer, QStringLiteral("(01:05)"));
    EXPECT_EQ(pill().timerTextField()->text(), QStringLiteral("(01:05)"));
    set(kVMTaskTimer, QVariant());
    EXPECT_EQ(pill().timerTextField()->text(), QString());

    // A text written directly stays until the bound value changes.
    pill().textField()->setText(QStringLiteral("Saving Changes..."));
    set(kVMFullStatusText, QStringLiteral("Virtual Machine is Paused"));
    EXPECT_EQ(pill().textField()->text(), QStringLiteral("Virtual Machine is Paused"));

    // With a running machine, one dirty website gives the subtext 1, a singular tooltip on both
    // the subtext and the icon, and the partially available icon.
    StoreHooks::setMachineState([] { return 1; }); // running
    ChangeTracker::sharedInstance().markWebsiteDirty(QStringLiteral("guid-1"));
    EXPECT_EQ(pill().subtextField()->text(), QStringLiteral("1"));
    EXPECT_EQ(pill().subtextField()->toolTip(), QStringLiteral("One website has an unsaved change"));
    EXPECT_EQ(pill().iconImageView()->toolTip(), QStringLiteral("One website has an unsaved change"));
    EXPECT_TRUE(spinUntil([&] { return iconShows(NSImageNameStatusPartiallyAvailable); }));

    // markClean empties the subtext and returns the icon to available while a machine is still
    // running.
    ChangeTracker::sharedInstance().markClean();
    EXPECT_EQ(pill().subtextField()->text(), QString());
    EXPECT_EQ(pill().iconImageView()->toolTip(), QStringLiteral("No unsaved changes"));
    EXPECT_TRUE(spinUntil([&] { return iconShows(NSImageNameStatusAvailable); }));
    // With no machine-state hook, a notification on its own switches the icon to unavailable,
    // though nothing is dirty.
    StoreHooks::setMachineState(nullptr);
    ChangeTracker::sharedInstance().notifyOfChanges();
    EXPECT_TRUE(spinUntil([&] { return iconShows(NSImageNameStatusUnavailable); })) << "no machine";
}

TEST_F(StatusPillTest, TheIconFollowsItsDefaultsKey)
{
    set(kStatusPillIconImageName, QString::fromLatin1(NSImageNameStatusAvailable));
    EXPECT_TRUE(spinUntil([&] { return iconShows(NSImageNameStatusAvailable); }));
    // Checks the test itself: if the two named images rendered alike, iconShows could not tell
    // them apart.
    EXPECT_FALSE(namedStatusImage(QString::fromLatin1(NSImageNameStatusAvailable)).toImage()
                 == namedStatusImage(QString::fromLatin1(NSImageNameStatusUnavailable)).toImage());

    set(kStatusPillIconImageName, QVariant());
    // Both a cleared key and an unknown image name leave the icon empty rather than keeping the
    // previous image.
    EXPECT_TRUE(spinUntil([&] { return iconIsEmpty(); }));

    set(kStatusPillIconImageName, QString::fromLatin1(NSImageNameStatusUnavailable));
    EXPECT_TRUE(spinUntil([&] { return iconShows(NSImageNameStatusUnavailable); }));
    set(kStatusPillIconImageName, QStringLiteral("NoSuchImage"));
    EXPECT_TRUE(spinUntil([&] { return iconIsEmpty(); }));

    // A new pill shows the stored name at once (binding the subtext reads
    // the tracker's status, which stores the name first).
    StoreHooks::setMachineState([] { return 1; }); // running
    ChangeTracker::sharedInstance().markWebsiteDirty(QStringLiteral("guid-1"));
    // The second container is built after the state is set, and its icon must be right with no
    // spinning at all.
    StatusPillContainer second;
    const QPixmap shown = second.statusPill()->iconImageView()->pixmap();
    EXPECT_EQ(shown.toImage(), namedStatusImage(QString::fromLatin1(NSImageNameStatusPartiallyAvailable)).toImage());
}

TEST_F(StatusPillTest, ProgressIsClampedToThePillsWidth)
{
    EXPECT_EQ(barWidth(), 0);
    struct Case {
        double progress;
        int width;
    };
    // Full width is 450: 0.5 gives 225 and 0.1 gives 45, while values above 1 or below 0 are
    // clamped to 450 and 0.
    const Case cases[] = {{0.5, 225}, {1.5, 450}, {-0.2, 0}, {0.1, 45}, {1.0, 450}};
    for (const Case& c : cases) {
        // The call is not animated and has hideWhenDone set; each time, the constraint's constant
        // must match the bar's width.
        container->setProgress(c.progress, false, 0.25, true);
        EXPECT_EQ(barWidth(), c.width) << c.progress;
        EXPECT_DOUBLE_EQ(pill().progressBarWidthConstraint()->constant(), c.width) << c.progress;
    }
    // Without animation hideWhenDone has no effect.
    spinFor(400);
    EXPECT_EQ(barWidth(), 450);
    EXPECT_EQ(pill().progressBar()->backgroundColor(), QColor(50, 113, 237));
}

TEST_F(StatusPillTest, AnimatedProgressRunsOverTheDurationAndAHidingCallSnapsBackAfterIt)
{
    // Animated to half over 0.2 seconds, so right after the call the bar is still short of 225.
    container->setProgress(0.5, true, 0.2, false);
    EXPECT_LT(barWidth(), 225) << "animated, not set at once";
    ASSERT_TRUE(spinUntil([&] { return barWidth() == 225; }));
    spinFor(300);
    EXPECT_EQ(barWidth(), 225) << "without hiding the bar stays";

    int longest = 0;
    // Keeps the largest constant seen, because the bar is back at 0 by the time the wait ends.
    QObject::connect(pill().progressBarWidthConstraint(), &WidthConstraint::constantChanged, [&](qreal constant) {
        longest = std::max(longest, qRound(constant));
    });
    QElapsedTimer clock;
    clock.start();
    container->setProgress(1.0, true, 0.4, true);
    ASSERT_TRUE(spinUntil([&] { return longest > 0 && barWidth() == 0; }));
    // 360 ms leaves some slack below the 400 ms duration.
    EXPECT_GE(clock.elapsed(), 360) << "the reset comes after the duration";
    // Above 400 of the 450 full width shows that the bar neared its end before the reset.
    EXPECT_GT(longest, 400) << "the bar ran towards full length first";
}

TEST_F(StatusPillTest, AHidingCallsResetCutsALaterCallShort)
{
    // A hiding call is followed at once by a long call that does not hide; the first call's
    // pending reset must also end the second call's two-minute animation.
    container->setProgress(1.0, true, 0.3, true);
    // A command starts right away and lets the bar creep for two minutes.
    container->setProgress(0.9, true, 120, false);
    ASSERT_TRUE(spinUntil([&] { return barWidth() > 0; }));
    // The bar first grows, then drops to 0 well before 120 seconds have passed.
    ASSERT_TRUE(spinUntil([&] { return barWidth() == 0; }));
    spinFor(200);
    EXPECT_EQ(barWidth(), 0) << "the creeping animation ended with the reset";
}
