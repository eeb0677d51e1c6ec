#include "platform/plist.h"
#include "platform/plist_xml.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace ltf {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr qint64 kPlistEpochOffset = 978307200;

// What one property list may cost: its number of elements (counting every
// use of a shared one in a binary list) and its nesting.
constexpr qint64 kMaxElements = 100000;
constexpr int kMaxDepth = 64;

const QString kTooManyElements = QStringLiteral("it holds more than %1 elements").arg(kMaxElements);
const QString kTooDeep = QStringLiteral("it is nested more than %1 levels deep").arg(kMaxDepth);
const QString kHoldsNul = QStringLiteral("it holds a NUL character");

// The document with what XML cannot carry, but this reader and the Mac's
// take (control characters, raw or as references), replaced by blanks, so
// that the XML reader can check the rest.  Empty when it holds a NUL.
std::optional<QByteArray> checkableXml(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return std::nullopt;
    QByteArray copy = bytes;
    for (char& c : copy)
        if (static_cast<unsigned char>(c) < 0x20 && !isXmlCharacter(static_cast<unsigned char>(c)))
            c = ' ';
    for (qsizetype at = copy.indexOf("&#"); at >= 0; at = copy.indexOf("&#", at + 1)) {
        const qsizetype end = copy.indexOf(';', at);
        if (end < 0 || end - at > 12)
            continue; // left for the XML reader to refuse
        const bool hex = copy.at(at + 2) == 'x';
        bool ok = false;
        const qulonglong value = copy.mid(at + (hex ? 3 : 2), end - at - (hex ? 3 : 2)).toULongLong(&ok, hex ? 16 : 10);
        if (ok && value == 0)
            return std::nullopt;
        if (ok && value <= 0x10FFFF && !isXmlCharacter(char32_t(value)))
            copy.replace(at, end - at + 1, "&#32;");
    }
    return copy;
}

// Whether text is a date as property lists write it, of the years 1 to
// 9999, which every reader reads alike.
bool isPlistDate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    auto number = [&](int group) { return match.capturedView(group).toInt(); };
    return number(1) >= 1 && QDate::isValid(number(1), number(2), number(3)) && QTime::isValid(number(4), number(5), number(6));
}

// Why a list that is not binary is refused when its encoding is not UTF-8,
// the only one every reader takes: a byte-order mark or the NUL bytes of
// UTF-16 or UTF-32, or another encoding declared.
QString encodingProblem(const QByteArray& bytes)
{
    const QByteArray start = bytes.left(4);
    if (start.startsWith("\xFE\xFF") || start.startsWith("\xFF\xFE") || start.contains('\0'))
        return QStringLiteral("its encoding is not UTF-8 (it looks like UTF-16 or UTF-32)");
    QXmlStreamReader reader(bytes.left(200));
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartDocument) {
    }
    const QString declared = reader.documentEncoding().toString();
    if (!declared.isEmpty() && declared.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("its encoding is not UTF-8 (it declares %1)").arg(declared.left(40));
    return {};
}

// Why an XML list is refused: past the limits, not UTF-8, or holding the
// parts (comments, CDATA, entity declarations, NUL, dates that are not
// dates) that readers disagree on.
QString xmlProblem(const QByteArray& bytes)
{
    if (const QString problem = encodingProblem(bytes); !problem.isEmpty())
        return problem;
    const std::optional<QByteArray> checkable = checkableXml(bytes);
    if (!checkable)
        return kHoldsNul;
    QXmlStreamReader reader(*checkable);
    qint64 elements = 0;
    int depth = 0;
    std::optional<QString> date; // the text of the date element being read
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++elements > kMaxElements)
                return kTooManyElements;
            if (++depth > kMaxDepth)
                return kTooDeep;
            if (reader.name() == QLatin1String("date"))
                date = QString();
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            if (date) {
                if (!isPlistDate(*date))
                    return QStringLiteral("it holds \"%1\", which is no date of the years 1 to 9999").arg(date->left(40));
                date.reset();
            }
            break;
        case QXmlStreamReader::Comment:
            return QStringLiteral("it holds a comment");
        case QXmlStreamReader::ProcessingInstruction:
            return QStringLiteral("it holds a processing instruction");
        case QXmlStreamReader::EntityReference:
            return QStringLiteral("it refers to an entity");
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty())
                return QStringLiteral("it declares entities");
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                return QStringLiteral("it holds a CDATA section");
            if (date)
                *date += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return QStringLiteral("it is not well-formed XML (%1, line %2)").arg(reader.errorString(), QString::number(reader.lineNumber()));
    return {};
}

