/*
 * Puts Dorvane requests on a Vandrel box by wrapping them in Wystrel frames for the device's DMX
 * interface, and reads the driver's answer out of the frame that comes back. A second path,
 * exchangeBoxParameter, goes straight over the USB transport and moves 16-bit parameters without
 * the DMX line. init has to run first: it fills the transport and device pointers both paths lean
 * on, copies the box's capabilities and, on a factory box, sets the bootloader. Bootloader access
 * commands first confirm that a driver is connected, then choose their route by the box's Dorvane
 * mode.
 */
#include "interfaces/usb_vandrel_dorvane_interface.h"

#include "core/device.h"
#include "core/itf_error.h"
#include "core/parameters/parameter.h"
#include "core/parameters/raw_parameter_interface.h"
#include "interfaces/bootloader/usb_vandrel_bootloader.h"
#include "interfaces/bootloader/vandrel_bootloader_setup.h"
#include "interfaces/dmx/dmx_interface.h"
#include "interfaces/iusb_vandrel_device.h"
#include "interfaces/lib_usb_interface.h"
#include "log/logging_categories.h"
#include "protocol/dmx/dmx_packet.h"
#include "protocol/dorvane/dorvane_packet.h"
#include "protocol/options.h"
#include "protocol/usb/usb_vandrel_packet.h"
#include "protocol/usb/vandrel_box_parameter.h"
#include "protocol/usb/vandrel_dorvane_request.h"
#include "protocol/wystrel/wystrel_packet.h"

#include <memory>

