#pragma once

#include "server/data_model.h"

#include <QString>

#include <optional>

namespace ltf {

// Fills the Vagrantfile template from a machine definition.  The synced
// folders' paths are written as Ruby single-quoted literals, so no folder
// name can run code when Vagrant reads the file; the box name goes in bare
// between the template's own quotes and is therefore limited to letters,
// digits and "._-/"; the preamble and the additional commands are Ruby code
// of the definition and go in unchanged.
class VagrantFileTemplateHelper {
public:
    explicit VagrantFileTemplateHelper(const DataModel& dataModel); // initWithDataModel:

    // The filled template, or nothing when no template can be read or the
    // box name is not one that isBoxName() accepts.
    std::optional<QString> templateString() const;
    // Whether a box name may stand bare inside a Ruby string of the template.
    static bool isBoxName(const QString& name);

    // The provisioning line, or "" when the script is blank.
    QString bootstrap() const;
    // One line per forwarded port, without a line feed at either end.
    QString portForwards() const;
    // One line per synced folder, without a line feed at either end.
    QString syncedDirectories() const;

    // The template in use: VagrantFileTemplate.txt in the support folder
    // when it exists, else the resource (empty when that is missing too).
    static QString templatePath();
    // Today's date, short style of the user's locale.
    static QString dateString();
    // text as a Ruby single-quoted literal: backslash and quote escaped, and
    // every "{{" split into two adjacent literals so that no template
    // placeholder can form inside it.
    static QString rubyStringLiteral(const QString& text);
    // Whether the Vagrantfile text syncs the folder hostPath into the machine.
    static bool syncsFolder(const QString& vagrantfile, const QString& hostPath);

private:
    DataModel m_dataModel;
};

} // namespace ltf