// Why a binary list is refused: its objects form a cycle, unfold to more
// than kMaxElements elements or kMaxDepth levels, hold a NUL in a string,
// or its tables are damaged.
QString binaryProblem(const QByteArray& bytes)
{
    const QString damaged = QStringLiteral("its binary form is damaged");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    auto number = [&](quint64 at, int width, quint64* value) {
        if (width < 1 || width > 8 || at + quint64(width) > size)
            return false;
        *value = 0;
        for (int i = 0; i < width; ++i)
            *value = (*value << 8) | data[at + quint64(i)];
        return true;
    };
    if (size < 8 + 32)
        return damaged;
    const quint64 trailer = size - 32;
    const int offsetWidth = data[trailer + 6];
    const int refWidth = data[trailer + 7];
    quint64 objects = 0, top = 0, table = 0;
    if (!number(trailer + 8, 8, &objects) || !number(trailer + 16, 8, &top) || !number(trailer + 24, 8, &table)
        || objects == 0 || top >= objects || offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8
        || table > trailer || (trailer - table) / quint64(offsetWidth) < objects)
        return damaged;
    if (objects > quint64(kMaxElements))
        return kTooManyElements;

    // Per object: its state, the unfolded count and depth.
    enum class State { New, Open, Done };
    std::vector<State> state(objects, State::New);
    std::vector<qint64> count(objects, 0);
    std::vector<int> depth(objects, 0);
    QString problem;
    std::function<bool(quint64, int)> visit = [&](quint64 object, int level) -> bool {
        if (level > kMaxDepth) {
            problem = kTooDeep;
            return false;
        }
        if (state[object] == State::Open) {
            problem = QStringLiteral("it refers to itself");
            return false;
        }
        if (state[object] == State::Done)
            return true;
        state[object] = State::Open;
        problem = damaged;
        quint64 at = 0;
        if (!number(table + object * quint64(offsetWidth), offsetWidth, &at) || at < 8 || at >= trailer)
            return false;
        const int type = data[at] >> 4;
        quint64 length = data[at] & 0xf;
        quint64 start = at + 1;
        if (length == 0xf && (type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type == 0xa || type == 0xc || type == 0xd)) {
            if (start >= trailer || (data[start] >> 4) != 0x1 || !number(start + 1, 1 << (data[start] & 0xf), &length))
                return false;
            start += 1 + (quint64(1) << (data[start] & 0xf));
            if (start > trailer)
                return false;
        }
        count[object] = 1;
        if (type == 0x5 || type == 0x7) { // ASCII or UTF-8 text
            if (length > trailer - start)
                return false;
            if (std::memchr(data + start, 0, length)) {
                problem = kHoldsNul;
                return false;
            }
        } else if (type == 0x6) { // UTF-16 text
            if (length > (trailer - start) / 2)
                return false;
            for (quint64 i = 0; i < length; ++i) {
                if (data[start + 2 * i] == 0 && data[start + 2 * i + 1] == 0) {
                    problem = kHoldsNul;
                    return false;
                }
            }
        } else if (type == 0xa || type == 0xc || type == 0xd) {
            const quint64 refs = type == 0xd ? 2 * length : length;
            if (refs > (trailer - start) / quint64(refWidth))
                return false;
            for (quint64 i = 0; i < refs; ++i) {
                quint64 child = 0;
                if (!number(start + i * quint64(refWidth), refWidth, &child) || child >= objects) {
                    problem = damaged;
                    return false;
                }
                if (!visit(child, level + 1))
                    return false;
                count[object] += count[child];
                depth[object] = std::max(depth[object], depth[child] + 1);
                if (count[object] > kMaxElements) {
                    problem = kTooManyElements;
                    return false;
                }
                if (depth[object] > kMaxDepth) {
                    problem = kTooDeep;
                    return false;
                }
            }
        }
        state[object] = State::Done;
        problem.clear();
        return true;
    };
    return visit(top, 0) ? QString() : problem;
}

