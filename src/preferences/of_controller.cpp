/*
 * Collects a support question, a feature request or a bug report in a three-pane window and posts
 * it as JSON to the address named in the bundle's info values. showTab keeps the tab bar and the
 * stacked panes in step and refreshes the Send button; text and combo changes refresh the button
 * too. sendFeedback asks for confirmation when no email was typed. reallySendFeedback builds the
 * body from the current tab, and isSuccess judges the reply before a sheet reports it. Once the
 * success sheet is dismissed, the texts are cleared and the window closes and deletes itself.
 */
#include "preferences/of_controller.h"

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/window_keys.h"
#include "preferences/keys.h"
#include "ui_open_feedback.h"

#include <QJsonParseError>
#include <QSignalBlocker>
#include <QSysInfo>
#include <QUrl>

namespace ltf {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

QString infoString(const char* key)
{
    // A missing key yields a null string, which requestBody then leaves out of the body.
    return Bundle::objectForInfoDictionaryKey(latin1(key)).toString();
}

// The program's name as the maker knows it.
QString applicationName() { return Bundle::name(); }

QString displayName()
{
    // Falls back to the bundle's name when the display name is absent or empty; the result titles
    // the window.
    const QString name = infoString(kInfoDisplayName);
    return name.isEmpty() ? applicationName() : name;
}

bool isJSONContentType(const QByteArray& header)
{
    // Only the media type before any parameters counts, compared without regard to case, so
    // "Application/JSON; charset=utf-8" matches.
    const QByteArray type = header.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

} // namespace

OFController::OFController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::OpenFeedback>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    closeOnEscape(this);
    setWindowTitle(latin1(kFeedbackTitleFormat).arg(displayName()));

    // One segment per pane; a segment's index is its tag.
    m_ui->tabs->addTab(QStringLiteral("Ask a Question"));
    m_ui->tabs->addTab(QStringLiteral("Request a Feature"));
    m_ui->tabs->addTab(QStringLiteral("Report a Bug"));
    m_ui->tabs->setExpanding(false);
    // The progress bar shows only while a send is under way. reallySendFeedback shows it, and
    // sendFailed or the success sheet hides it.
    m_ui->piStatus->setVisible(false);

    connect(m_ui->tabs, &QTabBar::currentChanged, this, &OFController::selectedTabDidChange);
    for (QPlainTextEdit* text : {m_ui->txtQuestion, m_ui->txtFeature, m_ui->txtWhatHappened, m_ui->txtStepsToReproduce})
        connect(text, &QPlainTextEdit::textChanged, this, &OFController::textDidChange);
    connect(m_ui->btnImportance, &QComboBox::currentIndexChanged, this, &OFController::comboBoxSelectionDidChange);
    connect(m_ui->btnSend, &QPushButton::clicked, this, &OFController::sendFeedback);
}

OFController::~OFController() = default;

void OFController::presentFeedbackPanelForSupport() { showTab(SupportTab); }
void OFController::presentFeedbackPanelForFeature() { showTab(FeatureTab); }
void OFController::presentFeedbackPanelForBug() { showTab(BugTab); }

void OFController::showFeedbackWindow()
{
    show();
    raise();
    activateWindow();
}

void OFController::showTab(Tab tab)
{
    showFeedbackWindow();
    {
        // Signals are blocked so that setting the index does not call selectedTabDidChange and
        // re-enter showTab.
        const QSignalBlocker blocker(m_ui->tabs);
        m_ui->tabs->setCurrentIndex(tab);
    }
    // Both arrays are indexed by tab, so Tab's values must follow the order in which the
    // constructor adds the tabs. The bug pane focuses its first field.
    QWidget* panes[] = {m_ui->viewSupport, m_ui->viewFeature, m_ui->viewBug};
    m_ui->tabView->setCurrentWidget(panes[tab]);
    m_ui->btnSend->setEnabled(sendButtonIsEnabled());
    QPlainTextEdit* firstTexts[] = {m_ui->txtQuestion, m_ui->txtFeature, m_ui->txtWhatHappened};
    firstTexts[tab]->setFocus();
}