namespace tarvesk::itf {

namespace {

const QString DorvaneModeParameter = QStringLiteral("dorvane_mode");
const QString DorvaneResetParameter = QStringLiteral("dorvane_reset");
const QString DorvaneRamInterface = QStringLiteral("dorvane_ram");
constexpr quint8 Dorvane2AccessCommand = 0x5B;
constexpr quint8 BridgeControl = 0x0B;
// Bytes 4 to 7 of the controller's answer are the driver's answer.
constexpr int AnswerOffset = 4;
constexpr int AnswerSize = 4;

void logCritical(const QString& text)
{
    qCCritical(service::loggerGlog()).noquote() << GLOG_PREFIX << text;
}

QString notWritten(int status)
{
    return QStringLiteral("Dorvane parameter not written correctly \"%1\" : \"%2\"")
        .arg(status)
        .arg(core::itfErrorToString(status));
}

} // namespace

UsbVandrelDorvaneInterface::UsbVandrelDorvaneInterface(core::Device* device, DmxInterface* dmx)
    : DorvaneInterface(device)
    , _dmx(dmx)
{ }

UsbVandrelDorvaneInterface::~UsbVandrelDorvaneInterface() = default;

// Serves both directions: writeDorvaneState sends this text to the box, and readDorvaneState
// compares the box's text with it. A text changed here therefore changes what is written and what
// is recognised.
QString UsbVandrelDorvaneInterface::stateText(DorvaneState state)
{
    switch (state) {
    case DORVANE_DISABLED:
        return QStringLiteral("off");
    case DORVANE_1_DEVICE:
        return QStringLiteral("dv1_device");
    // The logger shares the device's text, so the role does not survive a round trip: writing
    // DORVANE_2_LOGGER stores "dv2_device", which reads back as DORVANE_2_DEVICE.
    case DORVANE_2_DEVICE:
    case DORVANE_2_LOGGER:
        return QStringLiteral("dv2_device");
    case DORVANE_1_HOST:
        return QStringLiteral("dv1_host");
    case DORVANE_2_HOST:
        return QStringLiteral("dv2_host");
    }
    // A value without a case gets a null string, which writeDorvaneState refuses to write.
    return QString();
}

QString UsbVandrelDorvaneInterface::getDorvaneErrorString(int code)
{
    return proto::vandrelDorvaneErrorName(code);
}

void UsbVandrelDorvaneInterface::init()
{
    core::Device* device = getParentDevice();
    _vandrel = dynamic_cast<IUsbVandrelDevice*>(device);
    // The null test guards the call on device; the cast above needs none, as dynamic_cast of a
    // null pointer gives null. Both members may stay null, and exchangeBoxParameter checks them
    // before use.
    _transport = device ? qobject_cast<LibUsbInterface*>(device->getInterface()) : nullptr;
    if (!device)
        return;
    // Pairs each device capability with the interface capability it grants. The loop adds a
    // capability only when it is not there yet, so one that is already set is not added twice.
    const std::pair<core::Device::Capability, core::InterfaceCapability> fromDevice[] = {
        {core::Device::CAP_VD_DV_MASTER, core::ITF_CAP_DV_MASTER},
        {core::Device::CAP_DV2, core::ITF_CAP_DV2},
        {core::Device::CAP_VD_DORVANE_ATOMIC_READ, core::ITF_CAP_DORVANE_ATOMIC_READ},
        {core::Device::CAP_VD_CORVALT_DALI, core::ITF_CAP_CORVALT_DALI},
    };
    for (const auto& [deviceCapability, interfaceCapability] : fromDevice) {
        if (device->hasCapability(deviceCapability) && !hasCapability(interfaceCapability))
            addCapability(interfaceCapability);
    }
    // Other boxes stop here with _bootloader still null. startBootloader then takes the base
    // class's way, and sendBootloaderSpam answers ITF_ERR_UNSUPPORTED_FEATURE.
    if (!device->hasCapability(core::Device::CAP_VD_FACTORY))
        return;
    if (!hasCapability(core::ITF_CAP_FACTORY))
        addCapability(core::ITF_CAP_FACTORY);
    if (device->hasCapability(core::Device::CAP_VD_PARAM_GETSET)
        && !hasCapability(core::ITF_CAP_PARAM_GETSET))
        addCapability(core::ITF_CAP_PARAM_GETSET);
    if (device->hasCapability(core::Device::CAP_VD_EMBEDDED_BOOTLOADER_FUNCTIONS)
        && !hasCapability(core::ITF_CAP_EMBEDDED_BOOTLOADER_FUNCTIONS))
        addCapability(core::ITF_CAP_EMBEDDED_BOOTLOADER_FUNCTIONS);
    // Needs _transport and _vandrel from above, so this cannot move ahead of them. The result is
    // then handed to the proxy; _bootloader is just a borrowed pointer and must not be deleted
    // here.
    _bootloader = createVandrelBootloader(
        *device, _transport, _vandrel, _dmx, true, device->hasCapability(core::Device::CAP_VD_BANANA_MODE));
    installBootloaderProxy(this, this, device, _bootloader,
        {BootloaderStateFactory::USE_VD_CHECK_READY, BootloaderStateFactory::USE_VD_MAKE_READY});
}

UsbVandrelDorvaneInterface::DorvaneState UsbVandrelDorvaneInterface::getDorvaneState() const
{
    DorvaneState state = DORVANE_DISABLED;
    // The cast is needed because the read is a non-const method. Its status is dropped: state was
    // preset to DORVANE_DISABLED and keeps that value when the read fails.
    const_cast<UsbVandrelDorvaneInterface*>(this)->readDorvaneState(state);
    return state;
}

int UsbVandrelDorvaneInterface::readDorvaneState(DorvaneState& state)
{
    state = DORVANE_DISABLED;
    core::Device* device = getParentDevice();
    core::IParameter* mode = device ? device->getParameterInterface(DorvaneModeParameter) : nullptr;
    // A box without the mode has no Dorvane role to read.
    if (!mode)
        return core::ITF_OK;
    QVariant value;
    const int status = mode->getValue(value, core::IParameter::UPDATE_YES);
    if (status != core::ITF_OK)
        return status;
    const QString text = value.toString();
    // The texts are matched exactly. "off" and a text that is not known both leave
    // DORVANE_DISABLED with ITF_OK, so success does not prove that the box named a known mode.
    for (DorvaneState known : {DORVANE_1_DEVICE, DORVANE_2_DEVICE, DORVANE_1_HOST, DORVANE_2_HOST}) {
        if (text == stateText(known))
            state = known;
    }
    return core::ITF_OK;
}

void UsbVandrelDorvaneInterface::setDorvaneState(DorvaneState state)
{
    writeDorvaneState(state);
}

int UsbVandrelDorvaneInterface::writeDorvaneState(DorvaneState state)
{
    core::Device* device = getParentDevice();
    const QString text = stateText(state);
    core::IParameter* mode = device ? device->getParameterInterface(DorvaneModeParameter) : nullptr;
    // A state without a text of the box is not written: an empty text would be refused anyway.
    if (!mode || text.isEmpty())
        return core::ITF_ERR_UNSUPPORTED_PARAMETER;
    // Boxes without this capability get the reset trigger raised before the mode is written; keep
    // this order. The trigger stays set even if the write below fails.
    if (!device->hasCapability(core::Device::CAP_VD_FIX_DORVANE_HANGUP))
        device->setStatus(core::Device::STATUS_DORVANE_RESET_TRIGGER, 1);
    return mode->setValue(text, core::IParameter::UPDATE_YES);
}

// The box's "dorvane_status" as its status check reads it (0: a driver
// connected), with the read's own status; a box without it is asked as before.
int UsbVandrelDorvaneInterface::readConnectedStatus(core::Device& device, bool& on)
{
    core::IParameter* status = device.getParameterInterface(QStringLiteral("dorvane_status"));
    if (!status) {
        on = device.isStatusTrue(core::Device::STATUS_DORVANE_CONNECTED);
        return core::ITF_OK;
    }
    QVariant value;
    const int read = status->getValue(value, core::IParameter::UPDATE_YES);
    // The read's status must be tested first: an empty QVariant converts to 0, and 0 is the value
    // that means connected.
    on = read == core::ITF_OK && value.toInt() == 0;
    return read;
}

bool UsbVandrelDorvaneInterface::isDorvaneDeviceConnected()
{
    bool connected = false;
    return readDorvaneDeviceConnected(connected) == core::ITF_OK && connected;
}

// Ends at the first check that reads connected. Otherwise the last failed read is returned, and a
// later clean "not connected" does not clear it: one failure followed by three clean readings
// still returns that failure, with connected false.
int UsbVandrelDorvaneInterface::readDorvaneDeviceConnected(bool& connected)
{
    connected = false;
    core::Device* device = getParentDevice();
    // A missing or unplugged device is a known "no" and not a failed read, hence ITF_OK with
    // connected false.
    if (!device || !device->isConnected())
        return core::ITF_OK;
    int failure = core::ITF_OK;
    for (int check = 1; check <= ConnectionChecks; ++check) {
        bool on = false;
        const int status = readConnectedStatus(*device, on);
        if (status == core::ITF_OK && on) {
            connected = true;
            return core::ITF_OK;
        }
        // A check whose read failed says nothing of the port.
        if (status != core::ITF_OK) {
            failure = status;
            qCWarning(service::loggerGlog()).noquote()
                << QStringLiteral(GLOG_PREFIX "Dorvane status could not be read (%1), retry %2")
                       .arg(core::itfErrorToString(status))
                       .arg(check);
        } else {
            qCWarning(service::loggerGlog()).noquote()
                << QStringLiteral(GLOG_PREFIX "Dorvane status not connected, retry %1").arg(check);
        }
        // The pause also follows the last check, so a port without a driver costs 4 x 60 = 240 ms
        // on top of the reads. Each sendDorvane without the master option can pay this before it
        // sends anything.
        pause(ConnectionCheckPauseMs);
    }
    return failure;
}

int UsbVandrelDorvaneInterface::sendDorvane(
    proto::DorvanePacket* packet, proto::DorvanePacket** reply, proto::Options* options, DorvaneAction action)
{
    core::Device* device = getParentDevice();
    if (!device || !_dmx)
        return core::ITF_ERR_NO_DEVICE;
    if (!packet)
        return core::ITF_ERR_INVALID_PARAM;
    // Stands in for missing options so that the code below can add to them without null tests. It
    // lives as long as the function, so the pointer stays valid.
    proto::Options none;
    if (!options)
        options = &none;
    // A master request skips the connection check, which looks for a driver on the port, and it is
    // never built as a Corvalt frame.
    const bool master = options->isOptionTrue(proto::option::DorvaneMaster);
    if (!master && !isDorvaneDeviceConnected())
        return core::ITF_ERR_NO_DEVICE;
    const bool corvalt = !master && device->hasCapability(core::Device::CAP_VD_CORVALT_DALI)
        && options->isOptionTrue(proto::option::DorvaneCorvalt);
    // Built once and sent unchanged on each attempt. Null means the packet could not be put into a
    // frame, which is refused before anything goes out.
    const std::unique_ptr<proto::WystrelPacket> frame(
        proto::buildVandrelDorvaneFrame(*packet, action == DORVANE_ACTION_READ, corvalt));
    if (!frame)
        return core::ITF_ERR_INVALID_PARAM;

    // These entries go into the caller's own Options object, so a caller that reuses it will find
    // them there afterwards.
    options->addOption(proto::option::Internal, true);
    options->addOption(proto::option::ExpectAnswer, true);
    options->addOption(proto::option::RetryInvalid, true);
    options->addOption(proto::option::AnswerTimeout, AnswerTimeout);
    options->addOption(proto::option::IsDorvane, true);
    bool countGiven = false;
    // A missing count, or one that is not a number, leaves countGiven false and gives one attempt.
    // A count of 5 gives five attempts; 0 or -2 gives one.
    const int count = options->getOption(proto::option::RetryCount).toInt(&countGiven);
    const int attempts = countGiven && count > 1 ? count : 1;
    // Each attempt goes out once: a repeat below would resend a frame the box
    // reported as carried before this loop could see that report.
    proto::Options once;
    once.addOptions(*options);
    once.addOption(proto::option::RetryCount, 1);
    // The checksum counts only when the box has CAP_VD_CORRECT_CHECKSUM and the options carry no
    // DorvaneMaster entry; its mere presence is enough here.
    const proto::PacketCheckIgnore ignore = options->hasOption(proto::option::DorvaneMaster)
            || !device->hasCapability(core::Device::CAP_VD_CORRECT_CHECKSUM)
        ? proto::CHECK_IGNORE_CHECKSUM
        : proto::CHECK_IGNORE_NONE;

    // The driver flagged the last attempt's answer: the error it reported (else 0).
    int flagged = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Cleared each time so that only the last attempt decides the result: a flagged answer
        // followed by a time-out event ends as ITF_ERR_NO_REPLY, not as the earlier error.
        flagged = 0;
        proto::DmxPacket* received = nullptr;
        const int status = _dmx->sendDmx(frame.get(), &received, &once);
        // Takes ownership before the status is looked at, so the packet is freed on each way out
        // of the loop body.
        const std::unique_ptr<proto::DmxPacket> answer(received);
        // A failed exchange (a transfer, or the wait for what the box reported)
        // may have left the frame carried: it is not sent again.
        if (status != core::ITF_OK)
            return status;
        if (!answer) {
            // The box carried the frame (or may have), and nothing it reported
            // says the driver did not act on it: a repeat could run it twice.
            logCritical(QStringLiteral("Expecting answer but answer packet is empty"));
            return core::ITF_ERR_NO_REPLY;
        }
        if (answer->isTimeoutEvent()) {
            logCritical(QStringLiteral("DMX time-out for internal wystrel comm."));
            if (reply)
                *reply = nullptr;
            continue;
        }
        proto::WystrelPacket wystrel(answer.get());
        // Byte 6 lies inside the four answer bytes. It holds the error code in both cases below:
        // an answer that fails its check, and one the driver flagged.
        const int code = wystrel.getUint8(6);
        const int check = wystrel.answer_isValid(ignore);
        // The driver had the frame: a repeat would run it again.
        if (check == core::ITF_ERR_PACKET_CHECKSUM)
            return check;
        if (check != core::ITF_OK) {
            if (code == proto::vandrel::VDERR_SLAVE_NO_REPLY_RECEIVED)
                return core::ITF_ERR_NO_REPLY;
            // The number logged depends on the option: with a count of 3 the first failure logs
            // "retry 1", without a count it logs "retry 0".
            qCWarning(service::loggerGlog()).noquote()
                << QStringLiteral(GLOG_PREFIX "%1 retry %2")
                       .arg(core::dorvaneErrorToString(code))
                       .arg(countGiven && count > 0 ? attempt : attempt - 1);
            pause(InvalidAnswerPauseMs);
            continue;
        }
        if (wystrel.cmd_hasErrorFlag()) {
            qCWarning(service::loggerGlog()).noquote()
                << QStringLiteral(GLOG_PREFIX "Dorvane error flag detected: %1")
                       .arg(getDorvaneErrorString(code));
            wystrel.debugPrint();
            flagged = core::dorvaneErrorToItfError(code);
            // Goes round again without a pause, unlike the invalid answer above. If this was the
            // last attempt, flagged carries the error out of the loop.
            continue;
        }
        // The caller owns the new packet. On most failures *reply is left as it was, so callers
        // should set it to null beforehand, as sendBootloaderModeAccessCommand does.
        if (reply)
            *reply = new proto::DorvanePacket(wystrel.getData() + AnswerOffset, AnswerSize);
        return core::ITF_OK;
    }
    // Attempts used up without a usable answer. An answer the driver flagged
    // was an answer: its error is reported, never "no reply".
    if (flagged != 0)
        return flagged;
    return core::ITF_ERR_NO_REPLY;
}

