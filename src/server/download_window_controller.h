#pragma once

#include "platform/http_client.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ltf {

// A small window that downloads one file into the user's Downloads folder
// (Environment::shared().downloadsDirectory, not created when missing) while
// it shows a description, a progress bar and the byte counts.  The file is
// saved under the base name that the server suggests; a file of that name
// already there is replaced once the new one has arrived whole.
//
// openAfterComplete shows the saved file in the file manager: downloaded
// installers are revealed, never opened or run.
//
// The caller shows the window; it hides itself when the download ends.  A
// caller that keeps no pointer sets Qt::WA_DeleteOnClose, and the window
// frees itself then.  Closing the window while it downloads cancels the
// download.  Main thread.
class DownloadWindowController : public QWidget {
    Q_OBJECT
public:
    // (the server's response, the saved file or empty, the error), each may be absent.
    using Completion = std::function<void(const std::optional<HttpResponse>& response, const QString& savedPath,
                                          const std::optional<HttpError>& error)>;

    // The bar runs from 0 to this many steps (the fraction 0..1).
    static constexpr int kProgressSteps = 1000;

    explicit DownloadWindowController(QWidget* parent = nullptr);
    ~DownloadWindowController() override;

    using QWidget::setWindowTitle;
    // The window's title and the description line.
    void setWindowTitle(const QString& title, const QString& description);

    const QUrl& fileURL() const { return m_fileURL; }
    void setFileURL(const QUrl& url) { m_fileURL = url; }
    bool openAfterComplete() const { return m_openAfterComplete; }
    void setOpenAfterComplete(bool open) { m_openAfterComplete = open; }
    const std::shared_ptr<DownloadTask>& downloadTask() const { return m_downloadTask; }

    // Starts the download of fileURL.  The completion runs once, on the main
    // thread, when the download has ended in any way (also after cancel()).
    // A controller downloads once; a second call ends at once with an error.
    void beginDownload(Completion completion);
    // The Cancel button: the download ends with a cancellation error.
    void cancel();

    // Shows the window in front and makes it the active one.
    void showWindow();

    // Where a response's file goes: the Downloads folder and the suggested base name.
    static QString destinationPath(const HttpResponse& response);

    QLabel* titleTextLabel() const { return m_titleTextLabel; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QLabel* progressLabel() const { return m_progressLabel; }
    QLabel* progressLabel2() const { return m_progressLabel2; }
    QPushButton* btnCancel() const { return m_btnCancel; }
    // The fraction that the bar shows.
    double progress() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateProgress(qint64 completed, qint64 expected);
    void downloadEnded(const QString& savedPath);

    QUrl m_fileURL;
    bool m_openAfterComplete = false;
    bool m_destroying = false;
    std::shared_ptr<DownloadTask> m_downloadTask;
    std::unique_ptr<HttpClient> m_client;

    QLabel* m_titleTextLabel = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_progressLabel2 = nullptr;
    QPushButton* m_btnCancel = nullptr;
};

} // namespace ltf
