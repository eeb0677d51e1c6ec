/*
 * Builds and runs the welcome window, a two-step guide with a drawn image, title, text and button
 * for each step, plus two buttons that open web pages. The constructor builds the widgets, fills
 * in the version line, runs one component test and starts a timer that repeats the test once a
 * second. Each test asks VagrantHelper asynchronously whether the helper apps are installed and
 * updates the first step's image. Once the machine is installed and a set-up started from this
 * window has called back, the test stops the timer and posts NOTE_SETUP_COMPLETE. Callbacks hold
 * the window through a QPointer, so they do nothing if the window has been destroyed.
 * namedWelcomeImage draws the images in code, and each image label records the name of the image
 * it shows.
 */
#include "shell/welcome_window_controller.h"

#include "platform/bundle.h"
#include "platform/environment.h"
#include "platform/notification_center.h"
#include "platform/window_dragging.h"
#include "platform/workspace.h"
#include "server/vagrant_helper.h"
#include "shell/keys.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace ltf {

namespace {

// The window's own wording.
constexpr const char* kWindowTitle = "Welcome to Lanternfold";
constexpr const char* kHeading = "Welcome to Lanternfold";
constexpr const char* kIntroduction =
    "Lanternfold serves your websites from a web server that runs in a virtual machine on this computer. "
    "Two steps get it ready.";
constexpr const char* kAppsStepTitle = "1. Install VirtualBox and Vagrant";
constexpr const char* kAppsStepText =
    "Lanternfold uses these two free programs to run its web server. Install the downloaded package, then "
    "come back here.";
constexpr const char* kAppsStepButton = "Install Helper Apps...";
constexpr const char* kMachineStepTitle = "2. Create the Web Server";
constexpr const char* kMachineStepText =
    "Downloads the web server and sets it up in a virtual machine. This can take a while the first time.";
constexpr const char* kMachineStepButton = "Create Web Server";
constexpr const char* kMoreInfoButton = "Installation Guide";
constexpr const char* kSupportButton = "Get Support";

// The logical size of a step image: the label is fixed to it, and namedWelcomeImage draws at twice
// this many pixels.
constexpr int kImageSize = 48;
// Dynamic property on each image label that holds the name passed to setImage; imageNameOf reads
// it back.
constexpr const char* kImageNameProperty = "imageName";

// The fill of the finished image and of its finger lines; kPendingColor fills the pending image.
const QColor kFinishedColor(52, 168, 83);
const QColor kPendingColor(50, 113, 237);

QString latin1(const char* text) { return QString::fromLatin1(text); }

// Draws the shapes on a 96-unit grid scaled to size; for the 96-pixel image u is 1, so the circle
// covers the whole square from 0 to 96.
void drawThumbsUp(QPainter& painter, qreal size)
{
    const qreal u = size / 96.0;
    painter.setBrush(kFinishedColor);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.setBrush(Qt::white);
    // Cuff, fist and raised thumb.
    painter.drawRoundedRect(QRectF(22 * u, 46 * u, 11 * u, 28 * u), 2 * u, 2 * u);
    // The fist's rounded rectangle and the thumb path are filled with the white brush; the pen is
    // still NoPen from the caller, so they have no outline.
    painter.drawRoundedRect(QRectF(37 * u, 44 * u, 36 * u, 30 * u), 7 * u, 7 * u);
    QPainterPath thumb;
    thumb.moveTo(37 * u, 48 * u);
    thumb.lineTo(47 * u, 27 * u);
    thumb.quadTo(52 * u, 17 * u, 58 * u, 23 * u);
    thumb.quadTo(60 * u, 26 * u, 57 * u, 46 * u);
    thumb.closeSubpath();
    painter.drawPath(thumb);
    // The fingers' folds.
    painter.setPen(QPen(kFinishedColor, 2.5 * u, Qt::SolidLine, Qt::RoundCap));
    // Three horizontal strokes in the circle's colour at grid rows 53, 60 and 67, drawn with a
    // round-capped pen over the white fist.
    for (const qreal y : {53.0, 60.0, 67.0})
        painter.drawLine(QPointF(60 * u, y * u), QPointF(73 * u, y * u));
}

// Same grid as drawThumbsUp: a circle, then a white shaft from x 24 to 56 with a triangular head
// from x 50 to 74.
void drawArrowRight(QPainter& painter, qreal size)
{
    const qreal u = size / 96.0;
    painter.setBrush(kPendingColor);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(24 * u, 41 * u, 32 * u, 14 * u), 3 * u, 3 * u);
    QPainterPath head;
    head.moveTo(50 * u, 26 * u);
    head.lineTo(74 * u, 48 * u);
    head.lineTo(50 * u, 70 * u);
    head.closeSubpath();
    painter.drawPath(head);
}

} // namespace

