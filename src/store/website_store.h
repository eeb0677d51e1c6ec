#pragma once

#include "platform/record_store.h"

#include <QString>

namespace ltf {

// The program's record store "Lanternfold7Data", opened once at start-up.
class WebsiteStore {
public:
    static QString defaultPath(); // storeDirectory()/Lanternfold7Data
    // Starts the check of the store at the default path on another thread
    // (RecordStore::checkAhead), when there is one; makes no folder.
    static void checkAhead();
    // Opens the store (the default path when empty); answers it, or null on
    // failure, which is reported to the user (FileProblems) and leaves the
    // store's file untouched.
    static RecordStore* open(const QString& path = QString());
    // The open store, or null.
    static RecordStore* shared();
    // Saves the main context, waits for pending saves and closes the store.
    static void close();
    // The open store's main context (the store must be open).
    static RecordContext& mainContext();
};

} // namespace ltf
