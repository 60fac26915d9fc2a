/*
 * Does the work the raw send methods share: checking parameters, finding the target and turning a
 * send's outcome into a reply. validateInputParameters runs first and ends in the subclass's
 * checkValues; a handler then calls initializeContext, fetches an interface, sends, and passes
 * status and answer to buildResponse. What a request resolves to is kept in its RpcSendContext,
 * not in members here. Failures leave as exceptions: refuse reports a bad client value as invalid
 * params, while failed lookups and sends are reported as internal errors.
 */
#include "service/rpc/rpc_methods/protocol/rpc_send.h"

#include "core/device.h"
#include "core/device_manager.h"
#include "core/itf_error.h"
#include "core/network_interface.h"
#include "core/universe.h"
#include "core/universe_manager.h"
#include "protocol/raw_packet.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_send_context.h"
#include "service/rpc/rpc_types/rpc_type_send_result.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <cmath>

namespace tarvesk::service {

namespace {

const QString kUniverseId = QStringLiteral("universe_id");
const QString kDeviceId = QStringLiteral("device_id");
const QString kBytes = QStringLiteral("bytes");
const QString kDebugLevel = QStringLiteral("debug_level");

// Never returns null: a missing parameter or one without an array throws, so callers use the
// result unchecked.
RpcArray* bytesArray(RpcRequest* request)
{
    RpcValue* value = request->getParam(kBytes);
    RpcArray* array = value ? value->getArrayValue() : nullptr;
    if (!array) {
        QM_THROW_JSONRPC(QStringLiteral("parameter bytes must be an array"), RPC_ERROR_INVALID_PARAMS);
    }
    return array;
}

// A missing value and one that is no integer both become 0, so initializeContext then looks for
// device 0 or sets debug level 0.
int integerOf(RpcRequest* request, const QString& name)
{
    RpcValue* value = request->getParam(name);
    bool ok = false;
    const int number = value ? value->toInteger(&ok) : 0;
    return ok ? number : 0;
}

} // namespace

RpcSend::RpcSend(const QString& name)
    : AbstractRpcMethod(name)
{ }

RpcSend::~RpcSend() = default;

QList<RpcRequestParameter> RpcSend::inputParameters() const
{
    // The universe default of -1 leads to the negative-id branch of initializeContext, which
    // searches by protocol.
    return {
        RpcRequestParameter(RpcRequestEnums::PARAM_UNIVERSE_ID, -1, true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_BYTES, QVariant(), true)
            .accepting(RpcRequestEnums::KIND_ARRAY),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEBUG_LEVEL, 0, false)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
    };
}

// The general check comes first. bytesArray is called only for its throw, so checkValues can count
// on an array, though not yet on the range of its elements.
void RpcSend::validateInputParameters(RpcRequest* request)
{
    AbstractRpcMethod::validateInputParameters(request);
    bytesArray(request);
    checkValues(request);
}

void RpcSend::refuse(const QString& message)
{
    QM_THROW_JSONRPC(message, RPC_ERROR_INVALID_PARAMS);
}

QByteArray RpcSend::requestBytes(RpcRequest* request)
{
    // Rethrows with the parameter's name in front and always as invalid params, whatever code the
    // conversion used.
    try {
        return bytesArray(request)->getByteArray();
    } catch (const JsonRpcException& e) {
        throw JsonRpcException(QStringLiteral("parameter bytes: ") + e.message(), RPC_ERROR_INVALID_PARAMS);
    }
}

QVector<int> RpcSend::requestIntegers(RpcRequest* request)
{
    QVector<int> integers;
    const RpcArray* array = bytesArray(request);
    for (int i = 0; i < array->childCount(); ++i) {
        RpcValue* element = array->child(i);
        bool ok = false;
        const int value = element->toInteger(&ok);
        // Comparing the original number with its int form refuses fractions: 2.0 passes, 2.5 does
        // not. The index in the message counts from 0.
        if (!ok || element->getDoubleValue() != double(value))
            refuse(QStringLiteral("parameter bytes: element %1 is not an integer").arg(i));
        integers.append(value);
    }
    return integers;
}

void RpcSend::initializePacket(RpcRequest* request, proto::RawPacket& packet)
{
    packet.append(requestBytes(request));
}

// Stricter than a truth test: the number 1 or the text "true" gives false.
bool RpcSend::isTrue(RpcRequest* request, const QString& name)
{
    RpcValue* value = request->getParam(name);
    return value && value->getType() == RpcValue::RPC_VALUE_BOOL && value->getBoolValue();
}

// Both bounds are inclusive. A count of 5 with limits 1 and 3 for "x" reads "parameter bytes must
// hold 1 to 3 elements for x, not 5".
void RpcSend::checkCount(int count, int min, int max, const QString& what)
{
    if (count >= min && count <= max)
        return;
    refuse(QStringLiteral("parameter bytes must hold %1 elements%2, not %3")
               .arg(countText(min, max), what.isEmpty() ? QString() : QStringLiteral(" for ") + what)
               .arg(count));
}

