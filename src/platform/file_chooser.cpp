/*
 * Sends every choose request through one shared presenter kept in a mutex-guarded slot. The static
 * helpers only build a FileChooserRequest and hand it on. FileDialogPresenter opens a dialog that
 * deletes itself and reports one cleaned path or nothing. ScriptedFileChooser records each
 * request, takes the next queued answer and posts the completion to the main thread.
 */
#include "platform/file_chooser.h"

#include "platform/dispatch.h"
#include "platform/shared_instance.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace ltf {

namespace {

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<FileChooser::Presenter> presenter;
};

PresenterSlot& slot()
{
    return SharedInstance<PresenterSlot>::get();
}

} // namespace

void FileChooser::chooseFolder(QWidget* window, const QString& startFolder, Completion completion, const QString& title)
{
    choose({FileChooserRequest::Kind::Folder, startFolder, title, window}, std::move(completion));
}

void FileChooser::chooseExistingFile(QWidget* window, const QString& startFolder, Completion completion,
                                     const QString& title)
{
    choose({FileChooserRequest::Kind::ExistingFile, startFolder, title, window}, std::move(completion));
}

void FileChooser::choose(const FileChooserRequest& request, Completion completion)
{
    presenter()->choose(request, std::move(completion));
}

void FileChooser::setPresenter(std::shared_ptr<Presenter> presenter)
{
    PresenterSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.presenter = std::move(presenter);
}

std::shared_ptr<FileChooser::Presenter> FileChooser::presenter()
{
    PresenterSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An empty slot, whether never set or set to an empty pointer, gets a FileDialogPresenter
    // here; this is how setPresenter(nullptr) brings the dialog back.
    if (!s.presenter)
        s.presenter = std::make_shared<FileDialogPresenter>();
    // Returned by value, so the caller keeps the presenter alive through choose() even if another
    // is installed meanwhile.
    return s.presenter;
}

void FileDialogPresenter::choose(const FileChooserRequest& request, FileChooser::Completion completion)
{
    // A QPointer whose widget was destroyed reads as null, so the dialog then opens without a
    // parent.
    QWidget* parent = request.window ? request.window->window() : nullptr;
    auto* dialog = new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool folder = request.kind == FileChooserRequest::Kind::Folder;
    dialog->setFileMode(folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // An empty or nonexistent start folder, or one naming a file, falls back to the home folder.
    dialog->setDirectory(QFileInfo(request.startFolder).isDir() ? request.startFolder : QDir::homePath());
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    // finished comes once, for an accept and for a cancel alike.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        std::optional<QString> path;
        const QStringList chosen = dialog->selectedFiles();
        // A cancel, or an accept with no selection or several selections, leaves path empty, so
        // the completion sees "cancelled".
        if (result == QDialog::Accepted && chosen.size() == 1)
            path = QDir::cleanPath(chosen.first());
        if (completion)
            completion(path);
    });
    // open() returns at once; the connection's context is the dialog, so the lambda goes away when
    // WA_DeleteOnClose deletes it.
    dialog->open();
}

void ScriptedFileChooser::answer(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.emplace_back(path);
}

void ScriptedFileChooser::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.emplace_back(std::nullopt);
}

void ScriptedFileChooser::choose(const FileChooserRequest& request, FileChooser::Completion completion)
{
    std::optional<QString> answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests << request;
        // With no scripted answer left, answer stays empty and the request is treated as a cancel.
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.pop_front();
        }
    }
    // Posted rather than called directly, so the caller never sees the completion run before
    // choose() returns.
    Dispatch::onMain([answer, completion = std::move(completion)] {
        if (completion)
            completion(answer);
    });
}

QList<FileChooserRequest> ScriptedFileChooser::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

} // namespace ltf
