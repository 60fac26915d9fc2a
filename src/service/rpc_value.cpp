/*
 * Implements the value tree that requests and replies are made of: building it from Qt types and
 * JSON, converting values in place, and writing them back. The type field decides which of the
 * stored fields counts; the others may still hold earlier content, which isStringValue uses to
 * bring a text back. The from... methods drop containers and the exact integer before they set a
 * new type. Arrays and objects recurse through the RpcValue constructors on the way in and through
 * toJsonValue on the way out. Memory for single values passes through a small per-thread list of
 * freed blocks.
 */
#include "service/rpc_value.h"

#include "core/json_text_guard.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_array.h"
#include "service/rpc_conversion_bound.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace tarvesk::service {

namespace {

// The AddressSanitizer must see every value freed, to catch a use after it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool KeepFreedValues = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool KeepFreedValues = false;
#else
constexpr bool KeepFreedValues = true;
#endif
#else
constexpr bool KeepFreedValues = true;
#endif

// The blocks of values a thread freed, for the next values it makes; plain
// data, so that it stays usable until the thread's very end.
struct FreedValues
{
    static constexpr int Capacity = 256; // enough for a reply of a few hundred values
    void* blocks[Capacity];
    int count;
    bool released; // the thread is ending: blocks go back to the allocator
};
thread_local FreedValues t_freed; // zero-initialised

// Every block in the list came from the global operator new, so the global delete is its match.
// The count goes to zero so that no released block can be handed out again.
void releaseFreedValues()
{
    for (int i = 0; i < t_freed.count; ++i)
        ::operator delete(t_freed.blocks[i]);
    t_freed.count = 0;
}

// Gives the kept blocks back when the thread ends.
struct FreedValuesRelease
{
    ~FreedValuesRelease()
    {
        releaseFreedValues();
        // Values destroyed later in the thread's shutdown must go straight to the allocator;
        // without this mark they would refill a list that nobody empties any more.
        t_freed.released = true;
    }
};

// False means that the block was not taken and the caller still has to free it.
bool keepBlock(void* block)
{
    if (!KeepFreedValues || t_freed.released || t_freed.count == FreedValues::Capacity)
        return false;
    // The first block a thread keeps finds the count at zero, so the release is registered before
    // anything is stored. Later passes at zero find the object already made.
    if (t_freed.count == 0) {
        // Made (and its end registered) when the thread first keeps a block.
        static thread_local FreedValuesRelease release;
        (void)release;
    }
    t_freed.blocks[t_freed.count++] = block;
    return true;
}

// Whether a finite number, truncated toward zero, fits in an int.
bool fitsInt(double value)
{
    if (!std::isfinite(value))
        return false;
    // Truncating before the comparison lets 2147483647.9 through as 2147483647, while 2147483648.0
    // is refused. A double holds both int limits exactly, so the comparison does not round.
    const double truncated = std::trunc(value);
    return truncated >= double(std::numeric_limits<int>::min())
        && truncated <= double(std::numeric_limits<int>::max());
}

// Beyond 2^53 a double no longer holds every whole number.
constexpr qulonglong LargestExactDouble = 9007199254740992ull;

// A whole number that a double cannot hold, read exactly from a client's
// decimal digits (an optional minus sign first) or base-16 digits; invalid
// for anything else, for numbers a double holds, and beyond 64 bits.
QVariant wholeNumberBeyondDoubles(const QString& text, int base)
{
    bool ok = false;
    const bool negative = base == 10 && text.startsWith(QLatin1Char('-'));
    const QString digits = negative ? text.mid(1) : text;
    if (digits.isEmpty())
        return {};
    // Checking each character keeps out a plus sign, spaces, a decimal point and an exponent, so
    // what remains is a plain run of digits.
    for (const QChar c : digits) {
        if (!(c.isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(c))))
            return {};
    }
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    // 9007199254740992 gives nothing because its double is exact; 9007199254740993 is the first
    // number returned.
    if (!ok || magnitude <= LargestExactDouble)
        return {};
    if (!negative)
        return QVariant(magnitude);
    // The limit is 2^63, the magnitude of the lowest qlonglong; one more would not fit.
    if (magnitude > 9223372036854775808ull)
        return {};
    // Negating in unsigned arithmetic wraps instead of overflowing, so even a magnitude of
    // 9223372036854775808 becomes the lowest qlonglong.
    return QVariant(qlonglong(0ull - magnitude));
}

} // namespace

