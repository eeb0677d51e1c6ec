#pragma once

#include <QObject>

namespace ltf {

// Live refresh of browser pages when a website's files change.  Until it is
// built, creating it starts nothing.
class RefreshManager : public QObject {
    Q_OBJECT
public:
    static RefreshManager& sharedInstance();
};

} // namespace ltf
