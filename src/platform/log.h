#pragma once

#include <QString>

#include <functional>

namespace ltf {

// The program's diagnostic log.  Every line passes through mask() first, so
// passwords given as "-p<password>" and every registered secret never reach
// the sink in the clear.
class Log {
public:
    using Sink = std::function<void(const QString& line)>;

    static void write(const QString& line);
    static QString mask(const QString& line);

    // A value that must never be written (a password, an app secret).
    static void addSecret(const QString& secret);
    // Replaces the sink (stderr by default); an empty sink restores stderr.
    static void setSink(Sink sink);
};

} // namespace ltf
