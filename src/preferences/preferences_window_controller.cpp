/*
 * Builds the preferences window, a toolbar of four exclusive actions over one content view. Each
 * action's handler ends in swapToView, which pins the chosen pane into the content view's single
 * grid cell, resizes the window by the height difference and cross-fades the panes. At load the
 * panes leave a hidden store, each tagged with the height it was laid out with; that height drives
 * every later resize. General and Sharing controls are bound straight to the standard defaults, so
 * edits are stored as they happen. windowDidLoad fixes the setup order, since later steps use
 * models and controls made by earlier ones.
 */
#include "preferences/preferences_window_controller.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/fixed_font.h"
#include "platform/notification_center.h"
#include "platform/window_keys.h"
#include "platform/workspace.h"
#include "preferences/browser_tables.h"
#include "preferences/keys.h"
#include "recipes/backups_browser.h"
#include "recipes/import_site_window_controller.h"
#include "server/keys.h"
#include "sharing/bonjour_advertiser.h"
#include "sharing/keys.h"
#include "sharing/share_service.h"
#include "shell/keys.h"
#include "store/keys.h"
#include "ui_preferences_window_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QUuid>
#include <QVariantAnimation>

namespace ltf {

namespace {

QString str(const char* text) { return QString::fromLatin1(text); }

Defaults& standard() { return Defaults::standard(); }

// The height a pane was laid out with in the interface file.
const char* const kPaneHeightProperty = "ltfPaneHeight";

// A view that windowDidLoad never tagged gives 0, because a missing property converts to zero.
int paneHeight(const QWidget* view)
{
    return view->property(kPaneHeightProperty).toInt();
}

// The view's opacity effect is reused across swaps; a new one is made only the first time, and the
// view takes ownership of it.
QGraphicsOpacityEffect* opacityOf(QWidget* view)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    return effect;
}

// A checkbox bound to a boolean of the standard defaults.
void bindCheckBox(QCheckBox* box, const char* key)
{
    box->setChecked(standard().boolForKey(str(key)));
    // setChecked runs before the connect, so loading the stored value does not write it back. The
    // captured key must stay valid as long as the box lives.
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { standard().setBool(str(key), on); });
}

// A text view bound to a text of the standard defaults, in the fixed-pitch
// font at 12 points.
void bindTextView(QPlainTextEdit* view, const char* key)
{
    view->setFont(fixedFont(12));
    view->setPlainText(standard().stringForKey(str(key)));
    // Every edit stores the whole text. As with the checkboxes, the text is loaded before
    // connecting, so loading does not store it again.
    QObject::connect(view, &QPlainTextEdit::textChanged, view,
                     [view, key] { standard().setString(str(key), view->toPlainText()); });
}

} // namespace

PreferencesWindowController::PreferencesWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::PreferencesWindowController>())
{
    m_ui->setupUi(this);
    // Closing frees the window and, as its children, the timer, the models and any running swap
    // animation.
    setAttribute(Qt::WA_DeleteOnClose);
    closeOnEscape(this);
    // All setup runs here, after setupUi, so every m_ui accessor is valid by the time
    // windowDidLoad uses it.
    windowDidLoad();
}

// The destructor is defined here so the unique_ptr can delete Ui::PreferencesWindowController,
// which the header only forward-declares.
PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::windowDidLoad()
{
    setupToolbar();
    // The panes leave their store; each remembers the height it was laid out with.
    for (QWidget* view : {generalView(), sharingView(), backupsView(), browserView()}) {
        // The designed minimum height is kept as the pane's target height, then cleared. Together
        // with the Ignored vertical policy, this stops a pane from forcing the window's height;
        // swapToView sets the height from the kept value.
        view->setProperty(kPaneHeightProperty, view->minimumHeight());
        view->setMinimumHeight(0);
        view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        view->layout()->setContentsMargins(20, 12, 20, 16);
        view->setParent(m_ui->contentView);
        view->hide();
    }
    m_ui->paneStore->hide();
    auto* contentLayout = new QGridLayout(m_ui->contentView);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The content view ignores its size hint vertically too, so only the window's resize decides
    // its height.
    m_ui->contentView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    // 1.
    setWindowTitle(QStringLiteral("General"));
    setSelectedItemIdentifier(QStringLiteral("General"));
    // 2. (with the bindings of the General pane)
    setupGeneral();
    setupSharing();
    // 3.
    setupBrowsers();
    // 4.
    pinView(generalView(), m_ui->contentView);
    generalView()->show();
    // The first pane appears without animation. The window is the toolbar's height plus the
    // General pane's kept height, 40 + 300 = 340 pixels tall and 640 wide for a 40-pixel toolbar
    // and a 300-pixel pane.
    resize(640, m_toolbar->sizeHint().height() + paneHeight(generalView()));
    // 5. One timer per window; it goes with the window.
    m_defaultStatusTimer = new QTimer(this);
    m_defaultStatusTimer->setInterval(1000);
    connect(m_defaultStatusTimer, &QTimer::timeout, this, [this] { updateDefaultStatus(); });
    // The timer runs for the window's whole life, so the default-browser label is refreshed on any
    // pane, not only on Browsers.
    m_defaultStatusTimer->start();
    // 6.
    observeSharedSuite();
    // 7. and 8.
    setupBackups();
    // setupBackupsBrowser creates m_backupsModel, which setupBackupsUI reloads, so these two calls
    // must stay in this order.
    setupBackupsBrowser();
    setupBackupsUI();
}

void PreferencesWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

// ---- Toolbar and panes

void PreferencesWindowController::setupToolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    // Inserted at index 0 so the toolbar sits above the content view in the root layout.
    m_ui->rootLayout->insertWidget(0, m_toolbar);
    m_toolbarItems = new QActionGroup(this);
    // Checking one pane's action unchecks the others, so checkedAction always names at most one
    // pane.
    m_toolbarItems->setExclusive(true);
    struct Item {
        const char* identifier;
        QStyle::StandardPixmap icon;
        void (PreferencesWindowController::*show)();
    };
    const Item items[] = {
        {"General", QStyle::SP_ComputerIcon, &PreferencesWindowController::showGeneral},
        {"Sharing", QStyle::SP_DriveNetIcon, &PreferencesWindowController::showSharing},
        {"Backups", QStyle::SP_DialogSaveButton, &PreferencesWindowController::showBackups},
        {"Browsers", QStyle::SP_DesktopIcon, &PreferencesWindowController::showBrowser},
    };
    for (const Item& item : items) {
        QAction* action = m_toolbar->addAction(style()->standardIcon(item.icon), str(item.identifier));
        // The identifier doubles as the object name, which toolbarItem and selectedItemIdentifier
        // match against.
        action->setObjectName(str(item.identifier));
        action->setCheckable(true);
        m_toolbarItems->addAction(action);
        // triggered fires only on user activation, not on setChecked, so setSelectedItemIdentifier
        // never re-enters a show method.
        connect(action, &QAction::triggered, this, item.show);
    }
}

QAction* PreferencesWindowController::toolbarItem(const QString& identifier) const
{
    for (QAction* action : m_toolbarItems->actions())
        if (action->objectName() == identifier)
            return action;
    // An unknown identifier gives null, which setSelectedItemIdentifier ignores.
    return nullptr;
}

void PreferencesWindowController::setSelectedItemIdentifier(const QString& identifier)
{
    if (QAction* action = toolbarItem(identifier))
        action->setChecked(true);
}

QString PreferencesWindowController::selectedItemIdentifier() const
{
    QAction* checked = m_toolbarItems->checkedAction();
    // Gives a null QString while no action is checked.
    return checked ? checked->objectName() : QString();
}

void PreferencesWindowController::showPane(const QString& identifier, const QString& title, QWidget* view)
{
    setSelectedItemIdentifier(identifier);
    setWindowTitle(title);
    // Every pane switch from the toolbar is animated.
    swapToView(view, true);
}

void PreferencesWindowController::showGeneral()
{
    showPane(QStringLiteral("General"), QStringLiteral("General"), generalView());
}

void PreferencesWindowController::showSharing()
{
    showPane(QStringLiteral("Sharing"), QStringLiteral("Sharing"), sharingView());
}

void PreferencesWindowController::showBrowser()
{
    // The browser list, the domain columns and the default status are refreshed before the swap,
    // so the pane reflects changes made while it was hidden.
    m_browsersModel->reload();
    setupDomainsTableView();
    updateDefaultStatus();
    showPane(QStringLiteral("Browsers"), QStringLiteral("Browsers"), browserView());
}

QWidget* PreferencesWindowController::currentView() const
{
    // The pane last pinned is the one shown (the one leaving goes when its
    // fade has finished).
    QLayout* layout = m_ui->contentView->layout();
    // An empty layout, or no layout at all, gives null.
    return layout && layout->count() > 0 ? layout->itemAt(layout->count() - 1)->widget() : nullptr;
}

bool PreferencesWindowController::isSwapping() const
{
    // The group deletes itself when it stops, and the QPointer then turns null, so this needs no
    // explicit reset.
    return m_swap != nullptr;
}