// Names other than the two known ones give a null QPixmap, which leaves a label with no picture.
QPixmap namedWelcomeImage(const QString& name)
{
    const bool thumbsUp = name == QLatin1String(kImageThumbsUp);
    if (!thumbsUp && name != QLatin1String(kImageArrowRight))
        return QPixmap();
    // Drawn at 96 pixels and marked with device pixel ratio 2, so it covers 48 logical pixels, the
    // labels' fixed size, with full detail on high-density screens.
    const int pixels = kImageSize * 2;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent so only the circle is visible, without a square background.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so painting ends when it is destroyed, before the
        // image is turned into a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // No outline for the filled shapes; drawThumbsUp sets its own pen for the finger lines.
        painter.setPen(Qt::NoPen);
        if (thumbsUp)
            drawThumbsUp(painter, pixels);
        else
            drawArrowRight(painter, pixels);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// The order matters: buildWindow creates m_lblVersion before setup writes to it, and the timer
// exists before inspectComponents, which may stop it.
WelcomeWindowController::WelcomeWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("WelcomeWindowController"));
    setWindowTitle(latin1(kWindowTitle));
    buildWindow();

    m_inspectionTimer = new QTimer(this);
    m_inspectionTimer->setInterval(kInspectionIntervalMs);
    connect(m_inspectionTimer, &QTimer::timeout, this, &WelcomeWindowController::inspectComponents);

    // The window has loaded.
    setup();
    // The first test runs at once, so the step images are right before the first timer tick.
    inspectComponents();
    startInspectionTimer();
}

WelcomeWindowController::~WelcomeWindowController() = default;