int UsbVandrelDorvaneInterface::sendBootloaderModeAccessCommand(
    int parameter, int valueHigh, int valueLow, bool expectAnswer)
{
    if (!isDorvaneDeviceConnected())
        return core::ITF_ERR_NO_DEVICE;
    // A mode that could not be read arrives here as DORVANE_DISABLED and so also takes the base
    // class's way.
    if (getDorvaneState() != DORVANE_2_DEVICE)
        return DorvaneInterface::sendBootloaderModeAccessCommand(
            parameter, valueHigh, valueLow, expectAnswer);
    core::Device* device = getParentDevice();
    if (!device) {
        logCritical(QStringLiteral("No Vandrel device for Dorvane 2 writes"));
        return core::ITF_ERR_NO_DEVICE;
    }
    core::RawParameterInterface* ram = device->getRawParameterInterface(DorvaneRamInterface);
    if (!ram) {
        logCritical(
            QStringLiteral("No raw interface \"%1\" device for Dorvane 2 writes").arg(DorvaneRamInterface));
        return core::ITF_ERR_NO_DEVICE;
    }
    // The target goes into the controller's RAM first because the frame below has no room for it.
    // If this write fails, the frame must not go out, as it would act on whatever target was set
    // before.
    const int target = ram->setParameter(core::ITF_RES_WORD, Dorvane2TargetAddress, unsigned(parameter));
    if (target != core::ITF_OK) {
        logCritical(notWritten(target));
        return target;
    }
    const unsigned char bytes[]
        = {Dorvane2AccessCommand, BridgeControl, quint8(valueLow & 0xFF), quint8(valueLow & 0xFF)};
    proto::DorvanePacket frame(bytes, 4);
    proto::Options options;
    options.addOption(proto::option::RetryCount, Dorvane2AccessRetries);
    options.addOption(proto::option::ExpectAnswer, expectAnswer);
    // This only asks for the Corvalt form: sendDorvane uses it when the box has
    // CAP_VD_CORVALT_DALI and otherwise builds the plain frame.
    options.addOption(proto::option::DorvaneCorvalt, true);
    options.addOption(proto::option::AnswerTimeout, Dorvane2AccessAnswerTimeout);
    proto::DorvanePacket* reply = nullptr;
    const int status = sendDorvane(&frame, &reply, &options, DORVANE_ACTION_WRITE);
    // Only the status matters here. The reply is freed before the status test so that both exits
    // are covered; deleting null does nothing.
    delete reply;
    if (status != core::ITF_OK) {
        logCritical(notWritten(status));
        return status;
    }
    return core::ITF_OK;
}

