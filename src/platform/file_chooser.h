#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ltf {

// What the user is asked to choose: one folder, or one file that exists.
struct FileChooserRequest {
    enum class Kind { Folder, ExistingFile };

    Kind kind = Kind::Folder;
    QString startFolder;      // where the chooser opens; empty: the home folder
    QString title;            // the chooser's title; empty: the toolkit's own
    QPointer<QWidget> window; // the window it is attached to (none: on its own)
};

// The open panel: asks for one folder or one existing file, attached to a
// window (window-modal) when one is given.  The call returns at once; the
// completion runs once on the main thread with the chosen path, or with
// nothing when the user cancelled.  Main thread.  Tests install a
// ScriptedFileChooser.
class FileChooser {
public:
    using Completion = std::function<void(std::optional<QString> path)>;

    class Presenter {
    public:
        virtual ~Presenter() = default;
        virtual void choose(const FileChooserRequest& request, Completion completion) = 0;
    };

    static void chooseFolder(QWidget* window, const QString& startFolder, Completion completion,
                             const QString& title = QString());
    static void chooseExistingFile(QWidget* window, const QString& startFolder, Completion completion,
                                   const QString& title = QString());
    static void choose(const FileChooserRequest& request, Completion completion);

    // Replaces the presenter; an empty pointer restores the file dialog.
    // Reset between tests together with the single instances.
    static void setPresenter(std::shared_ptr<Presenter> presenter);
    static std::shared_ptr<Presenter> presenter();
};

// The real thing: a QFileDialog (window-modal open() when attached).
class FileDialogPresenter : public FileChooser::Presenter {
public:
    void choose(const FileChooserRequest& request, FileChooser::Completion completion) override;
};

// For tests: records every request and answers with scripted answers in
// order (a path, or a cancel); with none left it cancels.  The completion
// runs later on the main loop, as a real dialog's would.
class ScriptedFileChooser : public FileChooser::Presenter {
public:
    void answer(const QString& path);
    void cancel();

    void choose(const FileChooserRequest& request, FileChooser::Completion completion) override;

    QList<FileChooserRequest> requests() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::optional<QString>> m_answers;
    QList<FileChooserRequest> m_requests;
};

} // namespace ltf