// UTF-8 as it stands: a U+FEFF at the start is a character of the text,
// not a byte-order mark to drop.
QString fromUtf8(const char* bytes, qsizetype length)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, length));
}

// The text of a string node; nothing when it holds a NUL.
std::optional<QString> text(plist_t node)
{
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value || std::strlen(value) != length)
        return std::nullopt;
    return fromUtf8(value, static_cast<qsizetype>(length));
}

// A date node holds a double of seconds since the property-list epoch,
// which libplist's own accessors squeeze into 32 bits: the value is taken
// from, and put into, the node's binary form (the object marker 0x33 and
// the big-endian double after the 8-byte header).
std::optional<double> dateSeconds(plist_t node)
{
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    std::optional<double> seconds;
    if (binary && length > 17 && static_cast<unsigned char>(binary[8]) == 0x33) {
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<unsigned char>(binary[9 + i]);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        seconds = value;
    }
    plist_to_bin_free(binary);
    return seconds;
}

plist_t newDate(double seconds)
{
    unsigned char binary[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int i = 0; i < 8; ++i)
        binary[9 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    binary[17] = 8; // the offset table: the one object at 8
    unsigned char* trailer = binary + 18;
    trailer[6] = 1;   // offset width
    trailer[7] = 1;   // reference width
    trailer[15] = 1;  // one object
    trailer[31] = 17; // where the offset table starts
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(binary), sizeof binary, &node);
    return node;
}

// Invalid when the node (or one inside it) cannot be read.
QVariant toVariant(plist_t node, int depth = 0)
{
    if (!node || depth > kMaxDepth)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return static_cast<qint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        const std::optional<QString> value = text(node);
        return value ? QVariant(*value) : QVariant();
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray bytes(value, static_cast<qsizetype>(length));
        std::free(value);
        return bytes;
    }
    case PLIST_DATE: {
        const std::optional<double> seconds = dateSeconds(node);
        // Beyond a few hundred million years QDateTime has no date.
        if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e16)
            return {};
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(kPlistEpochOffset * 1000 + std::llround(*seconds * 1000), Qt::UTC);
        return date.isValid() ? QVariant(date) : QVariant();
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            const QVariant item = toVariant(plist_array_get_item(node, i), depth + 1);
            if (!item.isValid())
                return {};
            list << item;
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        bool ok = true;
        while (ok) {
            // Keys hold no NUL: the checks before parsing refuse those.
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            const QVariant item = toVariant(value, depth + 1);
            ok = item.isValid();
            map.insert(fromUtf8(key, qsizetype(std::strlen(key))), item);
            std::free(key);
        }
        std::free(iterator);
        return ok ? QVariant(map) : QVariant();
    }
    default:
        return {};
    }
}

double plistSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kPlistEpochOffset * 1000) / 1000.0;
}

plist_t fromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime:
        return newDate(plistSeconds(value.toDateTime()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList())
            plist_array_append_item(array, fromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

QVariant Plist::read(const QByteArray& bytes, QString* error)
{
    QString problem;
    if (bytes.size() > kMaxBytes)
        problem = QStringLiteral("it is larger than %1 bytes").arg(kMaxBytes);
    else
        problem = bytes.startsWith("bplist") ? binaryProblem(bytes) : xmlProblem(bytes);
    QVariant result;
    if (problem.isEmpty()) {
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
        if (root) {
            result = toVariant(root);
            plist_free(root);
        }
        if (!result.isValid())
            problem = QStringLiteral("it is not a property list that can be read");
    }
    if (error)
        *error = problem;
    return result;
}

QVariant Plist::readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return read(file.read(kMaxBytes + 1), error);
}

QByteArray Plist::writeBinary(const QVariant& value)
{
    plist_t root = fromVariant(value);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    QByteArray bytes(binary, static_cast<qsizetype>(length));
    plist_to_bin_free(binary);
    plist_free(root);
    return bytes;
}

} // namespace ltf
