/*
 * Swaps Log's sink for one that appends each line to a list under a mutex, and clears the sink on
 * destruction; contains() matches substrings across a copy.
 */
#pragma once

#include "platform/log.h"

#include <QStringList>

#include <mutex>

namespace ltf::test {

// Collects the log lines written while it exists.
class LogCapture {
public:
    LogCapture()
    {
        Log::setSink([this](const QString& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines << line;
        });
    }
    ~LogCapture() { Log::setSink({}); }

    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace ltf::test
