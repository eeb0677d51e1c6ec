#pragma once

#include <QString>
#include <QStringList>

namespace ltf {

// A set of the files that Apache and the machine read when they start: the
// virtual-host files of the live sites-available folder, the Vagrantfile and
// bootstrap.sh.  An apply writes its files into a batch folder of its own,
// Apache tests them there, and only then are they promoted into place; the
// files in place before are kept in another batch, to be put back when
// Apache does not start with the new ones.
class ConfigurationBatch {
public:
    // The new files of an apply.
    static ConfigurationBatch staged();
    // What was in place before the last promotion.
    static ConfigurationBatch previous();

    const QString& folder() const { return m_folder; }
    // Its virtual-host files.
    QString sitesFolder() const;

    // Empties the batch (made when missing).
    bool reset() const;
    // Empties the batch, then fills it with the files in place now.
    bool keepFilesInPlace() const;
    // Puts the batch's files in place: the virtual-host files first, then
    // the Vagrantfile and bootstrap.sh, then the virtual-host files the
    // batch does not hold go (the machine's own default site stays).  Each
    // file is replaced whole; a kill part way is finished at the next start
    // (finishInterruptedPromotions).  The batch is empty afterwards.
    bool promote() const;

    // At start: finishes a promotion that a kill interrupted.
    static void finishInterruptedPromotions();

private:
    explicit ConfigurationBatch(const QString& folder);
    QString markerPath() const;
    bool finishPromotion() const;

    QString m_folder;
};

} // namespace ltf
