#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

namespace ltf {

// Public tunnels through the ngrok agent.  Until tunnels are built this
// service opens none: start() launches nothing and stopTunnels() completes
// at once on the main thread.
class NGROK : public QObject {
    Q_OBJECT
public:
    static NGROK& sharedInstance();

    void start();
    void setMainWindow(QWidget* window);
    // Closes the tunnels of the named websites (every website with a public
    // URL when the list is empty); completion runs on the main thread once
    // every outstanding tunnel and share request has finished.
    void stopTunnels(const QStringList& guids, std::function<void()> completionHandler);
    // Ends the agent process (at quit).
    void terminateAgent();
};

} // namespace ltf