QString RpcSend::countText(int min, int max)
{
    return min == max ? QString::number(min) : QStringLiteral("%1 to %2").arg(min).arg(max);
}

void RpcSend::checkTime(RpcRequest* request, const QString& name)
{
    RpcValue* value = request->getParam(name);
    if (!value || !value->isDoubleValue())
        return; // no number: the handler's default applies
    const double ms = value->getDoubleValue();
    // NaN would pass the comparison with 0, so finiteness is tested as well.
    if (!std::isfinite(ms) || ms < 0)
        refuse(QStringLiteral("parameter %1 must be a finite time, not negative").arg(name));
}

// An absent parameter passes, so the handler must supply its own default.
void RpcSend::checkInteger(RpcRequest* request, const QString& name, int min, int max, bool numberRequired)
{
    RpcValue* value = request->getParam(name);
    if (!value)
        return;
    const QString message
        = QStringLiteral("parameter %1 must be an integer in %2..%3").arg(name).arg(min).arg(max);
    if (!value->isDoubleValue()) {
        if (numberRequired)
            refuse(message);
        return;
    }
    // The range is tested on the double, before any conversion to int, so a huge number cannot
    // overflow. Truncation is towards zero: for 0..255, both 255.9 and -0.5 pass, 256 does not.
    const double number = std::trunc(value->getDoubleValue());
    if (!std::isfinite(number) || number < min || number > max)
        refuse(message);
}

// "universe_id" takes precedence: when it is present, "device_id" is not read, even for USB.
void RpcSend::initializeContext(
    RpcRequest* request, RpcSendContext& context, core::InterfaceType protocol) const
{
    if (RpcValue* idValue = request->getParam(kUniverseId)) {
        const int id = idValue->getIntegerValue();
        core::Universe* universe = nullptr;
        if (id < 0) {
            const QString type = core::NetworkInterface::interfaceTypeToString(protocol);
            universe = qobject_cast<core::Universe*>(
                core::UniverseManager::instance().getItemByAttribute(QStringLiteral("interface_type"), type));
            if (!universe)
                QM_THROW_JSONRPC(
                    QStringLiteral("Universe for protocol %1 not found").arg(type), RPC_ERROR_INTERNAL);
        } else {
            // The cast gives null both for a missing item and for one that is no universe, so one
            // test covers both.
            universe = qobject_cast<core::Universe*>(core::UniverseManager::instance().getItem(id));
            if (!universe) {
                QM_THROW_JSONRPC(
                    QStringLiteral("Universe with universe_id %1 not found").arg(id), RPC_ERROR_INTERNAL);
            }
        }
        context.setUniverse(universe);
    } else if (protocol == core::ITF_TYPE_USB) {
        const int id = integerOf(request, kDeviceId);
        auto* device = qobject_cast<core::Device*>(core::DeviceManager::instance().getItem(id));
        if (!device)
            QM_THROW_JSONRPC(
                QStringLiteral("Device with device_id %1 not found").arg(id), RPC_ERROR_INTERNAL);
        context.setDevice(device);
    }
    // Other protocols without "universe_id" get here with neither universe nor device set, so
    // handlers must test for null before using them.
    context.setDebugLevel(integerOf(request, kDebugLevel));
}

// The universe must not be null. The template overload in the header calls this first and then
// casts, so it reports a missing interface and one of the wrong class alike.
core::NetworkInterface* RpcSend::getInterface(core::Universe* universe, core::InterfaceType type) const
{
    core::NetworkInterface* itf = universe->getInterface(type);
    if (!itf)
        notAvailable(universe);
    return itf;
}

// The message names the universe's default interface type, not the type that was asked for,
// together with the RPC method's name.
void RpcSend::notAvailable(core::Universe* universe) const
{
    QM_THROW_JSONRPC(
        QStringLiteral("Universe '%1' not available for '%2'")
            .arg(core::NetworkInterface::interfaceTypeToString(universe->getDefaultInterfaceType()),
                getName()),
        RPC_ERROR_INTERNAL);
}

void RpcSend::buildResponse(RpcResponse* response, int result, std::unique_ptr<proto::RawPacket> answer,
    bool expectAnswer, const QStringList& details)
{
    if (result != core::ITF_OK) {
        QM_THROW_JSONRPC(QStringLiteral("Unable to build packet response. error %1")
                             .arg(core::itfErrorWithDetails(result, details)),
            RPC_ERROR_INTERNAL);
    }
    // The answer is destroyed when this function returns, so the result may use the pointer only
    // during construction; it is null when nothing was received.
    response->setResultValue(new RpcTypeSendResult(result, answer.get(), expectAnswer));
}

} // namespace tarvesk::service
