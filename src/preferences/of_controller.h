#pragma once

#include "platform/http_client.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace Ui {
class OpenFeedback;
}

namespace ltf {

class OpenFeedback;

// The feedback window: a support question, a feature request or a bug
// report, sent with an optional e-mail address to the maker's feedback
// endpoint as one JSON request.  The controller is the window; it frees
// itself when closed.  Answers that arrive after it closed are dropped.
// Main thread.
class OFController : public QWidget {
    Q_OBJECT
public:
    enum Tab { SupportTab = 0, FeatureTab = 1, BugTab = 2 };

    explicit OFController(QWidget* parent = nullptr);
    ~OFController() override;

    // Show the window on that tab.
    void presentFeedbackPanelForSupport();
    void presentFeedbackPanelForFeature();
    void presentFeedbackPanelForBug();
    void showFeedbackWindow();

    // The tab bar's report: 0, 1 and 2 show their tab, anything else nothing.
    void selectedTabDidChange(int segment);
    // Text and choice changes re-evaluate the Send button.
    void textDidChange();
    void comboBoxSelectionDidChange();
    bool sendButtonIsEnabled() const;

    // The Send button: asks for an e-mail address when there is none.
    void sendFeedback();
    void reallySendFeedback();

    // The operating system's version (os-release VERSION_ID), read once;
    // empty when unknown.
    static QString systemVersion();

    QPointer<OpenFeedback> openFeedback; // not owning

    QTabBar* tabs() const;
    QStackedWidget* tabView() const;
    QWidget* viewSupport() const;
    QWidget* viewFeature() const;
    QWidget* viewBug() const;
    QPlainTextEdit* txtQuestion() const;
    QPlainTextEdit* txtFeature() const;
    QComboBox* btnImportance() const;
    QPlainTextEdit* txtWhatHappened() const;
    QPlainTextEdit* txtStepsToReproduce() const;
    QCheckBox* btnIsCritical() const;
    QLineEdit* txtEmailAddress() const;
    QProgressBar* piStatus() const;
    QPushButton* btnSend() const;

private:
    void showTab(Tab tab);
    QVariantMap requestBody() const;
    // What the endpoint answered counts as sent: a 2xx status with JSON
    // (or nothing) in the body.
    static bool isSuccess(const HttpResponse& response, const std::optional<HttpError>& error);
    void sendSucceeded();
    void sendFailed();

    std::unique_ptr<Ui::OpenFeedback> m_ui;
    HttpClient m_client;
};

} // namespace ltf
