#pragma once

#include <QString>
#include <QVariantMap>

namespace ltf {

// Usage analytics and crash reports.  Events are recorded in a local log
// file in the program's cache folder; nothing is sent anywhere.
class Analytics {
public:
    static void start(const QString& appSecret);
    static void record(const QString& event, const QVariantMap& properties = {});
    static QString logPath();
};

} // namespace ltf
