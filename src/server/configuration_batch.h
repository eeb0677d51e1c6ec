#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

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
    // What Apache last ran with: kept from the files in place once Apache
    // was seen to run with them, and put back when it does not run with
    // newer ones.  Putting it back leaves it whole.
    static ConfigurationBatch previous();

    const QString& folder() const { return m_folder; }
    // Its virtual-host files.
    QString sitesFolder() const;

    // Empties the batch (made when missing).
    bool reset() const;
    // Empties the batch, then fills it with the files in place now; the
    // batch counts as whole once all of them are copied.
    bool keepFilesInPlace() const;
    bool isWhole() const;
    // Puts the batch's files in place: the virtual-host files first, then
    // the Vagrantfile and bootstrap.sh, then the virtual-host files the
    // batch does not hold go (the machine's own default site stays).  Each
    // file is replaced whole; a kill part way is finished at the next start
    // (finishInterruptedPromotions).  The staged batch is empty afterwards.
    // beginPromotion() and finishPromotion() are its two halves: from the
    // first on, the promotion is finished at the next start.
    bool promote() const;
    bool beginPromotion() const;
    bool finishPromotion() const;

    // Whether the batch holds the files in place, every one byte for byte
    // (the Vagrantfile's comments aside).
    bool matchesFilesInPlace() const;
    // Whether its Vagrantfile differs from the one in place in what Vagrant
    // reads (comments aside): only then does the machine need a reload.
    bool changesVagrantfile() const;

    // At start: finishes a promotion that a kill interrupted (of the staged
    // batch, then of the previous one, which puts back what Apache ran).
    static void finishInterruptedPromotions();

    // An apply whose files were put in place before Apache was seen to run
    // with them.  Recorded before its promotion begins and cleared once
    // Apache's verdict is known, so that the next start knows of it.
    struct UnverifiedApply {
        QVariantMap carried;   // the changes its files carry (ChangeTracker)
        bool reload = false;   // it reloads the machine
        bool verified = false; // Apache was seen to run with its files
    };
    static std::optional<UnverifiedApply> unverifiedApply();
    static bool recordUnverifiedApply(const UnverifiedApply& apply);
    static bool clearUnverifiedApply();

private:
    ConfigurationBatch(const QString& folder, bool keepsFiles);
    QString markerPath() const;
    QString wholePath() const;

    QString m_folder;
    bool m_keepsFiles = false;
};

} // namespace ltf
