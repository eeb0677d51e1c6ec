// The XML form of property lists, written here rather than by libplist so
// that every string and every date reads back as it was.
#include "platform/plist.h"
#include "platform/plist_xml.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace ltf {

bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {

// Writes the XML form, noting what it cannot hold: a value no property
// list should hold (a NUL, a date outside the years 1 to 9999, which not
// every reader takes), or a character that XML 1.0 cannot carry, which only
// the binary form holds.
class XmlWriter {
public:
    bool write(const QVariant& value, int depth)
    {
        const QByteArray indent(depth, '\t');
        switch (value.typeId()) {
        case QMetaType::Bool:
            m_out += indent + (value.toBool() ? "<true/>\n" : "<false/>\n");
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
            m_out += indent + "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
            return true;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            m_out += indent + "<integer>" + QByteArray::number(value.toULongLong()) + "</integer>\n";
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double number = value.toDouble();
            const QByteArray text = std::isnan(number) ? QByteArray("nan")
                : std::isinf(number)                   ? QByteArray(number > 0 ? "+infinity" : "-infinity")
                                                       : QByteArray::number(number, 'g', 17);
            m_out += indent + "<real>" + text + "</real>\n";
            return true;
        }
        case QMetaType::QByteArray:
            m_out += indent + "<data>" + value.toByteArray().toBase64() + "</data>\n";
            return true;
        case QMetaType::QDateTime:
            return writeDate(value.toDateTime(), indent);
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                m_out += indent + "<array/>\n";
                return true;
            }
            m_out += indent + "<array>\n";
            for (const QVariant& item : list)
                if (!write(item, depth + 1))
                    return false;
            m_out += indent + "</array>\n";
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            if (map.isEmpty()) {
                m_out += indent + "<dict/>\n";
                return true;
            }
            m_out += indent + "<dict>\n";
            for (auto it = map.begin(); it != map.end(); ++it) {
                m_out += indent + "\t<key>";
                if (!writeText(it.key()))
                    return false;
                m_out += "</key>\n";
                if (!write(it.value(), depth + 1))
                    return false;
            }
            m_out += indent + "</dict>\n";
            return true;
        }
        default:
            m_out += indent + "<string>";
            if (!writeText(value.toString()))
                return false;
            m_out += "</string>\n";
            return true;
        }
    }

    QByteArray m_out;
    QString m_error;         // what no form may hold
    QString m_notXml;        // the first character only the binary form holds

private:
    // XML keeps whole seconds; a date is written at the second it falls in.
    bool writeDate(const QDateTime& date, const QByteArray& indent)
    {
        if (!date.isValid()) {
            m_error = QStringLiteral("an invalid date");
            return false;
        }
        const qint64 ms = date.toMSecsSinceEpoch();
        const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const QDate day = utc.date();
        const QTime time = utc.time();
        if (day.year() < 1 || day.year() > 9999) {
            m_error = QStringLiteral("a date outside the years 1 to 9999 (%1)").arg(day.year());
            return false;
        }
        m_out += indent + "<date>"
            + QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(), day.month(), day.day(), time.hour(),
                                time.minute(), time.second())
                  .toLatin1()
            + "</date>\n";
        return true;
    }

    // Characters are copied as they are (U+FEFF too); a carriage return is
    // written as a reference, which XML readers keep (a raw one they turn
    // into a line feed).
    bool writeText(const QString& text)
    {
        QString escaped;
        escaped.reserve(text.size());
        for (const char32_t c : text.toUcs4()) {
            if (c == 0) {
                m_error = QStringLiteral("a NUL character, which a property list cannot hold");
                return false;
            }
            if (c == '&')
                escaped += QStringLiteral("&amp;");
            else if (c == '<')
                escaped += QStringLiteral("&lt;");
            else if (c == '>')
                escaped += QStringLiteral("&gt;");
            else if (c == '\r')
                escaped += QStringLiteral("&#xD;");
            else if (isXmlCharacter(c))
                escaped += QChar::fromUcs4(c);
            else if (m_notXml.isEmpty())
                m_notXml = QStringLiteral("the character U+%1, which XML cannot carry")
                               .arg(QString::number(quint32(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        }
        m_out += escaped.toUtf8();
        return true;
    }
};

// The writer after a whole pass over value.
XmlWriter writeXmlForm(const QVariant& value)
{
    XmlWriter writer;
    writer.m_out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n";
    if (writer.write(value, 0))
        writer.m_out += "</plist>\n";
    return writer;
}

QByteArray refuse(const QString& why, QString* error)
{
    if (error)
        *error = QStringLiteral("it holds %1").arg(why);
    return {};
}

} // namespace

QByteArray Plist::writeXml(const QVariant& value, QString* error)
{
    const XmlWriter writer = writeXmlForm(value);
    if (!writer.m_error.isEmpty())
        return refuse(writer.m_error, error);
    if (!writer.m_notXml.isEmpty())
        return refuse(writer.m_notXml, error);
    return writer.m_out;
}

QByteArray Plist::write(const QVariant& value, QString* error)
{
    const XmlWriter writer = writeXmlForm(value);
    if (!writer.m_error.isEmpty())
        return refuse(writer.m_error, error);
    return writer.m_notXml.isEmpty() ? writer.m_out : writeBinary(value);
}

} // namespace ltf
