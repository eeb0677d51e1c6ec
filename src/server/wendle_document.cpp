/*
 * Opens a machine definition file into a DataModel and writes the Vagrant project's generated
 * files from it. initWithContentsOfURL checks the type name, reads the file, lets the model load
 * it and refuses any box name VagrantFileTemplateHelper rejects; only a document that passes every
 * check gets its absolute path. exportVagrantfile then renders the Vagrantfile through the
 * template helper and bootstrap.sh from the model's shell code, with the MySQL root password
 * shell-quoted into the placeholder.
 */
#include "server/wendle_document.h"

#include "platform/log.h"
#include "platform/shell_quote.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/vagrant_file_template_helper.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QFile>
#include <QFileInfo>

namespace ltf {

namespace {

// Writes atomically, owner-only when isPrivate; a failure is only logged, so the caller carries on
// without knowing it.
void writeGeneratedFile(const QString& path, const QString& text, bool isPrivate = false)
{
    const bool written = isPrivate ? writePrivateFileAtomically(path, text.toUtf8()) : writeFileAtomically(path, text);
    if (!written)
        Log::write(QString::fromLatin1(kWendleWriteFailedFormat).arg(path));
}

} // namespace

WendleDocument::WendleDocument() = default;

std::unique_ptr<WendleDocument> WendleDocument::initWithContentsOfURL(const QString& path, const QString& typeName,
                                                                      QString* error)
{
    // Records the reason in error when one is given and answers a null document.
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::unique_ptr<WendleDocument>();
    };
    if (typeName != QLatin1String(kWendleDocumentType))
        return fail(QStringLiteral("not a machine definition type: %1").arg(typeName));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());

    auto document = std::make_unique<WendleDocument>();
    if (!document->m_dataModel.loadData(contents))
        return fail(QStringLiteral("not a machine definition of version 1 or 2"));
    const QString box = document->m_dataModel.boxName();
    if (!VagrantFileTemplateHelper::isBoxName(box))
        return fail(QString::fromLatin1(kBoxNameRefused).arg(box));
    // Set last, so a refused file leaves no path behind and exportVagrantfile writes nothing for a
    // document built by the default constructor.
    document->m_fileURL = QFileInfo(path).absoluteFilePath();
    return document;
}

void WendleDocument::exportVagrantfile(const QString& folder)
{
    if (m_fileURL.isEmpty())
        return;
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    const QString output = folder.isEmpty() ? project : folder;

    // No template string means no Vagrantfile is written; bootstrap.sh is still handled below.
    const std::optional<QString> vagrantfile = VagrantFileTemplateHelper(m_dataModel).templateString();
    if (vagrantfile)
        writeGeneratedFile(output + QLatin1Char('/') + QLatin1String(kVagrantfileName), *vagrantfile);

    // An existing script is replaced even by a blank one, so that the file
    // always follows the definition; a blank script never creates the file.
    // The script holds the database password: owner-only from the start.
    const QString script = QString(m_dataModel.bootstrapShellCode())
                               .replace(QLatin1String(kBootstrapPasswordPlaceholder), ShellQuote::quote(vm::mysqlRootPassword()));
    const QString name = QLatin1Char('/') + QLatin1String(kBootstrapFileName);
    // Whether a blank script is written depends on a bootstrap.sh in the project folder, even when
    // output is another folder; a null script never writes anything.
    if (!script.isNull() && (!script.trimmed().isEmpty() || QFileInfo::exists(project + name)))
        writeGeneratedFile(output + name, script, true);
}

} // namespace ltf
