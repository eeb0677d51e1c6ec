#pragma once

#include <QCheckBox>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <mutex>
#include <optional>

class QCloseEvent;
class QPlainTextEdit;
class QTimer;

namespace ltf {

// The window that shows the output of one machine command while it runs and
// logs it to "<dateStr> - <taskIdentifier>.log" in the machine-logs folder,
// or that follows a text file on disk, showing its whole content again
// whenever the file changes.  Lives on the main thread; only addOutput() may
// be called from other threads.
class OutputWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFileWatchIntervalMilliseconds = 1000;

    // date names the log file; it is the moment of creation unless given.
    explicit OutputWindowController(const QDateTime& date = QDateTime::currentDateTime(),
                                    QWidget* parent = nullptr);
    ~OutputWindowController() override;

    const QDateTime& date() const { return m_date; }
    QString dateStr() const;
    QString logFilePath() const; // empty while no task identifier is set

    QString taskIdentifier() const;
    // Every output from now on is also written to the log file.
    void setTaskIdentifier(const QString& identifier);

    const QString& filePathToWatch() const { return m_filePathToWatch; }
    // Follows this file (a new path starts following afresh; the same path
    // again does nothing).
    void setFilePathToWatch(const QString& path);

    // Shows and logs one piece of output; no text shows and logs
    // "Unable to connect to the virtual machine.".  Any thread.
    void addOutput(const std::optional<QString>& output);
    // Appends the completion line to the log file.
    void finish();

    // Shows the window and starts following the file afresh.
    void showWindow();
    // Stops following; answers that the window may close.
    bool windowShouldClose();

    QPlainTextEdit* textView() const { return m_textView; }
    QCheckBox* chkCloseWhenComplete() const { return m_chkCloseWhenComplete; }
    bool isFollowing() const;

    // Tests: how often the followed file is checked (from the next start).
    void setFileWatchInterval(int milliseconds) { m_fileWatchInterval = milliseconds; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void appendText(const QString& text);
    void startFollowing();
    void stopFollowing();
    void fileWatchTick();
    void appendToLog(const QString& path, const QString& identifier, const QString& text) const;

    const QDateTime m_date;
    mutable std::mutex m_mutex; // guards m_taskIdentifier
    QString m_taskIdentifier;
    QString m_filePathToWatch;
    std::optional<QDateTime> m_lastModificationDate;
    QPlainTextEdit* m_textView = nullptr;
    QPointer<QCheckBox> m_chkCloseWhenComplete;
    QTimer* m_fileWatchTimer = nullptr;
    int m_fileWatchInterval = kFileWatchIntervalMilliseconds;
};

} // namespace ltf
