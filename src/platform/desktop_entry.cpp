/*
 * Turns a desktop entry file into a DesktopEntry and its Exec line into launch commands. parse
 * walks the lines, keeps only the keys of the [Desktop Entry] group and picks the Name that best
 * fits the system locale. read adds file input and rejects files that yield no Type, Name or Exec.
 * execArguments splits Exec by its quoting rules, and commandsForURLs builds on that split: it
 * chooses one launch per URL or one for all of them, then expands the field codes.
 */
#include "platform/desktop_entry.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace ltf {

namespace {

// Undoes the escapes of a string value: \s \n \t \r \\.
QString unescapeValue(const QString& value)
{
    // A lone backslash at the very end is kept as it is, and an unknown escape keeps its
    // backslash, so "a\sb" becomes "a b" while "\x" stays "\x".
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            result += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': result += QLatin1Char(' '); break;
        case 'n': result += QLatin1Char('\n'); break;
        case 't': result += QLatin1Char('\t'); break;
        case 'r': result += QLatin1Char('\r'); break;
        case '\\': result += QLatin1Char('\\'); break;
        default: result += QLatin1Char('\\'); result += next; break;
        }
    }
    return result;
}

// A list value: items separated by ';', "\;" standing for a semicolon.
QStringList listValue(const QString& value)
{
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // "\;" is turned into a semicolon before unescapeValue runs, so "a\;b;c" gives ["a;b",
        // "c"].
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            current += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            // Empty items are dropped: "a;;b;" gives ["a", "b"].
            if (!current.isEmpty())
                items << unescapeValue(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        items << unescapeValue(current);
    return items;
}

bool isTrue(const QString& value)
{
    // Only the exact word matches after trimming, so "True" and "1" both count as false.
    return value.trimmed() == QLatin1String("true");
}

// The locale names to try for a localised key, most specific first.
QStringList localeKeys()
{
    const QString name = QLocale::system().name(); // "de_DE"
    QStringList keys;
    // The "C" locale and an empty name give no keys, which leaves only the plain Name; "de_DE"
    // gives ["de_DE", "de"].
    if (!name.isEmpty() && name != QLatin1String("C")) {
        keys << name;
        const qsizetype underscore = name.indexOf(QLatin1Char('_'));
        if (underscore > 0)
            keys << name.left(underscore);
    }
    return keys;
}

// True when the argument holds a field code for files or URLs, its codes
// read left to right ("%%u" is a percent sign and a letter u).
bool takesURL(const QString& argument)
{
    // The loop stops one short of the end, so a trailing '%' is ignored, and ++i consumes the code
    // character, so in "%%u" the second '%' is used up as a code and the 'u' is never read as one.
    for (qsizetype i = 0; i + 1 < argument.size(); ++i) {
        if (argument.at(i) != QLatin1Char('%'))
            continue;
        const QChar code = argument.at(++i);
        if (QStringLiteral("uUfF").contains(code))
            return true;
    }
    return false;
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    DesktopEntry entry = parse(file.readAll(), path);
    // A file with no [Desktop Entry] group, or one whose group lacks all three keys, gives
    // nothing.
    if (entry.type.isEmpty() && entry.name.isEmpty() && entry.exec.isEmpty())
        return std::nullopt;
    return entry;
}

DesktopEntry DesktopEntry::parse(const QByteArray& contents, const QString& path)
{
    DesktopEntry entry;
    entry.path = path;
    // The id is only the file name; the folders above it play no part.
    entry.id = QFileInfo(path).fileName();

    const QStringList locales = localeKeys();
    int nameRank = -1; // how well the chosen Name matches the locale
    bool inEntryGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        // Splitting on '\n' leaves any '\r' on the line, and trimmed() removes it.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the entry group, and a later "[Desktop Entry]" reopens
            // it.
            inEntryGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntryGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // This skips lines with no '=' and lines that begin with '='.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();

        if (key == QLatin1String("Name") || key.startsWith(QLatin1String("Name["))) {
            int rank = 0;
            if (key != QLatin1String("Name")) {
                // "Name[de_DE]" minus its five-character "Name[" and the closing ']' gives
                // "de_DE".
                const QString locale = key.mid(5, key.size() - 6);
                const qsizetype at = locales.indexOf(locale);
                if (at < 0)
                    continue;
                // With ["de_DE", "de"], Name[de_DE] ranks 2, Name[de] ranks 1 and the plain Name
                // ranks 0. Because nameRank starts at -1, even a plain Name is taken, and a later
                // key of equal rank does not replace the first.
                rank = static_cast<int>(locales.size() - at);
            }
            if (rank > nameRank) {
                entry.name = unescapeValue(value);
                nameRank = rank;
            }
        } else if (key == QLatin1String("Type")) {
            // Unlike Name, every other key is simply overwritten, so its last occurrence wins.
            entry.type = unescapeValue(value);
        } else if (key == QLatin1String("Icon")) {
            entry.icon = unescapeValue(value);
        } else if (key == QLatin1String("Exec")) {
            entry.exec = unescapeValue(value);
        } else if (key == QLatin1String("TryExec")) {
            entry.tryExec = unescapeValue(value);
        } else if (key == QLatin1String("Path")) {
            entry.workingDirectory = unescapeValue(value);
        } else if (key == QLatin1String("MimeType")) {
            entry.mimeTypes = listValue(value);
        } else if (key == QLatin1String("Hidden")) {
            entry.hidden = isTrue(value);
        } else if (key == QLatin1String("NoDisplay")) {
            entry.noDisplay = isTrue(value);
        }
    }
    return entry;
}