void WelcomeWindowController::buildWindow()
{
    auto* heading = new QLabel(latin1(kHeading), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.8);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    // Empty until setup fills it in from the bundle's short version string.
    m_lblVersion = new QLabel(this);
    m_lblVersion->setObjectName(QStringLiteral("lblVersion"));
    m_lblVersion->setForegroundRole(QPalette::PlaceholderText);

    auto* introduction = new QLabel(latin1(kIntroduction), this);
    introduction->setWordWrap(true);

    // One step: its image, its title and text, and its button.
    auto makeStep = [this](QPointer<QLabel>& imageView, const char* name, const char* title, const char* text,
                           QPushButton*& button, const char* buttonTitle) {
        auto* row = new QHBoxLayout();
        row->setSpacing(16);
        // The label is written through the reference, so m_btnApps or m_btnVirtualMachine points
        // at it after the call.
        imageView = new QLabel(this);
        imageView->setObjectName(QString::fromLatin1(name));
        imageView->setFixedSize(kImageSize, kImageSize);
        // Every step starts as pending; inspectComponents and the set-up callback switch images to
        // the finished one.
        setImage(imageView, kImageArrowRight);
        row->addWidget(imageView, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* titleLabel = new QLabel(latin1(title), this);
        QFont titleFont = titleLabel->font();
        titleFont.setBold(true);
        titleLabel->setFont(titleFont);
        auto* textLabel = new QLabel(latin1(text), this);
        textLabel->setWordWrap(true);
        texts->addWidget(titleLabel);
        texts->addWidget(textLabel);
        texts->addStretch(1);
        row->addLayout(texts, 1);

        button = new QPushButton(latin1(buttonTitle), this);
        row->addWidget(button, 0, Qt::AlignVCenter);
        return row;
    };

    auto* layout = new QVBoxLayout(this);
    m_menuBar = new QMenuBar(this);
    // As the layout's menu bar it sits above the content margins, across the whole width of the
    // window.
    layout->setMenuBar(m_menuBar);
    layout->setContentsMargins(32, 28, 32, 22);
    layout->setSpacing(10);
    layout->addWidget(heading);
    layout->addWidget(m_lblVersion);
    layout->addSpacing(6);
    layout->addWidget(introduction);
    layout->addSpacing(10);
    layout->addLayout(makeStep(m_btnApps, "btnApps", kAppsStepTitle, kAppsStepText, m_installHelperAppsButton,
                               kAppsStepButton));
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(4);
    layout->addWidget(rule);
    layout->addSpacing(4);
    layout->addLayout(makeStep(m_btnVirtualMachine, "btnVirtualMachine", kMachineStepTitle, kMachineStepText,
                               m_setupVMButton, kMachineStepButton));
    layout->addSpacing(14);

    auto* links = new QHBoxLayout();
    m_moreInfoButton = new QPushButton(latin1(kMoreInfoButton), this);
    m_supportButton = new QPushButton(latin1(kSupportButton), this);
    // The two links are flat buttons whose text takes the palette's link colour, with the
    // pointing-hand cursor.
    for (QPushButton* link : {m_moreInfoButton, m_supportButton}) {
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        QPalette linkPalette = link->palette();
        linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
        link->setPalette(linkPalette);
    }
    links->addWidget(m_moreInfoButton);
    links->addStretch(1);
    links->addWidget(m_supportButton);
    layout->addLayout(links);

    // Makes Return press the machine button while the window has focus.
    m_setupVMButton->setDefault(true);
    connect(m_installHelperAppsButton, &QPushButton::clicked, this, [this] { installHelperApps(); });
    connect(m_setupVMButton, &QPushButton::clicked, this, [this] { setupVM(); });
    connect(m_supportButton, &QPushButton::clicked, this, [this] { openSupport(); });
    connect(m_moreInfoButton, &QPushButton::clicked, this, [this] { openMoreInfo(); });

    // Only the width is fixed; the height follows the layout.
    setFixedWidth(560);
}

void WelcomeWindowController::setImage(QLabel* imageView, const char* name)
{
    // Accepts a null label, so a QPointer whose label is gone can be passed straight in.
    if (!imageView)
        return;
    // The pixmap and the property always change together, so imageNameOf tells which image is
    // shown.
    imageView->setPixmap(namedWelcomeImage(latin1(name)));
    imageView->setProperty(kImageNameProperty, latin1(name));
}

// A null label or a label that was never given an image yields a null QString.
QString WelcomeWindowController::imageNameOf(const QLabel* imageView)
{
    return imageView ? imageView->property(kImageNameProperty).toString() : QString();
}

void WelcomeWindowController::setup()
{
    // Lets the window be moved by dragging its background.
    setMovableByWindowBackground(this);
    if (m_lblVersion)
        m_lblVersion->setText(latin1(kWelcomeVersionFormat).arg(Bundle::shortVersionString()));
}

// raise and activateWindow bring an already open window to the front and give it focus.
void WelcomeWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void WelcomeWindowController::installHelperApps()
{
    VagrantHelper::sharedInstance().installHelperApps();
}

void WelcomeWindowController::setupVM()
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    // Returns at once while a set-up is running or when the pre-flight check fails.
    if (helper.setupInProgress() || !helper.preflightVagrantCommand(true))
        return; // a second press while the set-up runs does nothing
    // The set-up outlives the click, so the completion callback reaches the window only through
    // this QPointer.
    const QPointer<WelcomeWindowController> self(this);
    helper.setupVirtualMachineWithCompletionHandler(
        [self](int) {
            // Whatever the outcome: the window goes once the index lists the machine.
            if (!self)
                return;
            // Marks the step finished and sets the flag; the next inspectComponents tick posts
            // completion once Vagrant's index lists the machine.
            setImage(self->m_btnVirtualMachine, kImageThumbsUp);
            self->m_setupIsComplete = true;
        },
        [](std::optional<QString>) {});
}

void WelcomeWindowController::openSupport()
{
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(kSupportPagePath)));
}

void WelcomeWindowController::openMoreInfo()
{
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + latin1(kInstallGuidePagePath)));
}

// Stopping first restarts the one-second interval from now; it is always the same QTimer, so there
// is never a second timer.
void WelcomeWindowController::startInspectionTimer()
{
    m_inspectionTimer->stop();
    m_inspectionTimer->start();
}

// The answer about the helper apps may arrive after this method returns, hence the QPointer check
// inside the callback.
void WelcomeWindowController::inspectComponents()
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    const QPointer<WelcomeWindowController> self(this);
    helper.helperAppsAreInstalled([self](bool installed) {
        if (self)
            setImage(self->m_btnApps, installed ? kImageThumbsUp : kImageArrowRight);
    });
    // Both conditions are needed: an installed machine alone does not end the window unless the
    // set-up was started and completed from here.
    if (helper.virtualMachineIsInstalled() && m_setupIsComplete) {
        // With the timer stopped, later ticks cannot post the notification again.
        m_inspectionTimer->stop();
        NotificationCenter::defaultCenter().post(latin1(NOTE_SETUP_COMPLETE));
    }
}

// Stops the tests before the window closes; the close always goes ahead.
void WelcomeWindowController::closeEvent(QCloseEvent* event)
{
    m_inspectionTimer->stop();
    event->accept();
}

} // namespace ltf