void PreferencesWindowController::pinView(QWidget* view, QWidget* parent)
{
    // If the parent has no grid layout, the view is only reparented and not placed.
    auto* grid = qobject_cast<QGridLayout*>(parent->layout());
    view->setParent(parent);
    if (grid)
        grid->addWidget(view, 0, 0); // every pane fills the one cell
}

void PreferencesWindowController::swapToView(QWidget* view, bool animated)
{
    QWidget* old = currentView();
    // A swap to the pane already shown does nothing, not even a resize.
    if (old == view)
        return;
    // Jumping the running group to its end applies its final size and runs its finished handler,
    // so the pane that was leaving is gone before this swap measures the content view.
    if (m_swap) // a swap still running ends at once
        static_cast<QAbstractAnimation*>(m_swap.data())->setCurrentTime(
            static_cast<QAbstractAnimation*>(m_swap.data())->totalDuration());

    // d is the new pane's kept height minus the content view's present height. Going from a
    // 300-pixel pane to a 200-pixel one gives -100, so a 440-high window becomes 340 and keeps its
    // width.
    const float d = float(paneHeight(view)) - float(m_ui->contentView->height());
    const QSize from = size();
    const QSize to(from.width(), from.height() + int(d));
    // The new pane is pinned before the old one is removed, so both share the grid cell while they
    // fade.
    pinView(view, m_ui->contentView);
    view->show();

    // Without animation, the old pane leaves the grid at once and the window jumps straight to its
    // new size.
    if (!animated) {
        if (old) {
            m_ui->contentView->layout()->removeWidget(old);
            old->hide();
        }
        resize(to);
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    QGraphicsOpacityEffect* fadeIn = opacityOf(view);
    // The incoming pane starts fully transparent. Both fades and the resize run 250 ms side by
    // side in one group.
    fadeIn->setOpacity(0.0);
    auto* in = new QPropertyAnimation(fadeIn, "opacity", group);
    in->setDuration(250);
    in->setEndValue(1.0);
    if (old) {
        auto* out = new QPropertyAnimation(opacityOf(old), "opacity", group);
        out->setDuration(250);
        out->setEndValue(0.0);
    }
    // Resizing keeps the top-left corner: the top edge stays in place.
    auto* grow = new QVariantAnimation(group);
    grow->setDuration(250);
    grow->setStartValue(from);
    grow->setEndValue(to);
    connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { resize(value.toSize()); });
    // The leaving pane is held through a QPointer in case it is deleted before the fade ends. Its
    // opacity is restored to 1 so that a later swap without animation does not show it
    // transparent.
    QPointer<QWidget> leaving = old;
    connect(group, &QAbstractAnimation::finished, this, [this, leaving, view] {
        if (leaving && leaving != view) {
            m_ui->contentView->layout()->removeWidget(leaving);
            leaving->hide();
            opacityOf(leaving)->setOpacity(1.0);
        }
    });
    // The group is kept so that a later swap can end it early and isSwapping can report it.
    m_swap = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- General

void PreferencesWindowController::setupGeneral()
{
    // The directive texts and the four General checkboxes write to the standard defaults as they
    // change; nothing needs to be applied afterwards.
    bindTextView(txtVirtualHostDirectives(), kCustomVirtualHostDirectives);
    bindTextView(txtDirectoryDirectives(), kCustomDirectoryDirectives);
    bindCheckBox(m_ui->chkAutoStart, kAutoStart);
    bindCheckBox(m_ui->chkAutoShowLogWindow, kAutoShowLogWindow);
    bindCheckBox(m_ui->chkAutoCloseOutputWindow, kAutoCloseOutputWindow);
    bindCheckBox(m_ui->chkModifyEtcHosts, kModifyEtcHosts);
    connect(m_ui->btnAppStore, &QPushButton::clicked, this, [this] { openAppStore(); });
}

void PreferencesWindowController::openAppStore()
{
    // The product path is appended to the base URL as it stands; no separator is added between the
    // two.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + QLatin1String(kProductPagePath)));
}

// ---- Sharing

void PreferencesWindowController::setupSharing()
{
    // The switches store their setting before the change is announced.
    const std::pair<QCheckBox*, const char*> switches[] = {{m_ui->chkShareLAN, kShareLAN},
                                                          {m_ui->chkSharePublic, kSharePublic}};
    for (const auto& [box, key] : switches) {
        // The order of the two connects is what makes the stored value come first: Qt calls a
        // signal's slots in the order they were connected.
        bindCheckBox(box, key);
        connect(box, &QCheckBox::toggled, this, [this] { shareChange(); });
    }
    connect(m_ui->btnNewPIN, &QPushButton::clicked, this, [this] { generateNewPin(); });
    updatePINLabel();
    // This installation may lack what announces the websites.
    const QString unavailable = BonjourAdvertiser::unavailableReason();
    m_ui->lblShareLANUnavailable->setText(unavailable);
    // The note is shown only when a reason is given; an empty reason hides it.
    m_ui->lblShareLANUnavailable->setVisible(!unavailable.isEmpty());
}

void PreferencesWindowController::updatePINLabel()
{
    const QString pin = standard().stringForKey(str(kSharePIN));
    // Four dashes are shown while no PIN has been stored.
    m_ui->lblPIN->setText(pin.isEmpty() ? QStringLiteral("----") : pin);
}

void PreferencesWindowController::shareChange()
{
    NotificationCenter::defaultCenter().post(str(NOTE_SHARING_CHANGED));
}

QString PreferencesWindowController::drawPIN(const QString& current)
{
    QString pin;
    do
        pin = QString::number(QRandomGenerator::system()->bounded(8999) + 1000);
    while (pin == current);
    return pin;
}

void PreferencesWindowController::generateNewPin()
{
    Alert alert;
    alert.messageText = str(kNewPINMessage);
    alert.informativeText = str(kNewPINInformative);
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    QPointer<PreferencesWindowController> self = this;
    Alerts::beginSheet(alert, this, [self](int button, bool) {
        // Button 0 is Yes; any other answer leaves the PIN and the identifier as they were.
        if (button != 0)
            return;
        Defaults& defaults = standard();
        const QString oldUUID = defaults.stringForKey(str(kShareUUID));
        // The entry under the old identifier is withdrawn before a new identifier is stored.
        if (!oldUUID.isEmpty())
            ShareService::sharedInstance().unpublishUUID(oldUUID);
        defaults.setString(str(kSharePIN), drawPIN(defaults.stringForKey(str(kSharePIN))));
        defaults.setString(str(kShareUUID), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        // The values are stored and synchronized before the notification goes out, so listeners
        // read the new PIN and identifier.
        defaults.synchronize();
        NotificationCenter::defaultCenter().post(str(NOTE_SHARE_PIN_CHANGED));
        // The defaults change even if the window closed while the sheet was open; only the label
        // update needs the window.
        if (self)
            self->updatePINLabel();
    });
}

// ---- Backups

void PreferencesWindowController::setupBackups()
{
    connect(m_ui->btnChooseBackups, &QPushButton::clicked, this, [this] { chooseBackupsDefaults(); });
    connect(m_ui->btnResetBackups, &QPushButton::clicked, this, [this] { resetBackupsDefault(); });
    connect(m_ui->btnRevealBackups, &QPushButton::clicked, this, [this] { revealBackupsFolder(); });
}

void PreferencesWindowController::showBackups()
{
    // The backup list is reloaded every time the pane is opened, before the swap begins.
    m_backupsModel->reload();
    showPane(QStringLiteral("Backups"), QStringLiteral("Backups"), backupsView());
}

// ---- Accessors

QWidget* PreferencesWindowController::generalView() const { return m_ui->generalView; }
QWidget* PreferencesWindowController::sharingView() const { return m_ui->sharingView; }
QWidget* PreferencesWindowController::backupsView() const { return m_ui->backupsView; }
QWidget* PreferencesWindowController::browserView() const { return m_ui->browserView; }
QPlainTextEdit* PreferencesWindowController::txtVirtualHostDirectives() const { return m_ui->txtVirtualHostDirectives; }
QPlainTextEdit* PreferencesWindowController::txtDirectoryDirectives() const { return m_ui->txtDirectoryDirectives; }
QLineEdit* PreferencesWindowController::backupsPathTextField() const { return m_ui->backupsPathTextField; }
QColumnView* PreferencesWindowController::backupsBrowser() const { return m_ui->backupsBrowser; }
QPushButton* PreferencesWindowController::restoreBackupsButton() const { return m_ui->restoreBackupsButton; }
QLabel* PreferencesWindowController::defaultStatusLabel() const { return m_ui->defaultStatusLabel; }
QPushButton* PreferencesWindowController::makeDefaultButton() const { return m_ui->makeDefaultButton; }
QTableView* PreferencesWindowController::systemBrowsersTableView() const { return m_ui->systemBrowsersTableView; }
BrowserDomainsTableView* PreferencesWindowController::domainsTableView() const { return m_ui->domainsTableView; }
QPushButton* PreferencesWindowController::removeDomainButton() const { return m_ui->removeDomainButton; }
QCheckBox* PreferencesWindowController::chkRunningBrowsers() const { return m_ui->chkRunningBrowsers; }

} // namespace ltf
