#pragma once

#include <QString>

namespace ltf {

// Compiles the machine definition plus the stored websites into the
// Vagrant project folder's Vagrantfile and bootstrap.sh.  The definition
// file itself is only read.
class WendleCompiler {
public:
    explicit WendleCompiler(const QString& filePath); // initWithFilePath:

    // Opens the definition afresh, adds one synced folder per valid website
    // (in store order) and the fixed folders, and writes the two files into
    // folder (the project folder when empty).  A definition that cannot be
    // opened, or a closed store, writes nothing.  Main thread.
    void compile(const QString& folder = QString());

private:
    QString m_filePath;
};

} // namespace ltf