void* RpcValue::operator new(std::size_t size)
{
    // Takes the block freed last. The size test keeps a request of another size, as from a derived
    // class, away from blocks made for exactly one RpcValue.
    if (size == sizeof(RpcValue) && t_freed.count > 0)
        return t_freed.blocks[--t_freed.count];
    return ::operator new(size);
}

void RpcValue::operator delete(void* block, std::size_t size) noexcept
{
    // A null pointer must not enter the list, or operator new would later hand it out as memory.
    if (!block)
        return;
    // A value may be freed on another thread than the one that made it: its block then joins the
    // freeing thread's list, which works because the blocks all come from the same global
    // allocator.
    if (size != sizeof(RpcValue) || !keepBlock(block))
        ::operator delete(block);
}

void RpcValue::releaseKeptBlocks()
{
    // The released mark stays unset, so the thread goes on keeping blocks afterwards.
    releaseFreedValues();
}

RpcValue::RpcValue() = default;

RpcValue::RpcValue(const QString& value)
    : _type(RPC_VALUE_STRING)
    , _stringValue(value)
{ }

RpcValue::RpcValue(const char* value)
{
    // The bytes are read as Latin-1, so a UTF-8 literal with characters beyond ASCII would come
    // out changed.
    fromString(QString::fromLatin1(value));
}

RpcValue::RpcValue(double value)
{
    fromDouble(value);
}

RpcValue::RpcValue(int value)
{
    fromDouble(value);
}

RpcValue::RpcValue(unsigned int value)
{
    fromDouble(value);
}

RpcValue::RpcValue(bool value)
{
    fromBool(value);
}

// The type is object even for a null pointer; isObjectValue() is then false and toJsonValue writes
// an empty object.
RpcValue::RpcValue(RpcObject* value)
    : _type(RPC_VALUE_OBJECT)
    , _object(value)
{ }

RpcValue::RpcValue(RpcArray* value)
    : _type(RPC_VALUE_ARRAY)
    , _array(value)
{ }

RpcValue::RpcValue(const QJsonValue& value)
{
    fromJsonValue(value);
}

RpcValue::RpcValue(const QJsonObject& value)
{
    fromJsonObject(value);
}

RpcValue::RpcValue(const QJsonArray& value)
{
    fromJsonArray(value);
}

RpcValue::RpcValue(const QList<int>& values)
    : _type(RPC_VALUE_ARRAY)
    , _array(new RpcArray)
{
    for (int v : values)
        _array->addChild(new RpcValue(v));
}

RpcValue::RpcValue(const QList<double>& values)
    : _type(RPC_VALUE_ARRAY)
    , _array(new RpcArray)
{
    for (double v : values)
        _array->addChild(new RpcValue(v));
}

RpcValue::RpcValue(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        break;
    case QMetaType::Bool:
        fromBool(value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double:
        // A double holds every 32-bit integer exactly, so these types need no exact integer beside
        // it.
        fromDouble(value.toDouble());
        break;
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Taken for each 64-bit variant whatever its size, so hasExactInteger() is true even for
        // 5.
        fromExactInteger(value.toLongLong());
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        fromExactInteger(value.toULongLong());
        break;
    case QMetaType::QString:
        fromString(value.toString());
        break;
    default:
        qDebug().noquote() << QStringLiteral("Trying to convert unknown QVariant type '%1' to RpcValue")
                                  .arg(QString::fromLatin1(value.typeName()));
        break;
    }
}

RpcValue::~RpcValue() = default;

// Leaves the type and the plain fields to the caller, which must set the type next. The exact
// integer goes too, or getVariantValue would return the old one for a new number.
void RpcValue::clearContainers()
{
    _object.reset();
    _array.reset();
    _exactInteger = QVariant();
}

void RpcValue::fromExactInteger(qlonglong value)
{
    // Must come first: fromDouble clears the exact integer through clearContainers.
    fromDouble(double(value));
    _exactInteger = QVariant(value);
}

void RpcValue::fromExactInteger(qulonglong value)
{
    fromDouble(double(value));
    _exactInteger = QVariant(value);
}

QString RpcValue::exactIntegerText() const
{
    return _exactInteger.isValid() ? _exactInteger.toString() : QString();
}

void RpcValue::fromString(const QString& value)
{
    clearContainers();
    _type = RPC_VALUE_STRING;
    _stringValue = value;
    _doubleValue = 0.0;
}

