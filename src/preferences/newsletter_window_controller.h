#pragma once

#include "platform/alerts.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Ui {
class NewsletterWindowController;
}

namespace ltf {

// Reads the mailing-list service's answers: the body as UTF-8 text whatever
// the status and content type; nothing when the body is not valid UTF-8.
class HTMLStringResponseSerializer {
public:
    static std::optional<QString> responseObjectForResponse(const HttpResponse& response, const QByteArray& data);
};

// The newsletter window: subscribes the address typed to the maker's
// mailing list and reports the service's answer in a sheet.  The controller
// is the window; it frees itself when closed.  An answer that arrives after
// the window closed still records a subscription.  Main thread.
class NewsletterWindowController : public QWidget {
    Q_OBJECT
public:
    explicit NewsletterWindowController(QWidget* parent = nullptr);
    ~NewsletterWindowController() override;

    void showWindow();

    // Actions of the Subscribe and Cancel buttons.
    void subscribe();
    void cancel();
    // Shows the failure sheet after the current event.
    void oops();

    QLineEdit* emailTextField() const;
    QProgressBar* spinner() const;
    QPushButton* subscribeButton() const;
    QPushButton* cancelButton() const;

private:
    // The service's answer (or a transport failure) for the window, which
    // may have closed meanwhile.
    static void received(QPointer<NewsletterWindowController> self, const HttpResponse& response,
                         const std::optional<HttpError>& error);
    void setRequestRunning(bool running);
    // A sheet on the window after the current event; closeWindow closes
    // the window once the sheet is dismissed.
    void showSheetLater(const char* message, const char* informative, Alert::Style style, bool closeWindow = false);

    std::unique_ptr<Ui::NewsletterWindowController> m_ui;
    HttpClient m_client;
};

} // namespace ltf
