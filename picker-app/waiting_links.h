#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

namespace ltf::browser {

// The links waiting in the picker panel, kept in a file beside LTFPicker's
// socket for as long as they wait, so that a quit (Lanternfold quits
// LTFPicker at every start), a logout or a crash loses none of them: the
// next LTFPicker routes them again.  Main thread.
class WaitingLinks : public QObject {
    Q_OBJECT
public:
    // path: the file; empty when there is no private folder for it.
    explicit WaitingLinks(const QString& path);
    ~WaitingLinks() override;

    // The links the last LTFPicker left waiting, in arrival order.  The file
    // stays until follow() writes what waits now.
    QStringList leftOver() const;
    // Writes the panel's pending links now and at each change; with none,
    // the file goes.
    void follow();
    // The program is going away: the links waiting now stay in the file for
    // the next LTFPicker (each said so in the log, or that it is lost).
    void keepForNextStart();

private:
    bool save() const;

    QString m_path;
    QMetaObject::Connection m_following;
};

} // namespace ltf::browser