// Leaves the text alone, so that after convertToBool has turned "yes" into true, isStringValue can
// still restore "yes".
void RpcValue::fromBool(bool value)
{
    clearContainers();
    _type = RPC_VALUE_BOOL;
    _boolValue = value;
    _doubleValue = 0.0;
}

void RpcValue::fromDouble(double value)
{
    clearContainers();
    _type = RPC_VALUE_DOUBLE;
    _doubleValue = value;
    // A number set here has no text form, so a later isStringValue fails instead of bringing back
    // an older text.
    _stringValue.clear();
}

void RpcValue::fromJsonValue(const QJsonValue& value)
{
    clearContainers();
    _defaultValue = false;
    switch (value.type()) {
    case QJsonValue::Null:
        _type = RPC_VALUE_NULL;
        break;
    case QJsonValue::Bool:
        _type = RPC_VALUE_BOOL;
        _boolValue = value.toBool();
        break;
    case QJsonValue::Double:
        _type = RPC_VALUE_DOUBLE;
        _doubleValue = value.toDouble();
        break;
    case QJsonValue::String:
        _type = RPC_VALUE_STRING;
        _stringValue = value.toString();
        break;
    case QJsonValue::Array:
        fromJsonArray(value.toArray());
        break;
    case QJsonValue::Object:
        fromJsonObject(value.toObject());
        break;
    case QJsonValue::Undefined:
        _type = RPC_VALUE_UNDEFINED;
        break;
    }
}

void RpcValue::fromJsonObject(const QJsonObject& object)
{
    clearContainers();
    _type = RPC_VALUE_OBJECT;
    _object.reset(new RpcObject);
    // Each member passes through fromJsonValue again by way of the constructor, so the recursion
    // goes as deep as the JSON is nested.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        _object->addChild(it.key(), new RpcValue(it.value()));
}

void RpcValue::fromJsonArray(const QJsonArray& array)
{
    clearContainers();
    _type = RPC_VALUE_ARRAY;
    _array.reset(new RpcArray);
    _array->reserve(array.size());
    for (const QJsonValue& element : array)
        _array->addChild(new RpcValue(element));
}

bool RpcValue::fromJson(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // A client's text (a parameter given as JSON text) costs what a request
    // of that text would, and is bounded alike.
    core::JsonTextCounts counts;
    // The scan runs before the parser sees the text and is given the counts that the bound then
    // weighs together with the length in bytes.
    if (!core::jsonTextFault(utf8, QString(), nullptr, &counts).isEmpty()
        || !RpcConversionBound::refusal(utf8.size(), counts).isEmpty())
        return false;
    QJsonParseError error;
    // After a parse error the document is null, neither object nor array, so the value keeps what
    // it held.
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (document.isObject())
        fromJsonObject(document.object());
    else if (document.isArray())
        fromJsonArray(document.array());
    return error.error == QJsonParseError::NoError;
}

double RpcValue::roundToThreeDecimals(double value)
{
    if (!std::isfinite(value) || std::trunc(value) == value)
        return value;
    // Halves go up, toward positive infinity: 0.0625 gives floor(63.0) / 1000 = 0.063, but -0.0625
    // gives floor(-62.0) / 1000 = -0.062.
    const double rounded = std::floor(value * 1000.0 + 0.5) / 1000.0;
    return std::isfinite(rounded) ? rounded : value;
}

QJsonValue RpcValue::toJsonValue() const
{
    switch (_type) {
    case RPC_VALUE_BOOL:
        return QJsonValue(_boolValue);
    case RPC_VALUE_DOUBLE:
        // Works from the double alone: an exact 9007199254740993 goes out as 9007199254740992. A
        // writer that needs the digits has to use exactIntegerText.
        return QJsonValue(roundToThreeDecimals(_doubleValue));
    case RPC_VALUE_STRING:
        return QJsonValue(_stringValue);
    case RPC_VALUE_ARRAY: {
        QJsonArray array;
        if (_array) {
            for (const RpcValue* child : *_array)
                array.append(child->toJsonValue());
        }
        return array;
    }
    case RPC_VALUE_OBJECT: {
        QJsonObject object;
        if (_object) {
            for (auto it = _object->begin(); it != _object->end(); ++it)
                object.insert(it.key(), it.value()->toJsonValue());
        }
        return object;
    }
    default:
        // JSON has no undefined, so an undefined value is written as null, just like a real null.
        return QJsonValue(QJsonValue::Null);
    }
}

