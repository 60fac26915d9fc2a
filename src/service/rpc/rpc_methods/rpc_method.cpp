/*
 * Runs JSON-RPC requests through a fixed chain of checks before a method's own work, and turns
 * each failure into one kind of exception. execute() tests the database, request and response,
 * then the method name, then the parameters, and only then calls handleRequest. Parameter checking
 * compares each given value with its declaration and writes declared defaults into the request, so
 * the method finds them there. The allowed names, the API mode and the database are static and
 * thus shared by all methods; changing one of them affects every method object at once.
 */
#include "service/rpc/rpc_methods/rpc_method.h"

#include "log/logging_categories.h"
#include "service/database/abstract_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QElapsedTimer>
#include <QJsonArray>

#include <cmath>
#include <limits>
#include <memory>

namespace tarvesk::service {

// Empty means not filled yet. Both modes put at least the API-mode names in, so a list that
// setApiMode has built is not taken for an unfilled one.
QList<QString> AbstractRpcMethod::_commandNames;
bool AbstractRpcMethod::_apiMode = false;
// While this is null, execute() fails for each method, even for one that makes no use of the
// database.
std::shared_ptr<AbstractDatabase> AbstractRpcMethod::_database;

namespace {

// The production-test set: all that clients may call in API mode.
const char* const apiModeNames[] = {
    "system.listMethods",
    "uut.device.info",
    "uut.profiles.list",
    "uut.profile.program",
    "uut.profile.verify",
    "uut.device.convert.rb57",
    "device.create",
};

// Open to clients outside API mode, after the API-mode names.
const char* const normalModeNames[] = {
    "system.method.params.list",
    "application.param.get",
    "lightshape.profile.create",
    "lightshape.profile.verify",
    "marlowfinch.eeprom.read",
    "marlowfinch.test",
    "application.log",
    "application.param.set",
    "application.param.list",
    "application.restart",
    "application.reset",
    "application.quit",
    "device.firmware.upload",
    "device.firmware.verify",
    "device.firmware.blspam",
    "device.firmware.datastore.read",
    "device.firmware.datastore.write",
    "device.firmware.datastore.get",
    "device.firmware.datastore.set",
    "device.firmware.rawparam.get",
    "device.firmware.correct.checksums",
    "device.firmware.datastore.list",
    "device.firmware.do",
    "device.flash.write",
    "device.flash.read",
    "device.list",
    "device.param.get",
    "device.param.set",
    "device.params.set",
    "device.param.list",
    "device.rawparam.get",
    "device.rawparam.set",
    "device.firmware.modules.list",
    "device.profile.get",
    "device.profile.set",
    "device.profile.verify",
    "device.type.list",
    "device.log",
    "device.log.get",
    "device.ping",
    "profile.create",
    "profile.remove",
    "profile.list",
    "profile.type.list",
    "profile.type.param.create",
    "profile.type.param.list",
    "profile.param.list",
    "profile.param.get",
    "profile.param.set",
    "profile.update",
    "profile.duplicate",
    "profile.param.create",
    "profile.load",
    "profile.save",
    "script.run",
    "dali.send",
    "dmx.send",
    "dorvane.send",
    "spi.send",
    "usb.send",
    "scpi.send",
    "setpoint.send",
    "packet.query",
    "packet.create",
    "universe.search",
    "universe.list",
    "database.module.list",
    "database.module.get",
};

// Being noreturn, it lets the checks below end in a call without a return after it. With kindsText
// as the second argument the client reads, for example, "parameter device_id must be an integer".
[[noreturn]] void refuseType(const QString& name, const QString& must)
{
    QM_THROW_JSONRPC(QStringLiteral("parameter %1 must be %2").arg(name, must), RPC_ERROR_INVALID_PARAMS);
}

// Checks the value against the kinds its declaration takes, on the value as
// its JSON form (numbers rounded to three decimals) would be checked, without
// making that form: an array of a million numbers given for a parameter would
// cost a second copy of itself.
void checkDeclaredType(const RpcRequestParameter& declaration, const RpcValue& value)
{
    using E = RpcRequestEnums;
    const E::Kinds kinds = declaration.kinds();
    // This leaves before the switch, so KIND_ANY also admits non-finite numbers and value types
    // that have no case below.
    if (kinds == E::KIND_ANY)
        return;
    const QString& name = declaration.name();
    switch (value.getType()) {
    case RpcValue::RPC_VALUE_BOOL:
        if (kinds & E::KIND_BOOL)
            return;
        break;
    case RpcValue::RPC_VALUE_DOUBLE: {
        // Rounding comes before the whole-number test: 2.0004 becomes 2 and passes as an integer,
        // while 2.5 stays as it is and is refused. Infinity and NaN are refused even where
        // KIND_NUMBER is taken.
        const double number = RpcValue::roundToThreeDecimals(value.getDoubleValue());
        if (!std::isfinite(number))
            break;
        if (kinds & E::KIND_NUMBER)
            return;
        if (!(kinds & E::KIND_INTEGER) || number != std::trunc(number))
            break;
        // The method will read it as an int: refuse what no int can hold.
        if (number < double(std::numeric_limits<int>::min())
            || number > double(std::numeric_limits<int>::max())) {
            // 2147483648 is whole but one above the largest int, so the client gets the range
            // instead of the plain "an integer". The comparison is made in double, which holds
            // both int limits exactly; converting first would be undefined for such a number.
            refuseType(name,
                QStringLiteral("an integer in the range %1..%2")
                    .arg(std::numeric_limits<int>::min())
                    .arg(std::numeric_limits<int>::max()));
        }
        return;
    }
    case RpcValue::RPC_VALUE_STRING:
        if (kinds & E::KIND_STRING)
            return;
        if (kinds & E::KIND_NUMERIC_TEXT) {
            // A text for an integer is read as the number it holds: that
            // number must be whole as well.
            std::unique_ptr<RpcValue> copy(value.clone());
            // The conversion works on the clone, so the request keeps its text. With KIND_INTEGER
            // and KIND_NUMERIC_TEXT, "12" passes and "12.5" does not; adding KIND_NUMBER lets
            // "12.5" through as well.
            if (copy->convertToDouble()
                && ((kinds & E::KIND_NUMBER) || copy->getDoubleValue() == std::trunc(copy->getDoubleValue())))
                return;
        }
        break;
    case RpcValue::RPC_VALUE_ARRAY: {
        if (kinds & E::KIND_ARRAY)
            return;
        // KIND_ARRAY has returned by now without a look at the elements; only KIND_STRING_LIST
        // inspects them. An empty array passes as a list of strings.
        if (!(kinds & E::KIND_STRING_LIST))
            break;
        if (const RpcArray* array = value.getArrayValue()) {
            for (const RpcValue* element : *array) {
                if (!element || element->getType() != RpcValue::RPC_VALUE_STRING)
                    refuseType(name, QStringLiteral("an array of strings, not only items are strings"));
            }
        }
        return;
    }
    case RpcValue::RPC_VALUE_OBJECT:
        if (kinds & E::KIND_OBJECT)
            return;
        break;
    default:
        break;
    }
    refuseType(name, E::kindsText(kinds));
}

// Runs after the type check and compares by QVariant equality. A declaration without allowed
// values sets no limit.
void checkAllowedValues(const RpcRequestParameter& declaration, const RpcValue& value)
{
    const QList<QVariant>& allowed = declaration.allowedValues();
    if (allowed.isEmpty())
        return;
    const QVariant given = value.getVariantValue();
    if (allowed.contains(given))
        return;
    // Each value is followed by a comma, the last one too: the values 1 and 2 read "1,2,".
    QString list;
    for (const QVariant& v : allowed)
        list += v.toString() + QLatin1Char(',');
    QM_THROW_JSONRPC(
        QStringLiteral("Invalid Parameter value %1 = %2. value must contain one of the following values: %3")
            .arg(declaration.name(), given.toString(), list),
        RPC_ERROR_INVALID_PARAMS);
}

} // namespace

AbstractRpcMethod::AbstractRpcMethod(const QString& name)
    : _name(name)
{
    // The first method object fills the list for the normal mode. A setApiMode(true) made earlier
    // stays in force, because the list is then no longer empty.
    if (_commandNames.isEmpty())
        setApiMode(false);
}

AbstractRpcMethod::~AbstractRpcMethod() = default;

// Rebuilds the list from scratch, so switching back and forth leaves no names of the other mode
// and no duplicates behind.
void AbstractRpcMethod::setApiMode(bool apiMode)
{
    _apiMode = apiMode;
    _commandNames.clear();
    for (const char* name : apiModeNames)
        _commandNames.append(QString::fromLatin1(name));
    if (!apiMode) {
        for (const char* name : normalModeNames)
            _commandNames.append(QString::fromLatin1(name));
    }
}

bool AbstractRpcMethod::isValidCommand(const QString& name)
{
    if (_commandNames.isEmpty())
        setApiMode(false);
    return _commandNames.contains(name);
}

void AbstractRpcMethod::validateMethod(const QString& name)
{
    // Unlike isValidCommand, this does not fill an empty list. From execute() that is no matter,
    // since the constructor of the method being run has done so.
    if (!_commandNames.contains(name))
        QM_THROW_JSONRPC(QStringLiteral("Invalid rpc method: %1").arg(name), RPC_ERROR_METHOD_NOT_FOUND);
}

void AbstractRpcMethod::setDatabase(std::shared_ptr<AbstractDatabase> database)
{
    _database = std::move(database);
}

// Walks the declarations in order and throws at the first one that fails, so a client learns of
// one wrong parameter at a time. Parameters that are given but not declared are not looked at,
// except that a method without declarations refuses any. The request is changed on the way:
// missing optional parameters are added with their defaults.
void AbstractRpcMethod::validateInputParameters(RpcRequest* request)
{
    const QList<RpcRequestParameter> declarations = inputParameters();
    if (declarations.isEmpty()) {
        if (request->hasParameters()) {
            QM_THROW_JSONRPC(
                QStringLiteral("Method %1 does not accept parameters. remove params from request %1")
                    .arg(_name),
                RPC_ERROR_INVALID_PARAMS);
        }
        return;
    }
    // Declared parameters are named: positional or scalar params could
    // neither be checked nor take the declared defaults.
    if (!request->hasNamedParameters()) {
        QM_THROW_JSONRPC(
            QStringLiteral("Method %1 takes named parameters: params must be an object").arg(_name),
            RPC_ERROR_INVALID_PARAMS);
    }

    for (const RpcRequestParameter& declaration : declarations) {
        RpcValue* value = request->getParam(declaration.name());
        if (!value) {
            if (declaration.isRequired()) {
                QM_THROW_JSONRPC(
                    QStringLiteral("Parameter '%1' required for method %2").arg(declaration.name(), _name),
                    RPC_ERROR_INVALID_PARAMS);
            }
            // An invalid QVariant means there is no default: the parameter stays absent and the
            // method must cope with that. Defaults skip the type and value checks, so the
            // declaration itself has to be right.
            if (declaration.defaultValue().isValid())
                request->addParameter(declaration.name(), new RpcValue(declaration.defaultValue()));
            continue;
        }
        checkDeclaredType(declaration, *value);
        checkAllowedValues(declaration, *value);
    }
}

RpcMethodError AbstractRpcMethod::execute(RpcRequest* request, RpcResponse* response, bool skipNameCheck)
{
    // Thrown and returned errors both end up in result, so that one place after the try block logs
    // and throws. failureCode starts as the internal error and is changed only by a
    // JsonRpcException.
    RpcMethodError result;
    int failureCode = RPC_ERROR_INTERNAL;
    QElapsedTimer timer;
    timer.start();

    try {
        if (!_database) {
            QM_THROW_STRING(QStringLiteral(
                "An instance of AbstractDatabase* must be provided to access product info and "
                "lookuptables.This "
                "information is required to execute any command. Use AbstractRpcMethod::setDatabase()"));
        }
        if (!request) {
            QM_THROW_JSONRPC(QStringLiteral("rpc request not provided for method '%1'").arg(_name),
                RPC_ERROR_INVALID_REQUEST);
        }
        if (!response)
            QM_THROW_JSONRPC(
                QStringLiteral("rpc response object must be provided!"), RPC_ERROR_INVALID_REQUEST);

        // Set ahead of the remaining checks, so that the response carries the request's id even
        // when one of them fails.
        response->setIdFrom(*request);
        // Guards against a request handed to the wrong method object; skipNameCheck does not
        // switch this off.
        if (request->getMethodName() != _name) {
            QM_THROW_JSONRPC(
                QStringLiteral("Invalid request %1 for method '%2'").arg(request->getMethodName(), _name),
                RPC_ERROR_INVALID_REQUEST);
        }
        if (!skipNameCheck)
            validateMethod(request->getMethodName());
        // Must come before handleRequest, which relies on checked types and on the defaults added
        // here.
        validateInputParameters(request);
        result = handleRequest(request, response);
    } catch (const JsonRpcException& e) {
        // Code 0 would read as success.
        failureCode = e.code() != 0 ? e.code() : int(RPC_ERROR_INTERNAL);
        result = RpcMethodError(
            failureCode, QStringLiteral("Error executing method %1: %2").arg(_name, e.message()));
    } catch (const StringException& e) {
        result = RpcMethodError(
            RPC_ERROR_INTERNAL, QStringLiteral("Error executing method %1: %2").arg(_name, e.message()));
    } catch (...) {
        result = RpcMethodError(RPC_ERROR_INTERNAL,
            QStringLiteral("Unknown exception type occured while executing method %1").arg(_name));
    }

    if (result.isOk())
        return result;

    qCDebug(rpcServerMethod()).noquote()
        << QStringLiteral("FAILED to execute method %1 (%2 ms) with error %3")
               .arg(_name)
               .arg(timer.elapsed())
               .arg(result.getErrorMessage());
    qCDebug(rpcServerMethod()).noquote()
        << QStringLiteral("... END execute method ") + _name + QStringLiteral(" ...");
    // An error that handleRequest returned is an internal error whatever
    // code it carried; a thrown JsonRpcException keeps its own code.
    throw JsonRpcException(result.getErrorMessage(), failureCode);
}

} // namespace tarvesk::service
