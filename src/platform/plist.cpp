#include "platform/plist.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace ltf {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr qint64 kPlistEpochOffset = 978307200;

// What one property list may cost: its size, its number of elements
// (counting every use of a shared one in a binary list) and its nesting.
constexpr qsizetype kMaxBytes = 1 << 20;
constexpr qint64 kMaxElements = 100000;
constexpr int kMaxDepth = 64;

// An XML list within the limits, without the parts (comments, CDATA,
// entity declarations, NUL) that readers disagree on.
bool isBoundedXml(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    QXmlStreamReader reader(bytes);
    qint64 elements = 0;
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++elements > kMaxElements || ++depth > kMaxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            return false;
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty())
                return false;
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                return false;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

// A binary list within the limits: its objects form no cycle, unfold to at
// most kMaxElements elements kMaxDepth deep, and hold no NUL in a string.
bool isBoundedBinary(const QByteArray& bytes)
{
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
        return false;
    const quint64 trailer = size - 32;
    const int offsetWidth = data[trailer + 6];
    const int refWidth = data[trailer + 7];
    quint64 objects = 0, top = 0, table = 0;
    if (!number(trailer + 8, 8, &objects) || !number(trailer + 16, 8, &top) || !number(trailer + 24, 8, &table)
        || objects == 0 || objects > quint64(kMaxElements) || top >= objects || offsetWidth < 1 || offsetWidth > 8
        || refWidth < 1 || refWidth > 8 || table > trailer || (trailer - table) / quint64(offsetWidth) < objects)
        return false;

    // Per object: its children, or a failure; the unfolded count and depth.
    enum class State { New, Open, Done };
    std::vector<State> state(objects, State::New);
    std::vector<qint64> count(objects, 0);
    std::vector<int> depth(objects, 0);
    std::function<bool(quint64, int)> visit = [&](quint64 object, int level) -> bool {
        if (level > kMaxDepth || state[object] == State::Open)
            return false;
        if (state[object] == State::Done)
            return true;
        state[object] = State::Open;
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
            if (length > trailer - start || std::memchr(data + start, 0, length))
                return false;
        } else if (type == 0x6) { // UTF-16 text
            if (length > (trailer - start) / 2)
                return false;
            for (quint64 i = 0; i < length; ++i)
                if (data[start + 2 * i] == 0 && data[start + 2 * i + 1] == 0)
                    return false;
        } else if (type == 0xa || type == 0xc || type == 0xd) {
            const quint64 refs = type == 0xd ? 2 * length : length;
            if (refs > (trailer - start) / quint64(refWidth))
                return false;
            for (quint64 i = 0; i < refs; ++i) {
                quint64 child = 0;
                if (!number(start + i * quint64(refWidth), refWidth, &child) || child >= objects || !visit(child, level + 1))
                    return false;
                count[object] += count[child];
                depth[object] = std::max(depth[object], depth[child] + 1);
                if (count[object] > kMaxElements || depth[object] > kMaxDepth)
                    return false;
            }
        }
        state[object] = State::Done;
        return true;
    };
    return visit(top, 0);
}

// The text of a string node; nothing when it holds a NUL.
std::optional<QString> text(plist_t node)
{
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value || std::strlen(value) != length)
        return std::nullopt;
    return QString::fromUtf8(value, static_cast<qsizetype>(length));
}

// Whether a date node lies before the property-list epoch: its stored
// value (a big-endian double after the object marker of a one-object
// binary list) is negative.
bool isBeforeEpoch(plist_t node)
{
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    const bool negative = binary && length > 9 && (static_cast<unsigned char>(binary[8]) >> 4) == 0x3
        && (static_cast<unsigned char>(binary[9]) & 0x80) != 0;
    plist_to_bin_free(binary);
    return negative;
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
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The fraction comes without its sign, so a date before 2001 lies
        // below its whole seconds; within the last second of 2000 only the
        // stored value itself tells.
        const bool before = seconds < 0 || (seconds == 0 && microseconds != 0 && isBeforeEpoch(node));
        const qint64 fraction = (microseconds + 500) / 1000;
        const qint64 ms = qint64(seconds) * 1000 + (before ? -fraction : fraction);
        return QDateTime::fromMSecsSinceEpoch(kPlistEpochOffset * 1000 + ms, Qt::UTC);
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
            map.insert(QString::fromUtf8(key), item);
            std::free(key);
        }
        std::free(iterator);
        return ok ? QVariant(map) : QVariant();
    }
    default:
        return {};
    }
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
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
    }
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

QVariant Plist::read(const QByteArray& bytes)
{
    if (bytes.size() > kMaxBytes)
        return {};
    if (bytes.startsWith("bplist") ? !isBoundedBinary(bytes) : !isBoundedXml(bytes))
        return {};
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return {};
    QVariant result = toVariant(root);
    plist_free(root);
    return result;
}

QVariant Plist::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes)
        return {};
    return read(file.read(kMaxBytes + 1));
}

QByteArray Plist::writeXml(const QVariant& value)
{
    plist_t root = fromVariant(value);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray bytes(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    plist_free(root);
    return bytes;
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
