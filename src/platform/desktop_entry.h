#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ltf {

// One .desktop file of an XDG applications folder: the keys of its
// [Desktop Entry] group that launching needs, and its Exec line expanded
// into argument vectors (never shell text).
class DesktopEntry {
public:
    // Reads a .desktop file; nothing when it cannot be read or has no
    // [Desktop Entry] group.
    static std::optional<DesktopEntry> read(const QString& path);
    static DesktopEntry parse(const QByteArray& contents, const QString& path = QString());

    QString path;      // the file
    QString id;        // its desktop file id ("org.example.Browser.desktop")
    QString type;      // Type
    QString name;      // Name (localised when the locale has a translation)
    QString icon;      // Icon
    QString exec;      // Exec, as written (string escapes undone)
    QString tryExec;   // TryExec
    QString workingDirectory; // Path
    QStringList mimeTypes;    // MimeType
    bool hidden = false;      // Hidden
    bool noDisplay = false;   // NoDisplay

    bool handles(const QString& mimeType) const { return mimeTypes.contains(mimeType); }

    // The Exec line split into arguments by the quoting rules of the Desktop
    // Entry format; nothing when the line is malformed (an unterminated
    // quote, a reserved character outside quotes).
    std::optional<QStringList> execArguments() const;

    // The argument vectors that open urls: with %u (or %f) one launch per
    // URL, with %U (or %F) one launch for all; an Exec line without a field
    // code for files or URLs gets the URLs one per launch after its last
    // argument.  %i, %c and %k are expanded, %% is a percent sign, the
    // deprecated codes are dropped.  Every URL is exactly one argument.
    // Empty when the Exec line is malformed or empty.
    QList<QStringList> commandsForURLs(const QStringList& urls) const;
};

} // namespace ltf
