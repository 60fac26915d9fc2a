/*
 * Answers a request with the stored profile bytes, the flash target and the status. The inherited
 * checks come first and yield the access object; the dump and the building of the reply then run
 * together inside memoryWork, so a failed memory access leaves no result set.
 */
#include "service/rpc/rpc_methods/device/rpc_device_flash_read.h"

#include "core/memory/lightshape_ram_buffer_memory_read_write.h"
#include "service/rpc_object.h"
#include "service/rpc_response.h"

namespace tarvesk::service {

RpcDeviceFlashRead::RpcDeviceFlashRead()
    : RpcDeviceFlashBase(QStringLiteral("device.flash.read"))
{ }

QList<RpcRequestParameter> RpcDeviceFlashRead::inputParameters() const
{
    return {
        RpcRequestParameter(RpcRequestEnums::PARAM_DEVICE_ID, 0, true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_REGION, QStringLiteral("light_shape"), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_SKIP_ENTERBL, false, false, RpcRequestEnums::TYPE_BOOL),
        RpcRequestParameter(RpcRequestEnums::PARAM_EXTRA, 0, false, RpcRequestEnums::TYPE_INTEGER),
    };
}

RpcMethodError RpcDeviceFlashRead::handleRequest(RpcRequest* request, RpcResponse* response)
{
    // No beforeChecks is passed, since this request has no further input to examine.
    const auto memory
        = profileMemory(request, QStringLiteral("flash reads via bootloader are not yet supported!"));
    // A non-zero status is the firmware's word on the last write, shown, not an error here.
    memoryWork([&] {
        // The dump is an argument of reply, so it has finished before reply asks the same object
        // for its target and status.
        response->setResultValue(
            reply(*memory, memory->dump(true, core::LightShapeRamBufferMemoryReadWrite::DUMP_ALL)));
    });
    return {};
}

} // namespace tarvesk::service
