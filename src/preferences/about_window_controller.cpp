#include "preferences/about_window_controller.h"

#include "platform/bundle.h"
#include "platform/environment.h"
#include "platform/window_dragging.h"
#include "platform/window_keys.h"
#include "platform/workspace.h"
#include "preferences/keys.h"
#include "ui_about_window_controller.h"

#include <QDate>
#include <QLocale>
#include <QUrl>

namespace ltf {

AboutWindowController::AboutWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::AboutWindowController>())
{
    m_ui->setupUi(this);
    // After close the object is deleted, and so are the widgets that the accessors below return.
    setAttribute(Qt::WA_DeleteOnClose);
    closeOnEscape(this);
    m_ui->lblName->setText(Bundle::name());
    connect(m_ui->btnAcknowledgments, &QPushButton::clicked, this, [this] { acknowlegments(); });
    connect(m_ui->btnSupport, &QPushButton::clicked, this, [this] { support(); });
    // The window has loaded.
    setup();
}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::setup()
{
    // Window tabbing has no counterpart here; dragging the background does.
    setMovableByWindowBackground(this);
    // The year is taken once, when the window is filled, so a window left open across a new year
    // keeps the old one.
    const QString year = QLocale().toString(QDate::currentDate(), QStringLiteral("yyyy"));
    // The year fills the notice's single placeholder.
    m_ui->lblCopyright->setText(QString::fromUtf8(kAboutCopyrightFormat).arg(year));
    m_ui->lblVersion->setText(QString::fromLatin1(kAboutVersionFormat)
                                  .arg(Bundle::objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))
                                           .toString()));
}

void AboutWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void AboutWindowController::acknowlegments()
{
    // The address is the website base with a fixed page path appended as a string.
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + QLatin1String(kAcknowledgmentsPagePath)));
}

void AboutWindowController::support()
{
    Workspace::openURL(QUrl(Environment::shared().makerWebsiteBaseURL + QLatin1String(kAboutSupportPagePath)));
}

QLabel* AboutWindowController::lblVersion() const { return m_ui->lblVersion; }
QLabel* AboutWindowController::lblCopyright() const { return m_ui->lblCopyright; }
QPushButton* AboutWindowController::acknowledgmentsButton() const { return m_ui->btnAcknowledgments; }
QPushButton* AboutWindowController::supportButton() const { return m_ui->btnSupport; }

} // namespace ltf
