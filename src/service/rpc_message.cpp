/*
 * Reads a JSON-RPC envelope into an id and the subclass's fields, and writes it back as a
 * framework object or directly as text. Reading goes from the strict text check through the memory
 * bound to the framework's parser, then the envelope rules and last checkRequiredFields(). The id
 * is held twice, as a JSON value and as its own text, and the two are set together. An error code
 * other than 0 makes the writing side put out an error member in place of the subclass's fields.
 */
#include "service/rpc_message.h"

#include "core/json_text_guard.h"
#include "service/rpc_conversion_bound.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_json_writer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonParseError>
#include <QVariant>

#include <algorithm>
#include <string_view>

namespace tarvesk::service {

namespace {

// The text the framework writes for a string or number id.
QByteArray frameworkJson(const QJsonValue& value)
{
    RpcJsonWriter writer(QJsonDocument::Compact, 64);
    if (value.isString())
        writer.string(value.toString());
    else if (value.isDouble())
        writer.number(value.toDouble());
    else
        return QByteArrayLiteral("null");
    return writer.take();
}

// The exact text of a value: the framework's writer goes through a double,
// which loses digits of the 64-bit integers the framework holds.
QByteArray exactJson(const QJsonValue& value)
{
    // The variant tells whether the framework holds an integer: 9007199254740993 comes out with
    // its own digits here, where a double would end in 2.
    const QVariant variant = value.toVariant();
    if (value.isDouble() && variant.userType() == QMetaType::LongLong)
        return QByteArray::number(variant.toLongLong());
    return frameworkJson(value);
}

} // namespace

RpcMessage::RpcMessage()
    : _created(QDateTime::currentMSecsSinceEpoch())
{ }

RpcMessage::~RpcMessage() = default;

// The result is false for a real error code, so a failing check can record its reason and leave
// with one return.
bool RpcMessage::error(int code, const QString& text)
{
    _errorCode = code;
    _errorString = text;
    return code == 0;
}

bool RpcMessage::parseJsonRpc(const QString& text)
{
    _rawText = text;
    // Clearing makes the bytes null, which is how getRawStringValue() knows to give _rawText
    // instead.
    _rawUtf8.clear();
    return parse(text.toUtf8());
}

bool RpcMessage::parseJsonRpcUtf8(const QByteArray& utf8)
{
    _rawText.clear();
    _rawUtf8 = utf8;
    return parse(utf8);
}

QString RpcMessage::getRawStringValue() const
{
    return _rawUtf8.isNull() ? _rawText : QString::fromUtf8(_rawUtf8);
}

QTime RpcMessage::getCreationTime() const
{
    return QDateTime::fromMSecsSinceEpoch(_created).time();
}

// The steps run from cheapest refusal to full reading, and the first failure ends it.
bool RpcMessage::parse(const QByteArray& utf8)
{
    // Only an id read from this text may answer it.
    _id = QJsonValue(QJsonValue::Null);
    _idJson.clear();

    QByteArray idJson;
    core::JsonTextCounts counts;
    // Besides the verdict, the check gives the id's text as written and the counts that the memory
    // bound needs.
    const QString fault = core::jsonTextFault(utf8, QStringLiteral("id"), &idJson, &counts);
    if (!fault.isEmpty())
        return error(RPC_ERROR_PARSE, fault);
    // Refused before the framework's parser builds anything of it.
    const QString tooLarge = RpcConversionBound::refusal(utf8.size(), counts);
    // The id has not been stored yet, so a reply to a text refused here carries a null id.
    if (!tooLarge.isEmpty())
        return error(RPC_ERROR_INVALID_REQUEST, tooLarge);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return error(RPC_ERROR_PARSE, parseError.errorString());

    // One call per message: a batch would be answered by one reply, and a
    // notification gets none under JSON-RPC, yet the client of an HTTP call
    // waits for one. Both are refused in words that say so.
    if (document.isArray()) {
        return error(RPC_ERROR_INVALID_REQUEST,
            QStringLiteral("Batches are not served: send each request as a JSON object of its own"));
    }
    const QJsonObject object = document.object();
    if (!object.contains(QLatin1String("id"))) {
        if (object.contains(QLatin1String("method"))) {
            return error(RPC_ERROR_INVALID_REQUEST,
                QStringLiteral("No ID: notifications (requests without an id) are not served; give the "
                               "request an id"));
        }
        return error(RPC_ERROR_INVALID_REQUEST, QStringLiteral("No ID"));
    }

    const QJsonValue id = object.value(QLatin1String("id"));
    // Null, true, an empty string, an array or an object is no id. A good one is stored before the
    // checks that follow, so that their errors can still be answered under it.
    if ((id.isString() && !id.toString().isEmpty()) || id.isDouble()) {
        _id = id;
        // The text as written comes first; exactJson() rebuilds one from the parsed value only
        // when the check gave none.
        _idJson = idJson.isEmpty() ? exactJson(id) : idJson;
    } else {
        return error(RPC_ERROR_INVALID_REQUEST, QStringLiteral("Invalid id, not a number or a string"));
    }

    // A missing member or the number 2.0 reads as an empty string here and is refused: the version
    // must be the string "2.0".
    if (object.value(QLatin1String("jsonrpc")).toString() != QLatin1String("2.0")) {
        return error(RPC_ERROR_INVALID_REQUEST,
            QStringLiteral("Invalid JSON-RPC version: %1 expected").arg(QStringLiteral("2.0")));
    }
    return checkRequiredFields(object);
}

QJsonObject RpcMessage::toJsonObject() const
{
    QJsonObject object;
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    if (_errorCode != 0) {
        QJsonObject errorObject;
        errorObject.insert(QStringLiteral("code"), _errorCode);
        errorObject.insert(QStringLiteral("message"), _errorString);
        object.insert(QStringLiteral("error"), errorObject);
    } else {
        // Fields are left out beside an error: a message carries one or the other.
        createFields(object);
    }
    object.insert(QStringLiteral("id"), _id);
    return object;
}

QJsonArray RpcMessage::toJsonArray() const
{
    return QJsonArray {toJsonObject()};
}

QString RpcMessage::serializeToJson(QJsonDocument::JsonFormat format) const
{
    return QString::fromUtf8(serializeToUtf8(format).constData());
}

QByteArray RpcMessage::serializeToUtf8(QJsonDocument::JsonFormat format) const
{
    JsonMembers members;
    // Members are only gathered here, with flags for those this class writes itself; the order
    // comes from the sort below.
    JsonMember version {QLatin1String("jsonrpc")};
    version.isVersion = true;
    members.append(version);
    JsonMember id {QLatin1String("id")};
    id.isId = true;
    members.append(id);
    if (_errorCode != 0) {
        JsonMember error {QLatin1String("error")};
        error.isError = true;
        members.append(error);
    } else {
        // The members hold plain pointers, so the values and texts that the subclass hands over
        // must stay alive until the writing loop is done.
        collectFields(members);
    }
    // The framework's objects keep their members in key order.
    std::sort(members.begin(), members.end(), [](const JsonMember& a, const JsonMember& b) {
        // Plain ASCII names compare the same by byte as by UTF-16 unit; an error reply comes out
        // as error, id, jsonrpc.
        return std::string_view(a.key.data(), size_t(a.key.size()))
            < std::string_view(b.key.data(), size_t(b.key.size()));
    });

    RpcJsonWriter writer(format);
    writer.beginObject();
    for (const JsonMember& member : members) {
        writer.key(member.key);
        if (member.isVersion) {
            writer.string(QStringLiteral("2.0"));
        } else if (member.isId) {
            // The id exactly as it was read; a message without one answers null.
            writer.raw(getIdJson());
        } else if (member.isError) {
            writer.beginObject();
            writer.key(QLatin1String("code"));
            writer.number(_errorCode);
            writer.key(QLatin1String("message"));
            writer.string(_errorString);
            writer.close();
        } else if (member.text) {
            writer.string(*member.text);
        } else {
            // A member with neither flag nor text ends here, and a null value is written as null.
            writer.value(member.value);
        }
    }
    writer.close();
    return writer.take();
}

QString RpcMessage::getId() const
{
    if (_id.isString())
        return _id.toString();
    if (_id.isDouble())
        return QString::fromUtf8(_idJson);
    return QString();
}

// Unlike parsing, this accepts an empty string.
void RpcMessage::setId(const QString& id)
{
    _id = QJsonValue(id);
    _idJson = frameworkJson(_id);
}

// Anything but a string or a number leaves the message without an id. The text is rebuilt from the
// value, so an id read as 1.50 and passed through here becomes 1.5; setIdFrom() keeps it.
void RpcMessage::setJsonId(const QJsonValue& id)
{
    const bool valid = id.isString() || id.isDouble();
    _id = valid ? id : QJsonValue(QJsonValue::Null);
    _idJson = valid ? exactJson(id) : QByteArray();
}

QByteArray RpcMessage::getIdJson() const
{
    return _idJson.isEmpty() ? QByteArrayLiteral("null") : _idJson;
}

void RpcMessage::setIdFrom(const RpcMessage& other)
{
    _id = other._id;
    _idJson = other._idJson;
}

} // namespace tarvesk::service
