/*
 * Runs one bootloader action chosen by name and reports the outcome. Validation first makes sure
 * that the two actions with a number got one in range, because the handlers narrow it to a byte.
 * Entering the bootloader then takes its own path through the universe, while the other actions go
 * through a bootloader proxy and from there to its bootloader interface, its target interface or
 * the interface device. A status other than ITF_OK becomes an exception that carries the number;
 * success gives an "ok" entry, except for the status query, which answers the bytes it read.
 */
#include "service/rpc/rpc_methods/device/rpc_device_firmware_do.h"

#include "core/itf_error.h"
#include "core/network_interface.h"
#include "core/universe.h"
#include "devices/usb_vandrel_device.h"
#include "interfaces/bootloader/bootloader_proxy.h"
#include "interfaces/bootloader/ibootloader.h"
#include "interfaces/ibootloader_mode_control.h"
#include "log/logging_categories.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QByteArray>

namespace tarvesk::service {

namespace {

const QString StartBootloader = QStringLiteral("start_bl");
const QString StartApplication = QStringLiteral("start_app");
const QString ReadHardwareInfo = QStringLiteral("read_hw_info");
const QString ErasePage = QStringLiteral("erase_page");
const QString SetSpecialMode = QStringLiteral("set_p254");
const QString GetStatus = QStringLiteral("get_status");
constexpr int StartBootloaderTimeMs = 3000;

// Wraps the result in a one-element array, [{"status":"ok"}] for a call without an argument. The
// default argument is evaluated on each call, so each answer gets an object of its own; an object
// passed in keeps its children and gains the status.
RpcArray* okArray(RpcObject* result = new RpcObject)
{
    result->addChild(QStringLiteral("status"), new RpcValue(QStringLiteral("ok")));
    auto* array = new RpcArray;
    array->addChild(result);
    return array;
}

// Throws with the status put in place of %1. The line comes in as an argument so that the
// exception points to the failing call; __LINE__ used in here would be the same for each failure,
// so the macro below supplies it.
[[noreturn]] void failWithStatus(const char* message, int status, int line)
{
    throw JsonRpcException(
        QString::fromLatin1(message).arg(status), RPC_ERROR_INTERNAL, QStringLiteral(__FILE__), line);
}

#define QM_FAIL_STATUS(message, status) failWithStatus((message), (status), __LINE__)

} // namespace

RpcDeviceFirmwareDo::RpcDeviceFirmwareDo()
    : RpcDeviceFirmware(QStringLiteral("device.firmware.do"))
{ }

QList<RpcRequestParameter> RpcDeviceFirmwareDo::inputParameters() const
{
    using E = RpcRequestEnums;
    return {
        RpcRequestParameter(E::PARAM_ACTION, QString(), true, E::TYPE_STRING,
            {StartBootloader, StartApplication, ReadHardwareInfo, ErasePage, SetSpecialMode, GetStatus}),
        RpcRequestParameter(E::PARAM_GENERAL_INPUT, 0, false, E::TYPE_INTEGER),
        RpcRequestParameter(E::PARAM_INTERFACE_TYPE, QStringLiteral("dorvane"), false, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_DEVICE_ID, 1, false, E::TYPE_INTEGER),
        RpcRequestParameter(E::PARAM_TEST_COMMAND, false, false, E::TYPE_BOOL),
    };
}

void RpcDeviceFirmwareDo::validateInputParameters(RpcRequest* request)
{
    // Whether the client gave it, before the default check fills it in.
    const bool given = request->getParam(QStringLiteral("general_input")) != nullptr;
    AbstractRpcMethod::validateInputParameters(request);
    const QString action = request->getParam(QStringLiteral("action"))->getStringValue();
    int first = 0;
    int last = 0;
    QString what;
    if (action == ErasePage) {
        first = FirstErasablePage;
        last = LastErasablePage;
        what = QStringLiteral("a page number");
    } else if (action == SetSpecialMode) {
        // The lower bound stays 0, so modes run from 0 to 255, the full range of the quint8 that
        // handleRequest casts to.
        last = 0xFF;
        what = QStringLiteral("a mode");
    } else {
        return;
    }
    // The default is 0, which is a valid mode: without this test a set_p254 request that lacks the
    // number would set mode 0.
    if (!given)
        QM_THROW_JSONRPC(QStringLiteral("Parameter 'general_input' not defined"), RPC_ERROR_INVALID_PARAMS);
    int value = 0;
    // Has to happen before handleRequest narrows the number to quint8, where 257 would become 1
    // and erase page 1. Here it is refused, as are 0 and 16 for erase_page.
    if (!wholeNumberIn(request->getParam(QStringLiteral("general_input")), first, last, value)) {
        QM_THROW_JSONRPC(QStringLiteral("Parameter 'general_input' of action '%1' must be %2 from %3 to %4")
                             .arg(action, what)
                             .arg(first)
                             .arg(last),
            RPC_ERROR_INVALID_PARAMS);
    }
}

RpcMethodError RpcDeviceFirmwareDo::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString action = request->getParam(QStringLiteral("action"))->getStringValue();
    // Branches off before the proxy is fetched, because this action works on the universe's
    // default interface and needs no proxy.
    if (action == StartBootloader)
        return startBootloaderMode(request, response);