std::optional<QStringList> DesktopEntry::execArguments() const
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // inArgument keeps an empty quoted "" as an empty argument, while plain runs of spaces
            // or tabs produce nothing.
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // A quote can open in the middle of an argument: foo"bar baz" gives the single
            // argument "foobar baz".
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            current += exec.at(++i);
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unterminated quote makes the whole line unusable.
    if (quoted)
        return std::nullopt;
    if (inArgument)
        arguments << current;
    return arguments;
}

QList<QStringList> DesktopEntry::commandsForURLs(const QStringList& urls) const
{
    const std::optional<QStringList> arguments = execArguments();
    if (!arguments || arguments->isEmpty())
        return {};

    enum class Mode { None, EachURL, AllURLs };
    Mode mode = Mode::None;
    for (const QString& argument : *arguments) {
        // %U or %F standing alone as an argument settles the mode at once. A code embedded in a
        // longer argument, such as "--x=%U", only counts through takesURL and gives one launch per
        // URL.
        if (argument == QLatin1String("%U") || argument == QLatin1String("%F")) {
            mode = Mode::AllURLs;
            break;
        }
        if (takesURL(argument))
            mode = Mode::EachURL;
    }

    // %f and %F ask for files: a local file's URL goes there as its path.
    const auto asFile = [](const QString& url) {
        // Only file: URLs are turned into local paths; any other URL is passed through unchanged.
        return url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? QUrl(url).toLocalFile() : url;
    };
    // One argument vector with url standing for %u and %f (empty: none).
    auto expand = [&](const QString& url) {
        QStringList command;
        for (const QString& argument : *arguments) {
            // A standalone %U becomes one argument per URL, so no URL is ever split or joined with
            // another.
            if (argument == QLatin1String("%U")) {
                command << urls;
                continue;
            }
            if (argument == QLatin1String("%F")) {
                for (const QString& each : urls)
                    command << asFile(each);
                continue;
            }
            if (argument == QLatin1String("%i")) {
                // A standalone %i becomes two arguments, or none at all when there is no icon.
                if (!icon.isEmpty())
                    command << QStringLiteral("--icon") << icon;
                continue;
            }
            QString expanded;
            // An argument made only of codes that expand to nothing is dropped, so "%u" with no
            // URL vanishes, while "x%u" becomes "x" and "%%" becomes "%".
            bool onlyCodes = true;
            for (qsizetype i = 0; i < argument.size(); ++i) {
                const QChar c = argument.at(i);
                if (c != QLatin1Char('%') || i + 1 == argument.size()) {
                    expanded += c;
                    onlyCodes = false;
                    continue;
                }
                switch (argument.at(++i).unicode()) {
                case '%': expanded += QLatin1Char('%'); onlyCodes = false; break;
                case 'u': case 'U': expanded += url; break;
                case 'f': case 'F': expanded += asFile(url); break;
                case 'c': expanded += name; break;
                case 'k': expanded += path; break;
                default: break; // deprecated and unknown codes are removed
                }
            }
            if (!(onlyCodes && expanded.isEmpty()))
                command << expanded;
        }
        return command;
    };

    QList<QStringList> commands;
    switch (mode) {
    case Mode::AllURLs:
        // A single expansion with an empty url is enough here, because the whole-argument %U or %F
        // carries every URL.
        commands << expand(QString());
        break;
    case Mode::EachURL:
        // With no URLs there is still one launch, with the codes removed.
        if (urls.isEmpty())
            commands << expand(QString());
        for (const QString& url : urls)
            commands << expand(url);
        break;
    case Mode::None:
        if (urls.isEmpty())
            commands << expand(QString());
        // Exec "app --new" with URLs u1 and u2 gives [app --new u1] and [app --new u2].
        for (const QString& url : urls)
            commands << (expand(QString()) << url);
        break;
    }
    return commands;
}

} // namespace ltf
