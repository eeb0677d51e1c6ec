#pragma once

#include "server/data_model.h"

#include <QString>

#include <memory>

namespace ltf {

// The machine definition file (type "wendle") opened for one compilation.
// It owns one DataModel; its changes are never saved back to the file.
class WendleDocument {
public:
    WendleDocument(); // a new document with a new model and no file

    // Opens the file at path as a document of the given type.  Answers
    // nothing when the type is not "wendle", the file cannot be read or the
    // model refuses its contents (error, when given, then says why).
    static std::unique_ptr<WendleDocument> initWithContentsOfURL(const QString& path, const QString& typeName,
                                                                 QString* error = nullptr);

    DataModel& dataModel() { return m_dataModel; }
    const DataModel& dataModel() const { return m_dataModel; }
    // The file the document was opened from; empty for a new document.
    QString fileURL() const { return m_fileURL; }

    // Writes Vagrantfile and bootstrap.sh from the model into folder (the
    // Vagrant project folder when empty).  A document without a file writes
    // nothing.
    void exportVagrantfile(const QString& folder = QString());

private:
    DataModel m_dataModel;
    QString m_fileURL;
};

} // namespace ltf