QVariant RpcValue::getVariantValue() const
{
    switch (_type) {
    case RPC_VALUE_BOOL:
        return QVariant(_boolValue);
    case RPC_VALUE_DOUBLE:
        // A number at this level is not rounded, unlike numbers inside an array or object, which
        // pass through toJsonValue and come out with three decimals.
        return _exactInteger.isValid() ? _exactInteger : QVariant(_doubleValue);
    case RPC_VALUE_STRING:
        return QVariant(_stringValue);
    case RPC_VALUE_ARRAY:
    case RPC_VALUE_OBJECT:
        return QVariant(toJsonValue());
    default:
        return QVariant();
    }
}

QString RpcValue::getTypeString() const
{
    switch (_type) {
    case RPC_VALUE_NULL:
        return QStringLiteral("null");
    case RPC_VALUE_BOOL:
        return QStringLiteral("bool");
    case RPC_VALUE_DOUBLE:
        return QStringLiteral("number");
    case RPC_VALUE_STRING:
        return QStringLiteral("string");
    case RPC_VALUE_ARRAY:
        return QStringLiteral("array");
    case RPC_VALUE_OBJECT:
        return QStringLiteral("object");
    default:
        return QStringLiteral("undefined");
    }
}

// Reads the stored double whatever the type is: a text set by fromString gives 0 until
// convertToDouble has read it. 2.9 gives 2 and -2.9 gives -2.
int RpcValue::getIntegerValue() const
{
    if (!std::isfinite(_doubleValue))
        QM_THROW_JSONRPC(QStringLiteral("Number is not finite"), RPC_ERROR_INVALID_PARAMS);
    if (!fitsInt(_doubleValue)) {
        // Seventeen significant digits identify any double, so 2147483648 appears in full rather
        // than shortened to 2.14748e+09.
        QM_THROW_JSONRPC(QStringLiteral("Number %1 is outside the integer range %2..%3")
                             .arg(_doubleValue, 0, 'g', 17)
                             .arg(std::numeric_limits<int>::min())
                             .arg(std::numeric_limits<int>::max()),
            RPC_ERROR_INVALID_PARAMS);
    }
    return int(std::trunc(_doubleValue));
}

// Reads the text into local variables and changes the value only after success, so a failed
// conversion leaves the string as it was.
bool RpcValue::convertToDouble()
{
    if (_type == RPC_VALUE_DOUBLE)
        return true;
    if (_type != RPC_VALUE_STRING)
        return false;

    bool ok = false;
    double number = 0.0;
    QString text = _stringValue;
    QVariant exact;
    if (text.contains(QLatin1String("0x"))) {
        text.remove(QLatin1String("0x"));
        // "0x1F" gives 31. From 2^63 up this signed read fails, and the unsigned read of the next
        // line supplies the number, up to 0xFFFFFFFFFFFFFFFF.
        number = double(text.toLongLong(&ok, 16));
        exact = wholeNumberBeyondDoubles(text, 16);
    } else if (text.size() <= 5) {
        // Up to five characters are read as any decimal number, such as "12.5". Longer text
        // without "0x" counts as a number only when it is a whole number beyond 2^53.
        number = text.toDouble(&ok);
    } else {
        // Only a text carries a number beyond 2^53 exactly; JSON numbers reach
        // us as doubles.
        exact = wholeNumberBeyondDoubles(text, 10);
    }
    // An exact reading overrides the result above, including a failed one, and the double becomes
    // its rounded companion.
    if (exact.isValid()) {
        ok = true;
        number = exact.toDouble();
    }
    // "inf" and "nan" read as numbers; a client's text must never turn into one.
    if (!ok || !std::isfinite(number))
        return false;

    // The text stays beside the number so that isStringValue can go back to it; "0x1F" comes back
    // without its prefix, as "1F".
    _stringValue = text;
    _type = RPC_VALUE_DOUBLE;
    _doubleValue = number;
    _exactInteger = exact;
    return true;
}

bool RpcValue::convertToBool()
{
    if (_type == RPC_VALUE_BOOL)
        return true;
    // Numbers are not taken as bools: a JSON 1 fails here while the text "1" succeeds.
    if (_type != RPC_VALUE_STRING)
        return false;
    const QString lower = _stringValue.toLower();
    if (_stringValue == QLatin1String("1") || lower == QLatin1String("true")
        || lower == QLatin1String("yes")) {
        fromBool(true);
        return true;
    }
    if (_stringValue == QLatin1String("0") || lower == QLatin1String("false")
        || lower == QLatin1String("no")) {
        fromBool(false);
        return true;
    }
    return false;
}

