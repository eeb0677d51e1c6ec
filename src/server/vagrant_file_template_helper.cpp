/*
 * Turns the machine definition held in a DataModel copy into Vagrantfile text. templateString()
 * checks the box name, picks the template with templatePath(), decodes it as UTF-8 and replaces
 * each placeholder with a definition text or with a block built by bootstrap(), portForwards() or
 * syncedDirectories(). Folder lines quote their paths with rubyStringLiteral(), and syncsFolder()
 * rebuilds the same line shape to find a folder in existing text.
 */
#include "server/vagrant_file_template_helper.h"

#include "platform/bundle.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <utility>

namespace ltf {

namespace {

QString withoutOuterLineFeeds(QString text)
{
    qsizetype start = 0;
    // Only '\n' is stripped, not spaces or '\r'. "\nA\nB\n" becomes "A\nB", and a text of line
    // feeds only becomes empty because end stops at start.
    while (start < text.size() && text.at(start) == QLatin1Char('\n'))
        ++start;
    qsizetype end = text.size();
    while (end > start && text.at(end - 1) == QLatin1Char('\n'))
        --end;
    return text.mid(start, end - start);
}

QString textOrEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

VagrantFileTemplateHelper::VagrantFileTemplateHelper(const DataModel& dataModel)
    : m_dataModel(dataModel)
{
}

QString VagrantFileTemplateHelper::templatePath()
{
    const QString userTemplate = ApplicationExtras::LTFApplicationSupportDirectory() + QLatin1Char('/')
        + QLatin1String(kVagrantFileTemplateFileName);
    if (QFileInfo::exists(userTemplate))
        return userTemplate;
    return Bundle::pathForResource(QLatin1String(kVagrantFileTemplateResource),
                                   QLatin1String(kVagrantFileTemplateType));
}

QString VagrantFileTemplateHelper::dateString()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

QString VagrantFileTemplateHelper::rubyStringLiteral(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('\'');
    // previous holds the raw input character, so escaping never changes what counts as a "{{"
    // pair.
    QChar previous;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            literal += QLatin1Char('\\');
        else if (c == QLatin1Char('{') && previous == QLatin1Char('{'))
            literal += QLatin1String("' '"); // 'a{' '{b' is the one string "a{{b"
        // For example, it's gives 'it\'s', a\b gives 'a\\b', and a{{{b gives 'a{' '{' '{b',
        // because each brace that follows a brace opens a new adjacent literal.
        literal += c;
        previous = c;
    }
    literal += QLatin1Char('\'');
    return literal;
}

bool VagrantFileTemplateHelper::isBoxName(const QString& name)
{
    // The pattern is static, so it is compiled once. Whether it must cover the whole name depends
    // on the pattern's own anchors.
    static const QRegularExpression pattern(QString::fromLatin1(kBoxNamePattern));
    return pattern.match(name).hasMatch();
}

std::optional<QString> VagrantFileTemplateHelper::templateString() const
{
    // The box name is filled in bare: one that could leave its quotes is refused.
    if (!isBoxName(m_dataModel.boxName()))
        return std::nullopt;
    const QString path = templatePath();
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read that fails part-way is refused rather than filled as a truncated template.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Invalid UTF-8 refuses the whole result instead of letting replacement characters through.
    if (decoder.hasError())
        return std::nullopt;

    // Filled in this order over the whole text.
    const std::pair<const char*, QString> replacements[] = {
        {kTemplateDatePlaceholder, dateString()},
        {kTemplatePreamblePlaceholder, textOrEmpty(m_dataModel.preamble())},
        {kTemplateBoxNamePlaceholder, textOrEmpty(m_dataModel.boxName())},
        {kTemplateBootstrapPlaceholder, bootstrap()},
        {kTemplatePortForwardsPlaceholder, portForwards()},
        {kTemplateSyncedDirectoriesPlaceholder, syncedDirectories()},
        {kTemplateAdditionalCommandsPlaceholder, textOrEmpty(m_dataModel.additionalVagrantCommands())},
    };
    // Each step scans the whole text, including values inserted by earlier steps, so a placeholder
    // inside an earlier value would be filled by a later step. Later values are never rescanned
    // for earlier placeholders.
    for (const auto& [placeholder, value] : replacements)
        text.replace(QLatin1String(placeholder), value);
    return text;
}

QString VagrantFileTemplateHelper::bootstrap() const
{
    // A script of only whitespace counts as blank.
    if (m_dataModel.bootstrapShellCode().trimmed().isEmpty())
        return QStringLiteral("");
    return QString::fromLatin1(kVagrantBootstrapLine);
}

QString VagrantFileTemplateHelper::portForwards() const
{
    QString lines;
    for (const PortForward& forward : m_dataModel.portForwards())
        lines += QString::fromLatin1(kVagrantPortForwardFormat).arg(forward.from).arg(forward.to);
    return withoutOuterLineFeeds(lines);
}

QString VagrantFileTemplateHelper::syncedDirectories() const
{
    QString lines;
    // The four-argument arg() fills all its markers in one pass, so a path that contains a marker
    // such as %1 is inserted verbatim and not substituted again.
    for (const SyncedDirectory& directory : m_dataModel.syncedDirectories())
        lines += QString::fromLatin1(kVagrantSyncedFolderFormat)
                     .arg(rubyStringLiteral(directory.host), rubyStringLiteral(directory.guest),
                          QLatin1String(vm::kSyncedFolderOwner), QLatin1String(vm::kSyncedFolderGroup));
    return withoutOuterLineFeeds(lines);
}

bool VagrantFileTemplateHelper::syncsFolder(const QString& vagrantfile, const QString& hostPath)
{
    // The folder's line up to its guest path.
    const QChar mark(0xFFFF);
    // U+FFFF stands in for the guest path, and multi-argument arg() inserts it verbatim. Cutting
    // at it leaves the line from its start through the quoted host path, which is then searched
    // for as a plain substring.
    const QString line = QString::fromLatin1(kVagrantSyncedFolderFormat).arg(rubyStringLiteral(hostPath), QString(mark), QString(), QString());
    return vagrantfile.contains(QStringView(line).left(line.indexOf(mark)));
}

} // namespace ltf
