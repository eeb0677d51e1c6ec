#pragma once

#include <QObject>

namespace ltf {

// The browser list and link routing shared with LTFPicker.  Until it is
// built, setting it up does nothing.
class BrowserHelper : public QObject {
    Q_OBJECT
public:
    static BrowserHelper& sharedInstance();
    void setup();
    void hidePickerWindow();
};

} // namespace ltf
