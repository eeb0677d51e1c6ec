#pragma once

#include <QFile>
#include <QSet>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

namespace ltf::test {

// Names of the files in one folder whose mode, owner or other attributes
// changed while the watch existed (inotify's IN_ATTRIB).  A file that holds
// a secret must be private from its creation: narrowing it afterwards shows
// up here.
class AttributeWatch {
public:
    explicit AttributeWatch(const QString& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_ATTRIB);
    }
    ~AttributeWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    AttributeWatch(const AttributeWatch&) = delete;
    AttributeWatch& operator=(const AttributeWatch&) = delete;

    bool isValid() const { return m_fd >= 0; }

    // The names seen so far (the events are read now).
    QSet<QString> changed()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0)
                    m_changed.insert(QFile::decodeName(event->name));
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_changed;
    }

private:
    int m_fd;
    QSet<QString> m_changed;
};

} // namespace ltf::test
