#pragma once

#include <QString>

#include <functional>

namespace ltf {

// Trouble with the user's own files (a damaged settings file, a store that
// cannot be used, a folder that cannot be written) that the user must hear
// of.  Each report is logged at once and handed, on the main thread, to the
// handler the application shell installs (which shows it as an alert);
// reports made before there is a handler wait for it.
class FileProblems {
public:
    struct Problem {
        QString messageText;     // what failed, in a few words
        QString informativeText; // which file, what was done, what to do
    };
    using Handler = std::function<void(const Problem& problem)>;

    // Any thread.
    static void report(const QString& messageText, const QString& informativeText);
    // Main thread; delivers the waiting reports at once.  An empty handler
    // makes later reports wait again.
    static void setHandler(Handler handler);
    // Tests: forget waiting reports and the handler.
    static void reset();
};

} // namespace ltf
