#pragma once

#include <QObject>

namespace ltf {

// Announces this computer's websites on the LAN.  Until it is built,
// creating it announces nothing.
class BonjourAdvertiser : public QObject {
    Q_OBJECT
public:
    static BonjourAdvertiser& sharedInstance();
};

} // namespace ltf
