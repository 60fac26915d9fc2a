/*
 * Converts and checks what a client sends before it reaches the profile store: JSON text to
 * objects, names to profiles, resolution texts to widths, request values to whole numbers. The
 * functions keep no changing state of their own. Refusals are thrown, as JSON-RPC errors with a
 * code or, in requireOneOf, as a StringException, while findProfile reports a miss by null.
 * widthOf yields the width whose limit requireFitsWidth then applies to a number.
 */
#include "service/rpc/rpc_methods/profile/profile_method_support.h"

#include "core/json_text_guard.h"
#include "core/parameters/raw_parameter_interface.h"
#include "core/profile/profile.h"
#include "core/profile/profile_manager.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/rpc_request_parameter.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QJsonDocument>

#include <cmath>

namespace tarvesk::service::profile_support {

namespace {

// A fault found by jsonTextFault leaves the document null just as failed parsing does, so one
// isNull test covers both. The texts {} and [] are not null and pass.
QJsonDocument parse(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error {};
    const QJsonDocument document
        = core::jsonTextFault(utf8).isEmpty() ? QJsonDocument::fromJson(utf8, &error) : QJsonDocument();
    if (document.isNull())
        QM_THROW_JSONRPC(QStringLiteral("Invalid JSON file content."), RPC_ERROR_PARSE);
    return document;
}

} // namespace

QJsonArray profileArrayOf(const QString& text)
{
    const QJsonDocument document = parse(text);
    // An array is returned as it stands, its elements untested, so [1] passes here; {"a":1}
    // becomes [{"a":1}].
    return document.isArray() ? document.array() : QJsonArray {document.object()};
}

QJsonObject profileObjectOf(const QString& text)
{
    const QJsonDocument document = parse(text);
    // Unlike in profileArrayOf, an array is refused even when it holds just one object.
    if (!document.isObject()) {
        QM_THROW_JSONRPC(
            QStringLiteral("Invalid JSON profile profile data provided, Must be a stringified json object"),
            RPC_ERROR_PARSE);
    }
    return document.object();
}

core::ProfileFolder::ReadResult readProfileFile(const QString& path)
{
    // Only ProfilePathError is translated; any other exception passes through unchanged.
    try {
        return core::ProfileFolder::ofThisPass().read(path);
    } catch (const core::ProfilePathError& e) {
        QM_THROW_JSONRPC(QString::fromUtf8(e.what()), RPC_ERROR_INVALID_PARAMS);
    }
}

core::Profile* findProfile(const QString& name)
{
    // The cast also gives null for an item that is not a core::Profile, so one null test covers
    // both cases.
    return qobject_cast<core::Profile*>(
        core::ProfileManager::instance().getItemByAttribute(QStringLiteral("name"), name));
}

core::Profile* requireProfile(const QString& name)
{
    core::Profile* profile = findProfile(name);
    if (!profile) {
        QM_THROW_JSONRPC(
            QStringLiteral("no profile available with name: '%1'").arg(name), RPC_ERROR_INVALID_PARAMS);
    }
    return profile;
}

void requireOneOf(
    const RpcRequest* request, const QString& first, const QString& second, const QString& method)
{
    // Only presence counts here; the values are not looked at.
    const bool hasFirst = request->hasParameter(first);
    const bool hasSecond = request->hasParameter(second);
    if (hasFirst && hasSecond) {
        QM_THROW_STRING(QStringLiteral(
            "Only one of two provided parameters ('%1' or '%2') can be provided for method '%3'")
                            .arg(first, second, method));
    }
    if (!hasFirst && !hasSecond) {
        QM_THROW_STRING(
            QStringLiteral("At least one of two parameters ('%1' or '%2') must be provided for method '%3'")
                .arg(first, second, method));
    }
}

core::NetworkResolution widthOf(const QString& resolution)
{
    struct Width
    {
        const char* text;
        const char* name;
        core::NetworkResolution width;
    };
    // Each width has two spellings, compared exactly and with case: "16 bit" and "ITF_RES_WORD"
    // give the same width, "16 Bit" is refused.
    static const Width widths[] = {
        {"8 bit", "ITF_RES_BYTE", core::ITF_RES_BYTE},
        {"16 bit", "ITF_RES_WORD", core::ITF_RES_WORD},
        {"32 bit", "ITF_RES_LONG", core::ITF_RES_LONG},
    };
    for (const Width& w : widths) {
        if (resolution == QLatin1String(w.text) || resolution == QLatin1String(w.name))
            return w.width;
    }
    QM_THROW_JSONRPC(QStringLiteral("Unknown resolution '%1': it must be one of \"8 bit\", \"16 bit\", "
                                    "\"32 bit\", \"ITF_RES_BYTE\", \"ITF_RES_WORD\", \"ITF_RES_LONG\"")
                         .arg(resolution),
        RPC_ERROR_INVALID_PARAMS);
}

QString widthName(core::NetworkResolution width)
{
    switch (width) {
    case core::ITF_RES_BYTE:
        return QStringLiteral("ITF_RES_BYTE");
    case core::ITF_RES_WORD:
        return QStringLiteral("ITF_RES_WORD");
    // This case leaves the switch for the last return, which also serves a value outside the
    // enumerators, so each path returns a name.
    case core::ITF_RES_LONG:
        break;
    }
    return QStringLiteral("ITF_RES_LONG");
}

// Built like widthName, with the 32-bit case as the last return; a new width needs a case in both.
// 4294967295 does not fit a 32-bit int, hence the qint64.
qint64 widthMaximum(core::NetworkResolution width)
{
    switch (width) {
    case core::ITF_RES_BYTE:
        return 0xFF;
    case core::ITF_RES_WORD:
        return 0xFFFF;
    case core::ITF_RES_LONG:
        break;
    }
    return 0xFFFFFFFFLL;
}

void requireFitsWidth(qint64 value, core::NetworkResolution width)
{
    // The limit itself still fits: 255 passes for ITF_RES_BYTE, 256 is refused.
    if (value > widthMaximum(width)) {
        QM_THROW_JSONRPC(QStringLiteral("invalid value %1, a word of %2 holds at most %3.")
                             .arg(value)
                             .arg(widthName(width))
                             .arg(widthMaximum(width)),
            RPC_ERROR_INVALID_PARAMS);
    }
}

// The entries flagged true have no default, those flagged false carry one. The default "8 bit"
// must stay a text that widthOf knows, and the kinds accepted for the value match what
// wholeNumberOf converts when it takes booleans.
QList<RpcRequestParameter> rawParameterInputs()
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ADDRESS, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_LABEL, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_VALUE, 0, false)
            .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT
                | RpcRequestEnums::KIND_BOOL),
        RpcRequestParameter(RpcRequestEnums::PARAM_RAW_INTERFACE, tarvesk::core::presmondeInterface(), false,
            RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_RESOLUTION, QStringLiteral("8 bit"), false, RpcRequestEnums::TYPE_STRING),
    };
}

// A null value fails both tests and ends in the same error as one of an unfit type.
qint64 wholeNumberOf(RpcValue* value, const QString& name, Fraction fraction, bool takeBooleans)
{
    if (value && takeBooleans && value->getType() == RpcValue::RPC_VALUE_BOOL)
        return value->getBoolValue() ? 1 : 0;
    if (value && value->isDoubleValue()) {
        const double number = value->getDoubleValue();
        // 2.5 gives 3 with Round and 2 with Truncate; -2.5 gives -3 and -2. The range test has to
        // precede the cast, since converting a double outside the range of qint64 is undefined in
        // C++. The upper limit, 2^63, is excluded because the largest qint64 is one less.
        const double whole = fraction == Fraction::Round ? std::round(number) : std::trunc(number);
        // Both limits are powers of two, so exact as doubles.
        if (std::isfinite(whole) && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)
            return qint64(whole);
    }
    QM_THROW_JSONRPC(QStringLiteral("invalid value for '%1': a whole number is required").arg(name),
        RPC_ERROR_INVALID_PARAMS);
}

} // namespace tarvesk::service::profile_support
