/*
 * Shows the output of one machine command in a read-only text view, or follows a file on disk by
 * polling it. addOutput() may be called from any thread: once a task identifier is set, it appends
 * the text to a per-task log file under a lock shared by the whole process, then queues the text
 * to the window's own thread for display. finish() appends the completion line to that log.
 * Following starts afresh on setFilePathToWatch() or showWindow(), and a timer tick rereads the
 * whole file whenever its modification time has advanced. The close-when-complete box and its
 * standard default are kept in step both ways.
 */
#include "server/output_window_controller.h"

#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/fixed_font.h"
#include "platform/window_keys.h"
#include "server/keys.h"
#include "store/application_extras.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace ltf {

namespace {

// Point size of the fixed-width font used by the text view.
constexpr int kTextFontPointSize = 12;
// Document margin around the text in the view.
constexpr int kTextInset = 8;

// One lock for every log write of the process: two commands with the same
// identifier started in the same second share a file, and its header must
// be written exactly once.
std::mutex& logFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The key and format constants are plain char strings, read as Latin-1.
QString latin1(const char* text) { return QString::fromLatin1(text); }

// Moves the cursor to the end, then sets the scroll bar to its maximum, so the newest line stays
// in view after each insert or reload.
void scrollToEnd(QPlainTextEdit* view)
{
    view->moveCursor(QTextCursor::End);
    view->ensureCursorVisible();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

} // namespace

// Builds the view, the box and the timer. The timer is not started here; following begins with
// showWindow() or setFilePathToWatch().
OutputWindowController::OutputWindowController(const QDateTime& date, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_date(date)
{
    setObjectName(QStringLiteral("OutputWindowController"));
    resize(720, 480);

    m_textView = new QPlainTextEdit(this);
    m_textView->setObjectName(QStringLiteral("textView"));
    m_textView->setReadOnly(true);
    m_textView->setUndoRedoEnabled(false);
    m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_textView->setFont(fixedFont(kTextFontPointSize));
    m_textView->document()->setDocumentMargin(kTextInset);

    auto* checkBox = new QCheckBox(latin1(kCloseWhenCompleteTitle), this);
    checkBox->setObjectName(QStringLiteral("chkCloseWhenComplete"));
    m_chkCloseWhenComplete = checkBox;
    // The box shows and sets the standard default that decides whether a
    // successful command's window closes by itself.
    Defaults& defaults = Defaults::standard();
    const QString autoCloseKey = latin1(kAutoCloseOutputWindow);
    checkBox->setChecked(defaults.boolForKey(autoCloseKey));
    connect(checkBox, &QCheckBox::clicked, this,
            [autoCloseKey](bool checked) { Defaults::standard().setBool(autoCloseKey, checked); });
    // A change to the default made elsewhere, such as in another output window, also updates this
    // box. m_chkCloseWhenComplete is a QPointer, so the check fails once the box has been
    // destroyed.
    connect(&defaults, &Defaults::changed, this, [this, autoCloseKey](const QString& key) {
        if (key == autoCloseKey && m_chkCloseWhenComplete)
            m_chkCloseWhenComplete->setChecked(Defaults::standard().boolForKey(autoCloseKey));
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textView, 1);
    layout->addWidget(checkBox);

    m_fileWatchTimer = new QTimer(this);
    connect(m_fileWatchTimer, &QTimer::timeout, this, &OutputWindowController::fileWatchTick);
    // Escape and Ctrl+W close it, as every other window; a command goes on
    // running without its window.
    closeOnEscape(this);
}

OutputWindowController::~OutputWindowController() = default;

QString OutputWindowController::dateStr() const
{
    // Both the log file name and the header lines use this string, and it comes from the fixed
    // m_date, so a window keeps one log file for as long as it lives.
    return m_date.toLocalTime().toString(latin1(kLogDateFormat));
}

QString OutputWindowController::taskIdentifier() const
{
    // Read under m_mutex because addOutput() runs on other threads while setTaskIdentifier() may
    // run on the main thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_taskIdentifier;
}

void OutputWindowController::setTaskIdentifier(const QString& identifier)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_taskIdentifier = identifier;
}

// Returns an empty path while no identifier is set; finish() relies on that to skip logging for
// file-following windows.
QString OutputWindowController::logFilePath() const
{
    const QString identifier = taskIdentifier();
    if (identifier.isEmpty())
        return QString();
    return ApplicationExtras::vmLogsDirectory() + latin1(kLogFileNameFormat).arg(dateStr(), identifier);
}

// The log is written on the calling thread before the method returns. The view is only touched
// through a queued call to this object's thread, and the text is captured by value for that call.
void OutputWindowController::addOutput(const std::optional<QString>& output)
{
    const QString text = output ? *output : latin1(kOutputUnavailableText);
    const QString identifier = taskIdentifier();
    if (!identifier.isEmpty())
        appendToLog(logFilePath(), identifier, text);
    QMetaObject::invokeMethod(this, [this, text] { appendText(text); }, Qt::QueuedConnection);
}

void OutputWindowController::appendToLog(const QString& path, const QString& identifier,
                                         const QString& text) const
{
    // The lock is held from the existence check to the last write. Two writers sharing one path
    // therefore cannot both see the file as new, and the header is written only once.
    std::lock_guard<std::mutex> lock(logFileMutex());
    // Checked before open(), because opening in Append mode creates the file.
    const bool isNew = !QFileInfo::exists(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // the window still shows the text
    // A new file starts with the start line, the version line and the header rule; later writes
    // only append text.
    if (isNew) {
        const QString version = latin1(kLogVersionFormat).arg(Bundle::shortVersionString(), Bundle::bundleVersion());
        file.write(latin1(kLogStartLineFormat).arg(identifier, dateStr()).toUtf8());
        file.write((version + QLatin1Char('\n')).toUtf8());
        file.write(kLogHeaderRule);
    }
    // The text is written as given, with no line break added.
    file.write(text.toUtf8());
}

void OutputWindowController::finish()
{
    const QString path = logFilePath();
    if (path.isEmpty())
        return; // a viewer keeps no log
    // Takes the same lock as appendToLog(), so the completion line cannot land in the middle of
    // another write to the file.
    std::lock_guard<std::mutex> lock(logFileMutex());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(latin1(kLogCompleteLineFormat).arg(dateStr()).toUtf8());
}

void OutputWindowController::appendText(const QString& text)
{
    // The cursor is made on the document rather than taken from the view, so a selection in the
    // view does not affect where text goes. The explicit format gives the text the palette's text
    // colour instead of the format at the end of the document.
    QTextCursor cursor(m_textView->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(m_textView->palette().text());
    cursor.insertText(text, format);
    scrollToEnd(m_textView);
}

void OutputWindowController::setFilePathToWatch(const QString& path)
{
    // Setting the same path again returns early, so the view is not cleared and the file is not
    // reloaded.
    if (path == m_filePathToWatch)
        return;
    m_filePathToWatch = path;
    startFollowing();
}

void OutputWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    startFollowing();
}

// Always lets the window close; the command it was showing keeps running.
bool OutputWindowController::windowShouldClose()
{
    stopFollowing();
    return true;
}

bool OutputWindowController::isFollowing() const { return m_fileWatchTimer->isActive(); }

void OutputWindowController::closeEvent(QCloseEvent* event)
{
    if (windowShouldClose())
        event->accept();
    else
        event->ignore();
}

// Clears the view and forgets the last modification time, so the first tick reloads the file
// whatever its date. Stopping before starting restarts the interval from now.
void OutputWindowController::startFollowing()
{
    m_textView->clear();
    m_textView->setPlaceholderText(QString());
    m_lastModificationDate.reset();
    stopFollowing();
    // The first read happens one interval after the start, not at once.
    m_fileWatchTimer->start(m_fileWatchInterval);
}

void OutputWindowController::stopFollowing() { m_fileWatchTimer->stop(); }

void OutputWindowController::fileWatchTick()
{
    // A command window has no path, so its ticks do nothing.
    if (m_filePathToWatch.isEmpty())
        return;
    // While the view shows no text, it says why.
    const QString name = QDir::toNativeSeparators(m_filePathToWatch);
    const QFileInfo info(m_filePathToWatch);
    // Only the placeholder changes here, and it shows only while the view is empty, so text from
    // an earlier read stays on screen.
    if (!info.exists()) {
        m_textView->setPlaceholderText(latin1(kFollowedLogMissingFormat).arg(name));
        return;
    }
    if (info.isDir()) {
        m_textView->setPlaceholderText(latin1(kFollowedLogUnreadableFormat).arg(name, latin1(kFollowedLogIsFolderReason)));
        return;
    }
    const QDateTime modified = info.lastModified();
    // Skips the read unless the modification time has moved forward. For example, with a stored
    // 10:00:05, a file still dated 10:00:05 is skipped and one dated 10:00:06 is reread. An older
    // date is skipped too.
    if (m_lastModificationDate && modified <= *m_lastModificationDate)
        return;
    QFile file(m_filePathToWatch);
    // The date is not stored on failure, so the next tick tries again even if the file has not
    // changed.
    if (!file.open(QIODevice::ReadOnly)) {
        // Tried again at the next tick.
        m_textView->setPlaceholderText(latin1(kFollowedLogUnreadableFormat).arg(name, file.errorString()));
        return;
    }
    m_lastModificationDate = modified;
    // This placeholder shows only when the file is empty; otherwise the loaded text covers it.
    m_textView->setPlaceholderText(latin1(kFollowedLogEmptyFormat).arg(name));
    // Replaces the whole view with the file's content, decoded as UTF-8.
    m_textView->setPlainText(QString::fromUtf8(file.readAll()));
    scrollToEnd(m_textView);
}

} // namespace ltf