bool RpcValue::isBoolValue()
{
    return convertToBool();
}

bool RpcValue::isDoubleValue()
{
    return _type == RPC_VALUE_DOUBLE || (_type == RPC_VALUE_STRING && convertToDouble());
}

bool RpcValue::isStringValue()
{
    if (_type == RPC_VALUE_STRING)
        return true;
    // Any type with text left over from a conversion can become a string again; a number or bool
    // read from JSON into a new value has none and fails.
    if (_stringValue.isEmpty())
        return false;
    clearContainers();
    _type = RPC_VALUE_STRING;
    return true;
}

// A successful test leaves the value in the type asked for, so the order of tests matters: the
// text "1" passes "number" and becomes 1.0, after which "bool" fails until "string" has restored
// the text.
bool RpcValue::isType(const QString& typeName)
{
    if (typeName == QLatin1String("number"))
        return isDoubleValue();
    if (typeName == QLatin1String("bool"))
        return convertToBool();
    // The name "object" asks for text here, not for RPC_VALUE_OBJECT.
    if (typeName == QLatin1String("enum") || typeName == QLatin1String("string")
        || typeName == QLatin1String("object"))
        return isStringValue();
    return false;
}

int RpcValue::toInteger(bool* ok)
{
    // isDoubleValue has to run first, since it fills the double that fitsInt checks. The text
    // "3e9" is left converted to a number even though it does not fit and ok becomes false.
    const bool converted = isDoubleValue() && fitsInt(_doubleValue);
    if (ok)
        *ok = converted;
    return converted ? int(std::trunc(_doubleValue)) : 0;
}

// Copies the whole tree, so the copy shares no child with this value; the caller owns it.
RpcValue* RpcValue::clone() const
{
    auto* copy = new RpcValue;
    copy->_type = _type;
    copy->_stringValue = _stringValue;
    copy->_doubleValue = _doubleValue;
    copy->_boolValue = _boolValue;
    copy->_exactInteger = _exactInteger;
    if (_object)
        copy->_object.reset(_object->clone());
    if (_array)
        copy->_array.reset(_array->clone());
    return copy;
}

unsigned int RpcValue::getMemorySize() const
{
    // A rough measure: a flat 8 for each value plus its children, with the length of strings left
    // out.
    unsigned int size = 8;
    if (_object)
        size += _object->getMemorySize();
    if (_array)
        size += _array->getMemorySize();
    return size;
}

void RpcValue::debugPrint(int indent) const
{
    // A negative indent counts as none. Each level adds one space; an object's key is printed at
    // the object's own indent and the member's value one deeper.
    const QString pad(qMax(indent, 0), QLatin1Char(' '));
    switch (_type) {
    case RPC_VALUE_NULL:
        qDebug().noquote() << pad + QStringLiteral("* RPC_VALUE_NULL");
        break;
    case RPC_VALUE_BOOL:
        qDebug().noquote() << pad
                + QStringLiteral("* VALUE_BOOL: %1")
                      .arg(_boolValue ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    case RPC_VALUE_DOUBLE:
        qDebug().noquote() << pad + QStringLiteral("* VALUE_DOUBLE: %1").arg(_doubleValue);
        break;
    case RPC_VALUE_STRING:
        qDebug().noquote() << pad + QStringLiteral("* VALUE_STRING: %1").arg(_stringValue);
        break;
    case RPC_VALUE_ARRAY:
        qDebug().noquote() << pad + QStringLiteral("* RPC_VALUE_ARRAY:");
        if (_array) {
            for (const RpcValue* child : *_array)
                child->debugPrint(indent + 1);
        }
        break;
    case RPC_VALUE_OBJECT:
        qDebug().noquote() << pad + QStringLiteral("* RPC_VALUE_OBJECT:");
        if (_object) {
            for (auto it = _object->begin(); it != _object->end(); ++it) {
                qDebug().noquote() << pad + QStringLiteral("| %1").arg(it.key());
                it.value()->debugPrint(indent + 1);
            }
        }
        break;
    default:
        qDebug().noquote() << pad + QStringLiteral("* RPC_VALUE_UNDEFINED");
        break;
    }
}

} // namespace tarvesk::service
