/*
 * Has the bootloader proxy repeat the entry commands for a limited time and reports whether a
 * driver was caught. validateInputParameters bounds "spamtime", and handleRequest hands it to the
 * proxy, turns a bad bus status into an error and answers with the outcome. For interfaces that do
 * not declare the reliability update, a datastore read follows whose failure is only logged.
 */
#include "service/rpc/rpc_methods/device/rpc_device_firmware_bl_spam.h"

#include "core/device.h"
#include "core/itf_error.h"
#include "core/network_interface.h"
#include "interfaces/bootloader/bootloader_proxy.h"
#include "log/logging_categories.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <limits>

namespace tarvesk::service {

RpcDeviceFirmwareBlSpam::RpcDeviceFirmwareBlSpam()
    : RpcDeviceFirmware(QStringLiteral("device.firmware.blspam"))
{ }

QList<RpcRequestParameter> RpcDeviceFirmwareBlSpam::inputParameters() const
{
    using E = RpcRequestEnums;
    return {
        RpcRequestParameter(E::PARAM_SPAMTIME, 3000, false, E::TYPE_INTEGER),
        RpcRequestParameter(E::PARAM_INTERFACE_TYPE, QStringLiteral("dorvane"), false, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_DEVICE_ID, 1, false, E::TYPE_INTEGER),
    };
}

void RpcDeviceFirmwareBlSpam::validateInputParameters(RpcRequest* request)
{
    AbstractRpcMethod::validateInputParameters(request);
    RpcValue* given = request->getParam(QStringLiteral("spamtime"));
    int spamTime = 0;
    // The limit is tested in two steps so that each mistake gets its own message: -1 and 2.5 fail
    // here, while 12000 passes here and fails against MaxSpamTimeMs below.
    if (!wholeNumberIn(given, 0, std::numeric_limits<int>::max(), spamTime)) {
        QM_THROW_JSONRPC(QStringLiteral("Parameter 'spamtime' must be a whole number of milliseconds, not "
                                        "negative"),
            RPC_ERROR_INVALID_PARAMS);
    }
    if (spamTime > MaxSpamTimeMs) {
        QM_THROW_JSONRPC(QStringLiteral("Parameter 'spamtime' must be at most %1 milliseconds, a driver's "
                                        "bootloader answers well within that")
                             .arg(MaxSpamTimeMs),
            RPC_ERROR_INVALID_PARAMS);
    }
}

RpcMethodError RpcDeviceFirmwareBlSpam::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const int spamTime = request->getParam(QStringLiteral("spamtime"))->getIntegerValue();
    itf::BootloaderProxy* proxy = nullptr;
    // The bootloader is not started here, since entering it is what the spam itself is for.
    // Without a start a missing proxy does not throw, hence the check that follows.
    getBootloaderProxy(request, &proxy, false);
    if (!proxy) {
        QM_THROW_JSONRPC(QStringLiteral("No bootloader proxy channel found to communicate with device."),
            RPC_ERROR_INTERNAL);
    }
    bool entered = false;
    int elapsed = -1;
    // The status and `entered` are separate answers: a spam that ran without catching a driver,
    // status ITF_OK and `entered` false, is a normal result for the client and not an error.
    const int status = proxy->sendBootloaderSpam(spamTime, entered, elapsed);
    if (status != core::ITF_OK) {
        QM_THROW_JSONRPC(
            QStringLiteral("Bootloader spam function error: %1").arg(core::itfErrorToString(status)),
            RPC_ERROR_INTERNAL);
    }
    core::NetworkInterface* target = proxy->getTargetInterface();
    core::Device* owner = target ? target->getParentDevice() : nullptr;
    // An interface without a target or a parent device cannot show the capability, so it is
    // treated like an older one and gets the extra read.
    if (!owner || !owner->hasCapability(core::Device::CAP_VD_BOOTLOADER_SPAM_RELIABILITY_UPDATE)) {
        // Older interfaces may report a catch that did not happen: a datastore
        // read tells, but only the log hears about it.
        unsigned char bootloaderVersion = 0;
        unsigned short processorId = 0;
        try {
            // Only whether the read throws matters; the two values are not used. The exception
            // stops here, so `entered` reaches the client as the proxy reported it.
            proxy->readDataStore(bootloaderVersion, processorId);
        } catch (const JsonRpcException& e) {
            qCDebug(rpcServerMethod()).noquote()
                << QStringLiteral("Device responded but did not enter bootloader mode.\n stacktrace: %1")
                       .arg(e.message());
        }
    }
    qCDebug(rpcServerMethod()).noquote() << QStringLiteral("Elapsed time of %1ms").arg(elapsed);
    auto* result = new RpcObject;
    result->addChild(QStringLiteral("elapsed_time"), new RpcValue(elapsed));
    result->addChild(QStringLiteral("entered_bootloader"), new RpcValue(entered));
    // The client gets a list with one object in it, such as [{"elapsed_time": 420,
    // "entered_bootloader": true}], not the bare object.
    auto* array = new RpcArray;
    array->addChild(result);
    response->setResultValue(array);
    return {};
}

} // namespace tarvesk::service