    itf::BootloaderProxy* proxy = nullptr;
    getBootloaderProxy(request, &proxy, action == ErasePage || action == ReadHardwareInfo);
    if (!proxy) {
        QM_THROW_JSONRPC(QStringLiteral("No bootloader proxy channel found to communicate with device."),
            RPC_ERROR_INTERNAL);
    }
    qCDebug(rpcServerMethod()).noquote()
        << QStringLiteral("Executing method \"%1\" with action \"%2\" through %3")
               .arg(getName(), action, proxy->getDeviceConnectionDescription());

    // Leaves before the bootloader interface is looked up, as the status comes from the interface
    // device and not from the driver's bootloader.
    if (action == GetStatus) {
        getStatus(proxy, response);
        return {};
    }
    itf::IBootloader* bootloader = proxy->getBootloaderInterface();
    // A missing bootloader or mode control interface is treated like a call that returned this
    // status, so it takes the same error path as a failed action.
    const int unsupported = core::ITF_ERR_UNSUPPORTED_FEATURE;
    if (action == ErasePage) {
        const int page = request->getParam(QStringLiteral("general_input"))->getIntegerValue();
        const int status = bootloader ? bootloader->erasePage(quint8(page)) : unsupported;
        if (status != core::ITF_OK)
            QM_FAIL_STATUS("Could not erase page via bootloader mode. error %1", status);
        response->setResultValue(okArray());
    } else if (action == ReadHardwareInfo) {
        unsigned short first = 0;
        unsigned short second = 0;
        const int status = bootloader ? bootloader->getHardwareSystemInfo(first, second) : unsupported;
        if (status != core::ITF_OK)
            QM_FAIL_STATUS("Could not get hardware system info via bootloader mode. error %1", status);
        auto* attributes = new RpcObject;
        attributes->addChild(QStringLiteral("init_system_info_0"), new RpcValue(unsigned(first)));
        attributes->addChild(QStringLiteral("init_system_info_1"), new RpcValue(unsigned(second)));
        auto* result = new RpcObject;
        result->addChild(QStringLiteral("attributes"), attributes);
        response->setResultValue(okArray(result));
    } else if (action == SetSpecialMode) {
        const int mode = request->getParam(QStringLiteral("general_input"))->getIntegerValue();
        // This action goes through the target interface, not the bootloader interface. The cast
        // gives null when there is no target or when it has no mode control.
        auto* control = dynamic_cast<itf::IBootloaderModeControl*>(proxy->getTargetInterface());
        const int status = control ? control->setSpecialVolatileMode(quint8(mode)) : unsupported;
        if (status != core::ITF_OK)
            QM_FAIL_STATUS("Action could not be executed via bootloader mode. error %1", status);
        response->setResultValue(okArray());
    } else if (action == StartApplication) {
        const int status = bootloader ? bootloader->stopBootloaderMode() : unsupported;
        if (status != core::ITF_OK)
            QM_FAIL_STATUS("Action could not be executed via bootloader mode. error %1", status);
        response->setResultValue(okArray());
    }
    return {};
}

RpcMethodError RpcDeviceFirmwareDo::startBootloaderMode(RpcRequest* request, RpcResponse* response)
{
    core::Universe* universe = nullptr;
    getBootloaderUniverseByRequest(request, &universe);
    core::NetworkInterface* itf = universe ? universe->getInterface(core::ITF_TYPE_DEFAULT) : nullptr;
    // A dynamic_cast of null gives null, so a missing universe, a missing default interface and an
    // interface without mode control all end in the one error below.
    auto* control = dynamic_cast<itf::IBootloaderModeControl*>(itf);
    if (!control)
        QM_THROW_JSONRPC(QStringLiteral("No bootloader mode control"), RPC_ERROR_INTERNAL);
    bool ok = false;
    int error = 0;
    const int status = control->startBootloader(StartBootloaderTimeMs, ok, error);
    if (status != core::ITF_OK)
        QM_FAIL_STATUS("Could not enter bootloader mode. error %1", status);
    response->setResultValue(okArray());
    return {};
}

void RpcDeviceFirmwareDo::getStatus(itf::BootloaderProxy* proxy, RpcResponse* response)
{
    core::NetworkInterface* target = proxy->getTargetInterface();
    // No target, a target without a parent device and a device of another class all give null here
    // and share the error below.
    auto* vandrel = qobject_cast<devices::UsbVandrelDevice*>(target ? target->getParentDevice() : nullptr);
    if (!vandrel) {
        QM_THROW_JSONRPC(QStringLiteral("Action 'get_status' needs a Vandrel interface device; %1 is none")
                             .arg(proxy->getDeviceConnectionDescription()),
            RPC_ERROR_INVALID_PARAMS);
    }
    QByteArray bytes;
    const int status = vandrel->getStatusData(bytes);
    if (status != core::ITF_OK)
        QM_FAIL_STATUS("Could not read the status of the Vandrel interface. error %1", status);
    // Unlike the other actions, the answer is a plain object, and its status holds the bytes
    // instead of the text "ok".
    auto* values = new RpcArray;
    // Whether char is signed depends on the platform; going through qint8 makes a byte of 0xFF
    // come out as -1 on each of them.
    for (char byte : bytes)
        values->addChild(new RpcValue(int(qint8(byte))));
    auto* result = new RpcObject;
    result->addChild(QStringLiteral("status"), values);
    response->setResultValue(result);
}

} // namespace tarvesk::service
