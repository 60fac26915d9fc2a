/*
 * Lets clients add a text to a device's packet log and read the log back page by page. Both
 * handlers find the device through the inherited deviceOf and work on the log that device holds.
 * Writing picks the log call by the level text. Reading checks its two numbers first, then locks
 * the device, takes a page of entries and converts each into a packet object, using the database's
 * lookup tables if there is a database.
 */
#include "service/rpc/rpc_methods/device/rpc_device_log.h"

#include "core/device.h"
#include "log/logging_categories.h"
#include "protocol/packet_log.h"
#include "service/database/abstract_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_action_result.h"
#include "service/rpc/rpc_types/rpc_type_packet.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QMutexLocker>

namespace tarvesk::service {

RpcDeviceLog::RpcDeviceLog()
    : RpcDeviceBase(QStringLiteral("device.log"))
{ }

QList<RpcRequestParameter> RpcDeviceLog::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_MSG, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_LOG_TYPE, QStringLiteral("info"), false, RpcRequestEnums::TYPE_STRING),
    };
}

RpcMethodError RpcDeviceLog::handleRequest(RpcRequest* request, RpcResponse* response)
{
    core::Device* device = deviceOf(request);
    const RpcValue* msg = request->getParam(QStringLiteral("msg"));
    const RpcValue* type = request->getParam(QStringLiteral("log_type"));
    // An absent msg becomes an empty text, and the text goes through oneLogLine before it reaches
    // the log.
    const QString message = oneLogLine(msg ? msg->getStringValue() : QString());
    const QString logType = type ? type->getStringValue() : QStringLiteral("info");

    proto::PacketLog* log = device->getPacketLog();
    // The comparison is exact and case matters: "Info" matches none of the three levels.
    if (logType == QLatin1String("info"))
        log->info(message);
    else if (logType == QLatin1String("warning"))
        log->warning(message);
    else if (logType == QLatin1String("error"))
        log->error(message);

    response->setResultValue(new RpcTypeActionResult(QStringLiteral("ok"), tr("Message logged")));
    return {};
}

RpcDeviceLogGet::RpcDeviceLogGet()
    : RpcDeviceBase(QStringLiteral("device.log.get"))
{ }

QList<RpcRequestParameter> RpcDeviceLogGet::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_INTERFACE_TYPE, QVariant(), false, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_FROM_PACKET, QVariant(), true)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
        RpcRequestParameter(RpcRequestEnums::PARAM_COUNT, QVariant(), true)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
    };
}

namespace {

// The parameter truncated to an integer; -32602 when it is no number or
// below the least value allowed.
int integerAtLeast(RpcRequest* request, const char* key, int least)
{
    RpcValue* value = request->getParam(QLatin1String(key));
    bool ok = false;
    // An absent parameter leaves ok false and so ends in the same error as a value that is no
    // number.
    const int number = value ? value->toInteger(&ok) : 0;
    // With least 1, as for count, 0 is refused; with least 0, as for from_packet, 0 is the lowest
    // start accepted.
    if (!ok || number < least) {
        QM_THROW_JSONRPC(QStringLiteral("Invalid value for '%1': a whole number of at least %2 is needed")
                             .arg(QLatin1String(key))
                             .arg(least),
            RPC_ERROR_INVALID_PARAMS);
    }
    return number;
}

} // namespace

RpcMethodError RpcDeviceLogGet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    core::Device* device = deviceOf(request);
    // Both numbers are checked before the mutex is taken, so a bad request never waits for the
    // device.
    const int from = integerAtLeast(request, "from_packet", 0);
    const int count = integerAtLeast(request, "count", 1);

    // Held until the handler returns, which covers taking the page as well as converting its
    // entries.
    QMutexLocker lock(device->getDeviceMutex());
    std::vector<std::unique_ptr<proto::RawPacket>> entries;
    // The entries vector owns the packets of the page; the loop below passes on plain pointers, so
    // the vector has to live until the loop is done.
    const int left = device->getPacketLog()->getPage(entries, from, count);

    // The local shared_ptr keeps the database alive while its tables are in use. Without a
    // database tables is null and the packets are built without it.
    std::shared_ptr<AbstractDatabase> db = database();
    QHash<QString, proto::PacketLookupTable*>* tables = db ? db->lookupTables() : nullptr;
    auto* packets = new RpcArray;
    for (const auto& entry : entries)
        packets->addChild(new RpcTypePacket(entry.get(), tables));
    auto* result = new RpcObject;
    result->addChild(QStringLiteral("packets"), packets);
    // This is the number of entries returned, not the number asked for: a request for 50 from a
    // log of 3 entries, starting at 0, reports 3 here and 0 left.
    result->addChild(QStringLiteral("count"), new RpcValue(int(entries.size())));
    result->addChild(QStringLiteral("packets_left"), new RpcValue(left));
    response->setResultValue(result);
    return {};
}

} // namespace tarvesk::service
