/*
 * Subscribes a typed email address to the mailing list. subscribe checks the field, locks the form
 * and posts the fields to the service. received is a static callback that holds only a guarded
 * pointer: it decodes the body, records a subscription in the standard defaults, then, if the
 * window still exists, unlocks the form and picks a sheet. showSheetLater defers each sheet and
 * checks the window again before opening it. The success sheet closes the window, which then
 * deletes itself.
 */
#include "preferences/newsletter_window_controller.h"

#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/window_keys.h"
#include "preferences/keys.h"
#include "ui_newsletter_window_controller.h"

#include <QStringDecoder>
#include <QUrlQuery>

namespace ltf {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

// A field value for QUrlQuery, which reads "%" as the start of an escape.
QString queryValue(QString value)
{
    // QUrlQuery takes "%" as the start of an escape, so a literal one is written as "%25" and the
    // service receives the percent sign itself.
    return value.replace(QLatin1Char('%'), QStringLiteral("%25"));
}

} // namespace

std::optional<QString> HTMLStringResponseSerializer::responseObjectForResponse(const HttpResponse&,
                                                                               const QByteArray& data)
{
    // Stateless decoding handles each body on its own. Any invalid byte sequence sets hasError,
    // and the empty result then matches no known answer, so the caller shows the failure sheet.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

NewsletterWindowController::NewsletterWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ui(std::make_unique<Ui::NewsletterWindowController>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    closeOnEscape(this, m_ui->cancelButton);
    m_ui->spinner->setVisible(false);
    connect(m_ui->subscribeButton, &QPushButton::clicked, this, [this] { subscribe(); });
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    // Return only subscribes while the button is enabled, that is, while no request is running, so
    // a second press cannot start a second request.
    connect(m_ui->emailTextField, &QLineEdit::returnPressed, this, [this] {
        if (m_ui->subscribeButton->isEnabled())
            subscribe();
    });
}

NewsletterWindowController::~NewsletterWindowController() = default;

void NewsletterWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void NewsletterWindowController::subscribe()
{
    const QString email = m_ui->emailTextField->text().trimmed();
    // An address of only spaces counts as empty after trimming. The sheet has no handler, and no
    // request is sent.
    if (email.isEmpty()) {
        Alert alert;
        alert.messageText = latin1(kNewsletterNoEmailMessage);
        alert.informativeText = latin1(kNewsletterNoEmailInformative);
        Alerts::beginSheet(alert, this, nullptr);
        return;
    }
    // The field and button stay locked until received runs, and received unlocks them only if the
    // window still exists.
    setRequestRunning(true);

    QUrlQuery fields;
    fields.addQueryItem(latin1(kNewsletterFieldEmail), queryValue(email));
    fields.addQueryItem(latin1(kNewsletterFieldList), queryValue(Environment::shared().newsletterListID));
    fields.addQueryItem(latin1(kNewsletterFieldBoolean), latin1(kNewsletterBooleanValue));
    const QUrl url(Environment::shared().newsletterServiceBaseURL + latin1(kNewsletterSubscribePath));
    // The window may be closed and deleted before the service answers; the guarded pointer then
    // reads null.
    const QPointer<NewsletterWindowController> self(this);
    m_client.postForm(url, fields, [self](const HttpResponse& response, const std::optional<HttpError>& error) {
        received(self, response, error);
    });
}

void NewsletterWindowController::received(QPointer<NewsletterWindowController> self, const HttpResponse& response,
                                          const std::optional<HttpError>& error)
{
    // Anything but an answer of the service (refused, cut off, timed out).
    const bool transportFailure = error && error->domain != HttpError::Domain::HttpStatus;
    // On a transport failure answer stays empty, so none of the comparisons below match.
    std::optional<QString> answer;
    if (!transportFailure)
        answer = HTMLStringResponseSerializer::responseObjectForResponse(response, response.body);
    // Only a successful request subscribes: an error page may hold any text.
    const bool success = response.statusCode >= 200 && response.statusCode < 300;
    // Both positive answers need a 2xx status. A 500 whose body happens to read the subscribed
    // answer falls through to the failure sheet.
    const bool subscribed = success && answer == latin1(kNewsletterAnswerSubscribed);
    const bool alreadySubscribed = success && answer == latin1(kNewsletterAnswerAlreadySubscribed);
    if (subscribed || alreadySubscribed) {
        // Recorded also when the window has closed meanwhile.
        Defaults& defaults = Defaults::standard();
        defaults.setBool(latin1(kNewsletterSubscribed), true);
        defaults.synchronize();
    }
    // Only transport failures are logged. An HTTP error status with a readable body is reported
    // through its answer instead.
    if (transportFailure)
        Log::write(QStringLiteral("Newsletter subscription failed: %1").arg(error->message));
    if (!self)
        return;

    self->setRequestRunning(false);
    self->m_ui->emailTextField->setFocus();
    // The invalid-address answer is matched at any status, as long as a body was received.
    // Anything else, including an undecodable body, ends in oops.
    if (subscribed)
        self->showSheetLater(kNewsletterSuccessMessage, kNewsletterSuccessInformative, Alert::Style::Informational,
                             true);
    else if (alreadySubscribed)
        self->showSheetLater(kNewsletterAlreadyMessage, kNewsletterAlreadyInformative, Alert::Style::Informational);
    else if (!transportFailure && answer == latin1(kNewsletterAnswerInvalidEmail))
        self->showSheetLater(kNewsletterInvalidMessage, kNewsletterInvalidInformative, Alert::Style::Warning);
    else
        self->oops();
}

void NewsletterWindowController::cancel()
{
    close();
}

void NewsletterWindowController::oops()
{
    showSheetLater(kNewsletterOopsMessage, kNewsletterOopsInformative, Alert::Style::Warning);
}

void NewsletterWindowController::showSheetLater(const char* message, const char* informative, Alert::Style style,
                                                bool closeWindow)
{
    const QPointer<NewsletterWindowController> self(this);
    // The message pointers refer to the static text constants, which outlive the queued task. The
    // window is checked again both before the sheet opens and when it ends.
    Dispatch::onMain([self, message, informative, style, closeWindow] {
        if (!self)
            return;
        Alert alert;
        alert.messageText = latin1(message);
        alert.informativeText = latin1(informative);
        alert.style = style;
        Alerts::beginSheet(alert, self, [self, closeWindow](int, bool) {
            if (closeWindow && self)
                self->close();
        });
    });
}

void NewsletterWindowController::setRequestRunning(bool running)
{
    m_ui->emailTextField->setEnabled(!running);
    m_ui->subscribeButton->setEnabled(!running);
    m_ui->spinner->setVisible(running);
}

// setupUi parents these widgets to the window, so the pointers stay valid until the window is
// deleted after closing.
QLineEdit* NewsletterWindowController::emailTextField() const { return m_ui->emailTextField; }
QProgressBar* NewsletterWindowController::spinner() const { return m_ui->spinner; }
QPushButton* NewsletterWindowController::subscribeButton() const { return m_ui->subscribeButton; }
QPushButton* NewsletterWindowController::cancelButton() const { return m_ui->cancelButton; }

} // namespace ltf