void OFController::selectedTabDidChange(int segment)
{
    // The range check keeps out -1, which QTabBar reports when it has no current tab, and so
    // guards the array indexing in showTab.
    if (segment >= SupportTab && segment <= BugTab)
        showTab(static_cast<Tab>(segment));
}

void OFController::textDidChange()
{
    m_ui->btnSend->setEnabled(sendButtonIsEnabled());
}

void OFController::comboBoxSelectionDidChange()
{
    m_ui->btnSend->setEnabled(sendButtonIsEnabled());
}

bool OFController::sendButtonIsEnabled() const
{
    // The bug pane can always be sent, even with both fields empty. The other two panes need their
    // text to be non-empty, and whitespace counts as text.
    switch (m_ui->tabs->currentIndex()) {
    case SupportTab:
        return !m_ui->txtQuestion->toPlainText().isEmpty();
    case FeatureTab:
        return !m_ui->txtFeature->toPlainText().isEmpty();
    default:
        return true;
    }
}

void OFController::sendFeedback()
{
    // A non-blank address sends at once. Otherwise a sheet offers to add one (button 0 focuses the
    // field) or to send anyway (any other button).
    if (!m_ui->txtEmailAddress->text().trimmed().isEmpty()) {
        reallySendFeedback();
        return;
    }
    Alert alert;
    alert.messageText = latin1(kNoEmailMessage);
    alert.informativeText = latin1(kNoEmailInformative);
    alert.buttons = {latin1(kAddEmailButton), latin1(kSendWithoutEmailButton)};
    const QPointer<OFController> self(this);
    Alerts::beginSheet(alert, this, [self](int button, bool) {
        if (!self)
            return;
        if (button == 0)
            self->m_ui->txtEmailAddress->setFocus();
        else
            self->reallySendFeedback();
    });
}

QString OFController::systemVersion()
{
    // Computed once per process. An empty or "unknown" product version becomes a null string, so
    // the system version key is left out.
    static const QString version = [] {
        const QString value = QSysInfo::productVersion();
        return value.isEmpty() || value == QLatin1String("unknown") ? QString() : value;
    }();
    return version;
}

QVariantMap OFController::requestBody() const
{
    QVariantMap body;
    // Only null strings are skipped; empty strings are sent as they are.
    auto insert = [&body](const char* key, const QString& value) {
        if (!value.isNull())
            body.insert(latin1(key), value);
    };
    insert(kFeedbackAppName, applicationName());
    insert(kFeedbackAppVersion, infoString(kInfoBundleVersion));
    insert(kFeedbackSystemVersion, systemVersion());
    insert(kFeedbackAppStore, QStringLiteral("0"));
    insert(kFeedbackEmail, m_ui->txtEmailAddress->text());
    // The fields depend on the current tab. Importance goes only with a feature request, and the
    // critical flag only with a bug that has it checked; for a bug, both texts fill
    // kFeedbackBugFormat.
    switch (m_ui->tabs->currentIndex()) {
    case SupportTab:
        insert(kFeedbackType, latin1(kFeedbackTypeSupport));
        insert(kFeedbackMessage, m_ui->txtQuestion->toPlainText());
        break;
    case FeatureTab:
        insert(kFeedbackType, latin1(kFeedbackTypeFeature));
        insert(kFeedbackMessage, m_ui->txtFeature->toPlainText());
        insert(kFeedbackImportance, m_ui->btnImportance->currentText());
        break;
    case BugTab:
        insert(kFeedbackType, latin1(kFeedbackTypeBug));
        insert(kFeedbackMessage, latin1(kFeedbackBugFormat)
                                     .arg(m_ui->txtWhatHappened->toPlainText(), m_ui->txtStepsToReproduce->toPlainText()));
        if (m_ui->btnIsCritical->isChecked())
            insert(kFeedbackCritical, QStringLiteral("1"));
        break;
    default:
        break;
    }
    return body;
}