// Failure has two layers: the transfer's status comes first, then the result code in byte 6 of the
// reply. Only when both are good is the 16-bit value at byte 7 copied out.
int UsbVandrelDorvaneInterface::exchangeBoxParameter(
    bool set, quint16 number, quint16 setValue, quint16& value)
{
    if (!_transport || !_vandrel)
        return core::ITF_ERR_NO_DEVICE;
    const proto::VandrelReport bytes
        = set ? proto::vandrelBoxParameterSet(number, setValue) : proto::vandrelBoxParameterGet(number);
    proto::UsbVandrelPacket request(bytes.data(), int(bytes.size()));
    if (set)
        request.debugPrint();
    proto::UsbVandrelPacket reply;
    const int status = _transport->transferPacket(_vandrel->getDeviceHandle(), &request, &reply);
    if (status != core::ITF_OK)
        return status;
    const int result = proto::vandrelBoxParameterStatus(reply.getUint8(6));
    if (result == core::ITF_OK)
        value = reply.getUint16(7);
    return result;
}

int UsbVandrelDorvaneInterface::getParameter(
    core::NetworkResolution resolution, int address, unsigned int& value)
{
    quint16 read = 0;
    const int status = exchangeBoxParameter(false, quint16(address), 0, read);
    // A byte read keeps the low half: 0x1234 gives 0x34. On failure the caller's value is
    // untouched.
    if (status == core::ITF_OK)
        value = resolution == core::ITF_RES_BYTE ? (read & 0xFF) : read;
    return status;
}

