/*
 * Shows a window for one file download. beginDownload makes an HttpClient and a task for
 * m_fileURL. The task's progress is moved to the main thread to move the bar and set the two byte
 * counts. Its end closes the window and passes the response, saved path and error to the caller's
 * completion. A window downloads only once. Closing or destroying the window cancels a running
 * task, and m_destroying keeps late callbacks off the widgets while the caller's completion still
 * runs.
 */
#include "server/download_window_controller.h"

#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/workspace.h"
#include "server/keys.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ltf {

DownloadWindowController::DownloadWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("DownloadWindowController"));

    m_titleTextLabel = new QLabel(this);
    m_titleTextLabel->setObjectName(QStringLiteral("titleTextLabel"));
    m_titleTextLabel->setWordWrap(true);

    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    // The bar counts whole steps from 0 to kProgressSteps; progress() divides by the same constant
    // to give back a fraction from 0 to 1.
    m_progressIndicator->setRange(0, kProgressSteps);
    m_progressIndicator->setValue(0);
    m_progressIndicator->setTextVisible(false);

    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    m_progressLabel2 = new QLabel(this);
    m_progressLabel2->setObjectName(QStringLiteral("progressLabel2"));

    m_btnCancel = new QPushButton(QString::fromLatin1(kDownloadCancelTitle), this);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { cancel(); });

    auto* counts = new QHBoxLayout();
    counts->addWidget(m_progressLabel);
    counts->addWidget(m_progressLabel2);
    counts->addStretch(1);
    counts->addWidget(m_btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleTextLabel);
    layout->addWidget(m_progressIndicator);
    layout->addLayout(counts);

    setMinimumWidth(420);
}

DownloadWindowController::~DownloadWindowController()
{
    // A download that outlives its window still ends, and its caller still
    // hears of it, but the window is not touched any more.
    m_destroying = true;
    // Only a task that has not ended is cancelled; the end callback sees m_destroying and leaves
    // the window alone but still calls the caller's completion.
    if (m_downloadTask && !m_downloadTask->hasEnded())
        m_downloadTask->cancel();
}

void DownloadWindowController::setWindowTitle(const QString& title, const QString& description)
{
    QWidget::setWindowTitle(title);
    m_titleTextLabel->setText(description);
}

void DownloadWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

QString DownloadWindowController::destinationPath(const HttpResponse& response)
{
    // A suggested name that safeFileName reduces to nothing, or none at all, falls back to
    // "download" in the downloads directory.
    QString name = HttpClient::safeFileName(response.suggestedFilename);
    if (name.isEmpty())
        name = QStringLiteral("download");
    return Environment::shared().downloadsDirectory + QLatin1Char('/') + name;
}

void DownloadWindowController::beginDownload(Completion completion)
{
    // m_downloadTask stays set after the download ends, so any second call lands here, even after
    // the first download has finished.
    if (m_downloadTask) {
        Log::write(QStringLiteral("A download window downloads only once: %1").arg(m_fileURL.toDisplayString()));
        // The error is posted to the main thread rather than passed back at once, so the caller
        // never hears of it inside its own beginDownload call.
        Dispatch::onMain([completion = std::move(completion)] {
            HttpError error;
            error.message = QStringLiteral("This window has already downloaded a file.");
            if (completion)
                completion(std::nullopt, QString(), error);
        });
        return;
    }

    m_client = std::make_unique<HttpClient>();
    QPointer<DownloadWindowController> self(this);

    // Progress may arrive on any thread: on the main thread it is applied directly, elsewhere it
    // is queued there; the QPointer is null once the window is deleted.
    auto progress = [self](qint64 completed, qint64 expected) {
        if (Dispatch::isMainThread()) {
            if (self && !self->m_destroying)
                self->updateProgress(completed, expected);
            return;
        }
        Dispatch::onMain([self, completed, expected] {
            if (self && !self->m_destroying)
                self->updateProgress(completed, expected);
        });
    };
    auto destination = [](const HttpResponse& response) { return destinationPath(response); };
    // The completion runs even when the window is gone or being destroyed; only the window's own
    // handling is skipped.
    auto end = [self, completion = std::move(completion)](const std::optional<HttpResponse>& response,
                                                          const QString& savedPath,
                                                          const std::optional<HttpError>& error) {
        if (self && !self->m_destroying)
            self->downloadEnded(savedPath);
        if (completion)
            completion(response, savedPath, error);
    };

    // m_client is kept as a member so the client outlives the task it created; resume starts the
    // transfer.
    m_downloadTask = m_client->downloadTask(m_fileURL, progress, destination, end);
    m_downloadTask->resume();
}

void DownloadWindowController::cancel()
{
    if (m_downloadTask)
        m_downloadTask->cancel();
}

double DownloadWindowController::progress() const
{
    return double(m_progressIndicator->value()) / kProgressSteps;
}

void DownloadWindowController::updateProgress(qint64 completed, qint64 expected)
{
    // An unknown or zero expected size leaves the bar empty. Otherwise the fraction is clamped to
    // 0..1 and rounded to the nearest step: 250 of 1000 bytes is 0.25, times kProgressSteps, plus
    // 0.5, truncated.
    const double fraction = expected > 0 ? std::clamp(double(completed) / double(expected), 0.0, 1.0) : 0.0;
    m_progressIndicator->setValue(int(fraction * kProgressSteps + 0.5));
    m_progressLabel->setText(ByteCountFormatter::stringFromByteCount(completed));
    m_progressLabel2->setText(
        QString::fromLatin1(kDownloadTotalFormat).arg(ByteCountFormatter::stringFromByteCount(expected)));
}

void DownloadWindowController::downloadEnded(const QString& savedPath)
{
    // The file is revealed only when the caller asked for it and a path was saved.
    if (m_openAfterComplete && !savedPath.isEmpty())
        Workspace::revealFile(savedPath);
    close(); // hides the window (and frees it with Qt::WA_DeleteOnClose)
}

void DownloadWindowController::closeEvent(QCloseEvent* event)
{
    // Closing by hand cancels a running download; the task's end then reports to the caller as
    // usual.
    if (m_downloadTask && !m_downloadTask->hasEnded())
        m_downloadTask->cancel();
    event->accept();
}

} // namespace ltf
