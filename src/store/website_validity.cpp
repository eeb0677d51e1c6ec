// Whether a website is served, and the text that says why not.  A website
// is valid exactly when applying the changes gives it a virtual host, a
// hosts line, a synced folder, a place on the start page and an
// announcement on the LAN.
#include "store/website.h"

#include "store/keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <filesystem>

namespace ltf {

namespace {

QString latin1(const char* text)
{
    return QString::fromLatin1(text);
}

// Text that cannot stand inside Apache's quoted paths: a double quote would
// end the path, a backslash escape the closing quote, "${" be expanded by
// Apache and a control character break the line.
bool breaksQuotedPath(const QString& text)
{
    if (text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\\')) || text.contains(QLatin1String("${")))
        return true;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Whether a browser reads the label as a number: digits only (decimal, or
// octal with a leading 0), or "0x" followed by hexadecimal digits or by
// nothing.
bool isNumberToBrowsers(const QString& label)
{
    const auto all = [](QStringView text, bool (*accepts)(char16_t)) {
        return std::all_of(text.begin(), text.end(), [accepts](QChar c) { return accepts(c.unicode()); });
    };
    const auto decimal = [](char16_t u) { return u >= '0' && u <= '9'; };
    const auto hexadecimal = [](char16_t u) {
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    };
    if (label.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return all(QStringView(label).mid(2), hexadecimal);
    return !label.isEmpty() && all(label, decimal);
}

// What the machine meets on its way from the website's folder down to the
// document root: it mounts the folder alone, so a link on the way must stay
// inside it and be relative (an absolute target names a path of this
// computer, not of the machine).
struct WayDown {
    Website::Problem problem = Website::Problem::None;
    QString link;           // the link at fault
    QString target;         // an absolute one's target
    QString relativeTarget; // that target from the link's folder
};

WayDown followFromFolder(const QString& folder, const QString& documentRoot)
{
    // A chain of links longer than the kernel follows is as good as a loop.
    constexpr int kMostLinks = 40;
    QStringList pending = documentRoot.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList reached; // folders below the website's folder, none a link
    QString lastLink;
    int links = 0;
    const auto pathOf = [&](const QStringList& parts) {
        return parts.isEmpty() ? folder : folder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    };
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (reached.isEmpty())
                return {Website::Problem::WebRootLinkOutside, lastLink, {}, {}};
            reached.removeLast();
            continue;
        }
        const QString path = pathOf(reached + QStringList{part});
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
        if (error) { // not a link (or gone: the caller checked the whole path)
            reached << part;
            continue;
        }
        lastLink = path;
        if (++links > kMostLinks)
            return {Website::Problem::WebRootLinkOutside, path, {}, {}};
        const QString text = QFile::decodeName(QByteArray::fromStdString(target.native()));
        if (text.startsWith(QLatin1Char('/'))) {
            // A target outside the folder stays out of reach made relative too.
            const QString cleanTarget = Website::cleanedPath(text);
            const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
            QString from;
            if (Website::isInsideFolder(cleanTarget, folder))
                from = pathOf(reached);
            else if (!canonicalFolder.isEmpty() && Website::isInsideFolder(cleanTarget, canonicalFolder))
                from = reached.isEmpty() ? canonicalFolder : canonicalFolder + QLatin1Char('/') + reached.join(QLatin1Char('/'));
            else
                return {Website::Problem::WebRootLinkOutside, path, {}, {}};
            return {Website::Problem::WebRootLinkAbsolute, path, text, QDir(from).relativeFilePath(cleanTarget)};
        }
        pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return {};
}

} // namespace

QString Website::cleanedPath(const QString& path)
{
    QString clean = QDir::cleanPath(path);
    while (clean == QLatin1String("/..") || clean.startsWith(QLatin1String("/../")))
        clean = clean.mid(3);
    return clean.isEmpty() && !path.isEmpty() ? QStringLiteral("/") : clean;
}

QString Website::hostNameProblem(const QString& name)
{
    if (name.size() > 253)
        return latin1(kHostNameTooLong);
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        const bool digit = u >= '0' && u <= '9';
        if (!letter && !digit && u != '-' && u != '.')
            return latin1(kHostNameCharacters);
    }
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty())
            return latin1(kHostNameEmptyLabel);
        if (label.size() > 63)
            return latin1(kHostNameLongLabel);
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return latin1(kHostNameHyphen);
    }
    // A browser reads a name whose last part is a number (decimal, octal
    // with a leading 0, or hexadecimal after 0x) as an IPv4 address, and
    // would go to that address instead; in a hosts line it would map
    // another computer.
    if (isNumberToBrowsers(labels.last()))
        return latin1(kHostNameAddress);
    return QString();
}

bool Website::isHostName(const QString& name)
{
    return hostNameProblem(name).isEmpty();
}

bool Website::isInsideFolder(const QString& path, const QString& folder)
{
    const QString cleanPath = cleanedPath(path);
    const QString cleanFolder = cleanedPath(folder);
    if (cleanPath == cleanFolder)
        return true;
    const QString prefix = cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
}

QString Website::documentRootFor(const QString& localPath, const QString& webRoot)
{
    const QString folder = cleanedPath(localPath);
    if (webRoot.isEmpty())
        return folder;
    if (webRoot.startsWith(QLatin1Char('/')))
        return cleanedPath(webRoot);
    return folder.isEmpty() ? QString() : cleanedPath(folder + QLatin1Char('/') + webRoot);
}

QString Website::documentRootPath() const
{
    return documentRootFor(localPath(), webRoot());
}

bool Website::namedBefore(const Website& other) const
{
    // A name stored before names were dated counts as the oldest; among
    // those the website made first had it first.
    const qint64 mine = nameTakenDate();
    const qint64 theirs = other.nameTakenDate();
    if (mine != theirs)
        return mine < theirs;
    return objectID() < other.objectID();
}

Websites Website::findAllNamed(RecordContext& context, const QString& name)
{
    FetchRequest request;
    request.entity = entityName();
    request.whereSQL = QString::fromLatin1(kNameExpression) + QStringLiteral(" = ? AND (isGroup IS NULL OR isGroup = 0)");
    request.whereArguments = {name};
    request.predicate = [&name](const Record& record) {
        const auto& website = static_cast<const Website&>(record);
        return !website.isGroupValue() && website.domainName() == name;
    };
    Websites named;
    for (const RecordPtr& record : context.fetch(request))
        named.push_back(fromRecord(record));
    return named;
}

Websites Website::findAllValid(RecordContext& context)
{
    // A website valid on its own loses its name only to another one, valid
    // on its own, that was named before it: of each name, the first such
    // owner is the one served.
    const Websites all = findAll(context);
    std::vector<bool> validOnItsOwn(all.size());
    QHash<QString, const Website*> owners;
    for (size_t i = 0; i < all.size(); ++i) {
        const Website& website = *all[i];
        validOnItsOwn[i] = website.problem(false) == Problem::None;
        if (!validOnItsOwn[i])
            continue;
        const Website*& owner = owners[website.domainName()];
        if (!owner || website.namedBefore(*owner))
            owner = &website;
    }
    Websites valid;
    for (size_t i = 0; i < all.size(); ++i)
        if (validOnItsOwn[i] && owners.value(all[i]->domainName()) == all[i].get())
            valid.push_back(all[i]);
    return valid;
}

bool Website::hasNameOfAnEarlierWebsite() const
{
    RecordContext* context = managedObjectContext();
    if (!context)
        return false;
    for (const WebsitePtr& other : findAllNamed(*context, domainName()))
        if (other->objectID() != objectID() && other->namedBefore(*this) && other->problem(false) == Problem::None)
            return true;
    return false;
}

Website::Problem Website::problem(bool withOtherWebsites) const
{
    if (isGroupValue())
        return Problem::Group;
    if (!enabledValue())
        return Problem::Disabled;
    const QString name = domainName();
    const QString path = localPath();
    const bool hasName = !name.isEmpty();
    const Problem folderFails = folderProblem(path);
    if (!hasName && folderFails != Problem::None)
        return Problem::NameAndFolder;
    if (!hasName)
        return Problem::NoName;
    if (folderFails != Problem::None)
        return folderFails;
    const QString folder = cleanedPath(path);
    if (folder == QLatin1String("/"))
        return Problem::RootFolder;
    if (!isHostName(name))
        return Problem::NotAHostName;
    if (name == latin1(kStartPageName))
        return Problem::StartPageName;
    // The web root is written into the virtual host as the part of the
    // document root below the folder.
    const QString documentRoot = documentRootFor(path, webRoot());
    if (webRoot() == QLatin1String("~") || webRoot().startsWith(QLatin1String("~/")))
        return Problem::TildeWebRoot;
    if (breaksQuotedPath(webRoot()))
        return Problem::WebRootCharacters;
    if (!isInsideFolder(documentRoot, folder))
        return Problem::WebRootOutside;
    if (!webRoot().isEmpty()) {
        // Apache is given the folder itself: a typo would answer 404 for
        // every page, and inside the machine, which mounts only the
        // website's folder, a link out of it leads nowhere.
        const QFileInfo root(documentRoot);
        if (!root.exists())
            return Problem::WebRootMissing;
        if (!root.isDir())
            return Problem::WebRootIsFile;
        if (const Problem way = followFromFolder(folder, documentRoot).problem; way != Problem::None)
            return way;
    }
    if (withOtherWebsites && hasNameOfAnEarlierWebsite())
        return Problem::NameTaken;
    return Problem::None;
}

Website::Problem Website::folderProblem(const QString& path)
{
    if (path.isEmpty())
        return Problem::NoFolder;
    // The machine mounts the folder by its full path.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return Problem::TildeFolder;
    if (!path.startsWith(QLatin1Char('/')))
        return Problem::RelativeFolder;
    const QFileInfo info(path);
    if (!info.exists())
        return Problem::FolderMissing;
    if (!info.isDir())
        return Problem::FolderIsFile;
    return Problem::None;
}

bool Website::isValid() const
{
    return problem() == Problem::None;
}

QString Website::validityReason() const
{
    switch (problem()) {
    case Problem::Group:
        return QString("");
    case Problem::None:
        return latin1(isDirty() ? kValidityPending : kValidityOK);
    case Problem::Disabled:
        return latin1(kValidityDisabled);
    case Problem::NameAndFolder:
        return latin1(kValidityNoNameNoFolder);
    case Problem::NoName:
        return latin1(kValidityNoName);
    case Problem::NoFolder:
        return latin1(kValidityNoFolder);
    case Problem::TildeFolder:
        return latin1(kValidityTildeFolderFormat).arg(localPath(), QDir::homePath() + localPath().mid(1));
    case Problem::RelativeFolder:
        return latin1(kValidityRelativeFolder);
    case Problem::FolderMissing:
        return latin1(kValidityFolderMissingFormat).arg(localPath());
    case Problem::FolderIsFile:
        return latin1(kValidityFolderIsFileFormat).arg(localPath());
    case Problem::RootFolder:
        return latin1(kValidityRootFolder);
    case Problem::NotAHostName:
        return latin1(kValidityHostNameFormat).arg(domainName(), hostNameProblem(domainName()));
    case Problem::StartPageName:
        return latin1(kValidityStartPageName);
    case Problem::WebRootCharacters:
        return latin1(kValidityWebRootCharacters);
    case Problem::WebRootOutside:
        return latin1(kValidityWebRootOutside);
    case Problem::WebRootMissing:
        return latin1(kValidityWebRootMissingFormat).arg(documentRootPath());
    case Problem::WebRootIsFile:
        return latin1(kValidityWebRootIsFileFormat).arg(documentRootPath());
    case Problem::TildeWebRoot:
        return latin1(kValidityTildeWebRootFormat).arg(webRoot(), QDir::homePath() + webRoot().mid(1));
    case Problem::WebRootLinkOutside:
        return latin1(kValidityWebRootLinkOutsideFormat).arg(followFromFolder(cleanedPath(localPath()), documentRootPath()).link);
    case Problem::WebRootLinkAbsolute: {
        const WayDown way = followFromFolder(cleanedPath(localPath()), documentRootPath());
        return latin1(kValidityWebRootLinkAbsoluteFormat).arg(way.link, way.target, way.relativeTarget);
    }
    case Problem::NameTaken:
        return latin1(kValidityNameTakenFormat).arg(domainName());
    }
    return QString("");
}

} // namespace ltf