int UsbVandrelDorvaneInterface::setParameter(core::NetworkResolution, int address, unsigned int value)
{
    quint16 unused = 0;
    // The resolution plays no part, and address and value are cut to 16 bits: a value of 0x12345
    // goes out as 0x2345. Callers must keep both in range.
    return exchangeBoxParameter(true, quint16(address), quint16(value), unused);
}

int UsbVandrelDorvaneInterface::startBootloader(int timeoutMs, bool& entered, int& elapsedMs)
{
    // qobject_cast gives null for a null pointer as well as for another kind of bootloader, so one
    // test covers both before the box's own function is used.
    auto* functions = qobject_cast<UsbVandrelBootloader*>(_bootloader);
    if (hasCapability(core::ITF_CAP_EMBEDDED_BOOTLOADER_FUNCTIONS) && functions)
        return functions->sendFirmwareFunction(
            UsbVandrelBootloader::FUNCTION_START_BOOTLOADER, timeoutMs, entered, elapsedMs);
    return DorvaneInterface::startBootloader(timeoutMs, entered, elapsedMs);
}

int UsbVandrelDorvaneInterface::sendBootloaderSpam(int timeMs, bool& entered, int& elapsedMs)
{
    // Each kind of bootloader has its own spam; a box without the functions
    // never gets a function request it does not know.
    if (hasCapability(core::ITF_CAP_FACTORY) && _bootloader)
        return _bootloader->sendBootloaderSpam(timeMs, entered, elapsedMs);
    return core::ITF_ERR_UNSUPPORTED_FEATURE;
}

void UsbVandrelDorvaneInterface::initializeForEnterBootloader()
{
    core::Device* device = getParentDevice();
    if (!device || device->hasCapability(core::Device::CAP_CORRECT_DV_MASTER_STATE))
        return;
    if (auto* reset = dynamic_cast<core::Parameter*>(device->getParameterInterface(DorvaneResetParameter)))
        device->setParamCallback(reset, 1);
    // Waits even when the box has no reset parameter, so the 20 ms pass on each box that gets this
    // far.
    pause(ResetPauseMs);
}

} // namespace tarvesk::itf