void OFController::reallySendFeedback()
{
    const QUrl endpoint(infoString(kInfoSubmitFeedbackURL));
    // The spinner is shown before the address check so that sendFailed, which hides it, serves
    // both the missing-address path and the network path.
    m_ui->piStatus->setVisible(true);
    // A relative or malformed address fails without a request; a missing info value gives an empty
    // URL here.
    if (!endpoint.isValid() || endpoint.scheme().isEmpty()) {
        Log::write(QStringLiteral("Feedback not sent: no feedback address"));
        sendFailed();
        return;
    }
    const QPointer<OFController> self(this);
    // The guarded pointer drops the reply if the window was closed and deleted in between.
    m_client.postJSON(endpoint, requestBody(), [self](const HttpResponse& response, const std::optional<HttpError>& error) {
        if (!self)
            return;
        if (isSuccess(response, error))
            self->sendSucceeded();
        else
            self->sendFailed();
    });
}

bool OFController::isSuccess(const HttpResponse& response, const std::optional<HttpError>& error)
{
    // Any client error, or a status outside 200 to 299, fails. An empty or whitespace-only body
    // counts as success. Any other body must carry a JSON content type and parse as JSON, so an
    // HTML page with status 200 fails.
    if (error || response.statusCode < 200 || response.statusCode > 299)
        return false;
    if (response.body.trimmed().isEmpty())
        return true;
    if (!isJSONContentType(response.header("Content-Type")))
        return false;
    QJsonParseError parseError;
    QJsonDocument::fromJson(response.body, &parseError);
    return parseError.error == QJsonParseError::NoError;
}

void OFController::sendSucceeded()
{
    Alert alert;
    alert.messageText = latin1(kFeedbackSentMessage);
    alert.informativeText = latin1(kFeedbackSentInformative);
    alert.style = Alert::Style::Informational;
    const QPointer<OFController> self(this);
    // Cleanup waits until the sheet is dismissed; close then deletes the window because of
    // WA_DeleteOnClose.
    Alerts::beginSheet(alert, this, [self](int, bool) {
        if (!self)
            return;
        self->m_ui->piStatus->setVisible(false);
        for (QPlainTextEdit* text : {self->m_ui->txtQuestion, self->m_ui->txtFeature, self->m_ui->txtWhatHappened,
                                     self->m_ui->txtStepsToReproduce})
            text->clear();
        self->close();
    });
}

void OFController::sendFailed()
{
    // The failure sheet has no handler, and the typed texts stay for another try.
    m_ui->piStatus->setVisible(false);
    Alert alert;
    alert.messageText = latin1(kFeedbackFailedMessage);
    alert.informativeText = latin1(kFeedbackFailedInformative);
    Alerts::beginSheet(alert, this, nullptr);
}

// setupUi parents these widgets to the window, so the pointers stay valid until the window is
// deleted after closing.
QTabBar* OFController::tabs() const { return m_ui->tabs; }
QStackedWidget* OFController::tabView() const { return m_ui->tabView; }
QWidget* OFController::viewSupport() const { return m_ui->viewSupport; }
QWidget* OFController::viewFeature() const { return m_ui->viewFeature; }
QWidget* OFController::viewBug() const { return m_ui->viewBug; }
QPlainTextEdit* OFController::txtQuestion() const { return m_ui->txtQuestion; }
QPlainTextEdit* OFController::txtFeature() const { return m_ui->txtFeature; }
QComboBox* OFController::btnImportance() const { return m_ui->btnImportance; }
QPlainTextEdit* OFController::txtWhatHappened() const { return m_ui->txtWhatHappened; }
QPlainTextEdit* OFController::txtStepsToReproduce() const { return m_ui->txtStepsToReproduce; }
QCheckBox* OFController::btnIsCritical() const { return m_ui->btnIsCritical; }
QLineEdit* OFController::txtEmailAddress() const { return m_ui->txtEmailAddress; }
QProgressBar* OFController::piStatus() const { return m_ui->piStatus; }
QPushButton* OFController::btnSend() const { return m_ui->btnSend; }

} // namespace ltf
