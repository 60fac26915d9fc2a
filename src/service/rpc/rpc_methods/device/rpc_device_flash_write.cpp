/*
 * Parses the profile bytes of a request, stores them through the inherited memory access and
 * reports success only for a zero status. The bytes are parsed in the middle of the inherited
 * checks, their number is tested next, and only then does the write begin. Bad input therefore
 * ends the request before the flash is touched. The reply is built right after the write but
 * handed over only once the status has been examined.
 */
#include "service/rpc/rpc_methods/device/rpc_device_flash_write.h"

#include "core/memory/lightshape_ram_buffer_memory_read_write.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <cmath>

namespace tarvesk::service {

namespace {

// Being noreturn, it lets the parsing code go on after a call as if the tested condition held.
[[noreturn]] void badBytes(const QString& why)
{
    QM_THROW_JSONRPC(
        QStringLiteral("\"bytes\" must be integers from 0 to 255: %1").arg(why), RPC_ERROR_INVALID_PARAMS);
}

int byteOfNumber(double number, int index)
{
    // The range is tested before the conversion because casting a double that does not fit an int
    // is undefined. For example 12.0 passes as 12, while 12.5, -1 and 256 are refused.
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > 255)
        badBytes(QStringLiteral("element %1 is %2").arg(index).arg(number));
    return int(number);
}

} // namespace

RpcDeviceFlashWrite::RpcDeviceFlashWrite()
    : RpcDeviceFlashBase(QStringLiteral("device.flash.write"))
{ }

QList<RpcRequestParameter> RpcDeviceFlashWrite::inputParameters() const
{
    return {
        RpcRequestParameter(RpcRequestEnums::PARAM_DEVICE_ID, 0, true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_REGION, QStringLiteral("light_shape"), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_BYTES, QVariant(), true)
            .accepting(RpcRequestEnums::KIND_ARRAY | RpcRequestEnums::KIND_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_SKIP_ENTERBL, false, false, RpcRequestEnums::TYPE_BOOL),
        RpcRequestParameter(RpcRequestEnums::PARAM_EXTRA, 0, false, RpcRequestEnums::TYPE_INTEGER),
    };
}

QList<int> RpcDeviceFlashWrite::profileBytes(RpcValue* given)
{
    QList<int> bytes;
    if (given && given->getType() == RpcValue::RPC_VALUE_ARRAY && given->getArrayValue()) {
        const RpcArray& array = *given->getArrayValue();
        // Elements must be numbers here: a text such as "12" inside a JSON array is refused, with
        // its index counted from 0.
        for (int i = 0; i < array.childCount(); ++i) {
            const RpcValue* element = array.child(i);
            if (!element || element->getType() != RpcValue::RPC_VALUE_DOUBLE)
                badBytes(QStringLiteral("element %1 is not a number").arg(i));
            bytes << byteOfNumber(element->getDoubleValue(), i);
        }
        return bytes;
    }
    if (!given || given->getType() != RpcValue::RPC_VALUE_STRING)
        badBytes(QStringLiteral("neither a list nor a text"));
    QString text = given->getStringValue().trimmed();
    // One character cannot match both brackets, so the text has at least two here. "[1, 2]"
    // becomes "1, 2"; of "[[1]]" the inner pair stays and fails as a number.
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.isEmpty())
        return bytes;
    // Empty parts are kept by split, so "1,,2" gives three parts and the empty one at index 1 is
    // refused instead of dropped.
    const QStringList parts = text.split(QLatin1Char(','));
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        // Stricter than the array form: "12.0" is no integer text and fails, though the JSON
        // number 12.0 is accepted.
        const int value = parts.at(i).trimmed().toInt(&ok, 10);
        if (!ok)
            badBytes(QStringLiteral("element %1 \"%2\" is not an integer").arg(i).arg(parts.at(i).trimmed()));
        bytes << byteOfNumber(value, i);
    }
    return bytes;
}

RpcMethodError RpcDeviceFlashWrite::handleRequest(RpcRequest* request, RpcResponse* response)
{
    QList<int> bytes;
    // The callback fills bytes once the device is found, so malformed bytes are reported ahead of
    // a wrong region.
    const auto memory
        = profileMemory(request, QStringLiteral("flash writes via bootloader are not yet supported!"),
            [&] { bytes = profileBytes(request->getParam(QStringLiteral("bytes"))); });
    // An empty list passes this test and goes on to writeProfiles.
    if (bytes.size() > core::LightShapeRamBufferMemoryReadWrite::MaxProfileBytes) {
        QM_THROW_JSONRPC(QStringLiteral("invalid byte package size. max number of bytes possible to store in "
                                        "lx profile region is %1")
                             .arg(core::LightShapeRamBufferMemoryReadWrite::MaxProfileBytes),
            RPC_ERROR_INVALID_PARAMS);
    }
    std::unique_ptr<RpcObject> result;
    int status = 0;
    memoryWork([&] {
        const QList<int> written = memory->writeProfiles(bytes);
        result.reset(reply(*memory, written));
        status = memory->status();
    });
    // Tested outside memoryWork, after the write has run. A throw here destroys the prepared
    // reply, so the client gets the error code alone.
    if (status != 0) {
        QM_THROW_JSONRPC(QStringLiteral("Lx profile: uC reported a failure with error code %1").arg(status),
            RPC_ERROR_INTERNAL);
    }
    response->setResultValue(result.release());
    return {};
}

} // namespace tarvesk::service
