/*
 * Handles a driver on a two-way DMX line that speaks RDM, the Wystrel protocol or both. The
 * constructor fixes whether RDM is used; for an RDM driver, initialisation probes for Wystrel, and
 * _wystrel then steers naming, identification and the base class's part. Initialisation reads run
 * through askAgain, which repeats failed exchanges, or askAgainOnSilence, which also gives silence
 * a second chance, so that a lost frame is not taken for a missing feature. Products that their
 * ids do not settle are told apart by legacy bytes and a walk through the driver's parameter list.
 */
#include "devices/dmx_bidir_device.h"

#include "core/database/device_info_record.h"
#include "core/interface_type.h"
#include "core/itf_error.h"
#include "core/parameters/param_type.h"
#include "core/parameters/param_unit.h"
#include "core/parameters/parameter.h"
#include "core/parameters/raw_parameter_interface.h"
#include "devices/dmx_device_raw_brask_interface.h"
#include "devices/dmx_device_raw_cur_interface.h"
#include "devices/nordhune_interfaces.h"
#include "interfaces/dmx/dmx_interface.h"
#include "interfaces/dmx/wystrel_dali_interface.h"
#include "log/logging_categories.h"
#include "protocol/dmx/rdm_packet.h"
#include "protocol/dmx/rdm_pid_names.h"
#include "protocol/options.h"
#include "protocol/wystrel/wystrel_packet.h"

namespace tarvesk::devices {

namespace {

// Applies to RDM requests as well, despite the name: exchange() sets it for both protocols.
constexpr int WystrelAnswerTimeout = 4000;
constexpr int WystrelBreakTime = 88;
// RDM requires a longer break than plain DMX512.
constexpr int RdmBreakTime = 176;
// Handed to the line as its retry count for reading and writing the serial number, which do not go
// through askAgain.
constexpr int UidRetries = 6;

// Identity addresses of the driver's parameter space, before and from version 270 on.
constexpr unsigned LayoutVersion = 270;
// In each pair the old address serves versions up to 269, the new one 270 and later.
constexpr unsigned OldLegacyId = 0x96, NewLegacyId = 0x3FE4;
constexpr unsigned OldProductId = 0x97, NewProductId = 0x3FF9;
constexpr unsigned OldOemId = 0x301, NewOemId = 0x3FF8;

// createSensorParameter appends a number counted from 1 and getParamCallback parses it back, so
// both depend on this exact prefix.
const QString SensorPrefix = QStringLiteral("sensor_value_");

// Parameters whose values are set once, during initialisation. getParamCallback reports success
// for them without asking the driver; a new fixed parameter must be listed here too, or its read
// would go to the base class.
const QStringList& rdmParameterIds()
{
    static const QStringList ids = {QStringLiteral("rdm_protocol_version"), QStringLiteral("device_model_id"),
        QStringLiteral("product_category"), QStringLiteral("software_version_id"),
        QStringLiteral("dmx512_footprint"), QStringLiteral("dmx512_personality"),
        QStringLiteral("dmx512_start_address"), QStringLiteral("subdevice_count"),
        QStringLiteral("sensor_count"), QStringLiteral("device_model_description"),
        QStringLiteral("manufacturer_label"), QStringLiteral("device_label")};
    return ids;
}

// Used for the display name only, so the other types can share one word without any effect on the
// value.
QString sensorTypeText(quint8 type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Temperature");
    case 1:
        return QStringLiteral("Voltage");
    case 2:
        return QStringLiteral("Current");
    default:
        return QStringLiteral("Other");
    }
}

// Unit codes of E1.20. One without an entry leaves the sensor usable, just without a unit.
core::ParamUnit sensorUnit(quint8 unit)
{
    switch (unit) {
    case 1:
        return core::PARAM_UNIT_TEMPERATURE_CELSIUS;
    case 2:
        return core::PARAM_UNIT_VOLT;
    case 10:
        return core::PARAM_UNIT_WATT;
    default:
        return core::PARAM_UNIT_UNDEFINED;
    }
}

// The E1.20 prefix as a factor; 0 leaves the scale as it is.
double prefixScale(quint8 prefix)
{
    // With prefix 1 a raw reading of 235 stands for 23.5; with prefix 19 a reading of 2 stands for
    // 2000. Codes not listed give 0, the same as "no prefix".
    switch (prefix) {
    case 1:
        return 0.1;
    case 2:
        return 0.01;
    case 3:
        return 0.001;
    case 4:
        return 1e-6;
    case 5:
        return 1e-9;
    case 17:
        return 10;
    case 18:
        return 100;
    case 19:
        return 1000;
    case 20:
        return 1e6;
    case 21:
        return 1e9;
    default:
        return 0;
    }
}

} // namespace

// Sent as the source of each RDM request. It must stay in a form that setSourceUid accepts,
// otherwise sendRdm refuses every request.
const QString DmxBidirDevice::ControllerUid = QStringLiteral("7e2b:00000042");

// The uid becomes the unique id string, and sendRdm uses that string as the target address, so it
// has to be a valid RDM UID.
DmxBidirDevice::DmxBidirDevice(core::Universe* universe, QString uid)
    : DmxDevice(universe)
    , _rdm(true)
{
    setConnectionStatus(CONNECTED);
    setUniqueIDString(uid);
}

// For a driver reached by Wystrel alone. Its frames are addressed by skip count and local id; the
// uid only supplies the unique id string.
DmxBidirDevice::DmxBidirDevice(core::Universe* universe, int uid, int localId, int skipCount)
    : DmxDevice(universe)
    , _rdm(false)
    , _uid(uid)
    , _localId(localId)
    , _skipCount(skipCount)
{
    setConnectionStatus(CONNECTED);
    setUniqueIDString(wystrelUidText(quint32(uid)));
}

DmxBidirDevice::~DmxBidirDevice() = default;

// Pads to eight lower-case hex digits, so 0x1A2B becomes "00001a2b". writeUniqueIdString demands
// the same length.
QString DmxBidirDevice::wystrelUidText(quint32 uid)
{
    return QStringLiteral("%1").arg(uid, 8, 16, QLatin1Char('0'));
}

core::InterfaceType DmxBidirDevice::getInterfaceType() const
{
    return core::ITF_TYPE_DMX;
}

int DmxBidirDevice::productInterfaceType() const
{
    return core::DeviceInfoRecord::DMX;
}

// Looked up on every call and null when there is no interface or it is not a DMX one, so each
// caller tests the result before using it.
itf::DmxInterface* DmxBidirDevice::dmx() const
{
    return qobject_cast<itf::DmxInterface*>(getInterface());
}

// Null until initializeInterfaces has run with a line present. The device keeps ownership.
itf::DaliInterface* DmxBidirDevice::getWystrelDaliInterface() const
{
    return _dali.get();
}

// --- Exchanges ----------------------------------------------------------------

int DmxBidirDevice::sendWystrel(proto::WystrelPacket* packet, proto::WystrelPacket** answer)
{
    // On success *answer is a new packet that the caller must delete. Otherwise it is left
    // untouched, so callers should set it to null beforehand; ITF_OK with a null answer means that
    // nothing came back.
    std::unique_ptr<proto::DmxPacket> owned;
    const int status = exchange(packet, WystrelBreakTime, owned);
    if (status == core::ITF_OK && owned && answer)
        *answer = new proto::WystrelPacket(owned.get());
    return status;
}

// One request and one answer, without any repeat. Beyond the status the content is not judged: a
// timeout event can arrive here together with ITF_OK, and the callers have to look for it.
int DmxBidirDevice::exchange(
    proto::DmxPacket* packet, int breakTime, std::unique_ptr<proto::DmxPacket>& received)
{
    itf::DmxInterface* line = dmx();
    if (!line)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    proto::Options options;
    options.addOption(proto::option::ExpectAnswer, true);
    options.addOption(proto::option::AnswerTimeout, WystrelAnswerTimeout);
    options.addOption(proto::option::BreakTime, breakTime);
    proto::DmxPacket* answer = nullptr;
    const int status = line->sendDmx(packet, &answer, &options);
    // Taken over whatever the status is, so a packet delivered along with an error is freed too,
    // and an answer left from an earlier call is dropped.
    received.reset(answer);
    return status;
}

// Fills in both addresses, so callers prepare only the PID and the data. The answer follows the
// same ownership rule as in sendWystrel.
int DmxBidirDevice::sendRdm(proto::RdmPacket* packet, proto::RdmPacket** answer)
{
    if (!dmx())
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    // A unique id string that is no RDM UID ends here, before anything is sent.
    if (!packet->setSourceUid(ControllerUid) || !packet->setTargetUid(getUniqueIDString()))
        return core::ITF_ERR_INVALID_PARAM;
    std::unique_ptr<proto::DmxPacket> owned;
    const int status = exchange(packet, RdmBreakTime, owned);
    if (status == core::ITF_OK && owned && answer)
        *answer = new proto::RdmPacket(owned.get());
    return status;
}

// A single attempt, used for live sensor readings; rdmAsk is the variant that repeats. A negative
// dataByte sends a request without data. answer is non-null only together with ITF_OK.
int DmxBidirDevice::rdmGet(quint16 pid, std::unique_ptr<proto::RdmPacket>& answer, int dataByte)
{
    proto::RdmPacket request;
    if (!request.fromPid(pid))
        return core::ITF_ERR_INVALID_PARAM;
    // Parameter data starts directly behind the header. Here it is one byte, such as the sensor
    // number.
    if (dataByte >= 0)
        request.setByte(proto::RdmPacket::HeaderSize, quint8(dataByte));
    request.checksum_recalculate();
    proto::RdmPacket* received = nullptr;
    const int status = sendRdm(&request, &received);
    answer.reset(received);
    if (status != core::ITF_OK)
        return status;
    // Only a checked acknowledgement of this PID counts: a NACK, a garbled or a
    // short answer makes nothing.
    if (!answer || answer->isTimeoutEvent() || answer->checkResponse() != proto::RdmPacket::RESPONSE_OK
        || answer->getResponseType() != proto::RdmPacket::RESPONSE_TYPE_ACK || answer->getPid() != pid) {
        // An unusable packet is dropped, so the caller cannot mistake it for a reading.
        answer.reset();
        return core::ITF_ERR_NO_REPLY;
    }
    return core::ITF_OK;
}

// The text of a GET answer: its parameter data up to the first NUL.
int DmxBidirDevice::rdmText(quint16 pid, QString& text)
{
    std::unique_ptr<proto::RdmPacket> answer;
    const int status = rdmAsk(pid, answer);
    if (status != core::ITF_OK)
        return status;
    // The last header byte gives the length of the data, but the frame may hold less. Taking the
    // smaller of the two keeps the copy inside the packet: a stated length of 32 with 20 bytes
    // received copies 20. For a frame too short even for header and checksum the difference is
    // negative, which qMax turns into an empty text.
    const int length = qMin(int(answer->getUint8(proto::RdmPacket::HeaderSize - 1)),
        answer->getDataSize() - proto::RdmPacket::HeaderSize - proto::RdmPacket::ChecksumSize);
    QByteArray bytes(
        reinterpret_cast<const char*>(answer->getData()) + proto::RdmPacket::HeaderSize, qMax(0, length));
    // Labels may be padded, so "ABC" followed by NULs becomes "ABC".
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    text = QString::fromLatin1(bytes);
    return core::ITF_OK;
}

// --- The Wystrel parameter list -------------------------------------------------

bool DmxBidirDevice::WY_findFirst()
{
    // Reduces the status to yes or no. walkTo calls findFirst itself because it needs the error
    // code.
    return findFirst() == core::ITF_OK;
}

// Starts the list by reading parameter 0. Only the status of the exchange counts; the answer is
// deleted without a look at its content.
int DmxBidirDevice::findFirst()
{
    itf::DmxInterface* line = dmx();
    if (!line)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    proto::WystrelPacket frame(proto::WystrelPacket::WY_CMD_READ);
    frame.setSkipCount(quint8(_skipCount));
    frame.setLid(quint16(_localId));
    frame.param_setNumber(0);
    frame.checksum_recalculate();
    proto::Options options;
    options.addOption(proto::option::ExpectAnswer, true);
    // The waiting time depends on the skip count, unlike the fixed one in exchange().
    options.addOption(proto::option::AnswerTimeout, DmxDeviceRawBraskInterface::answerTimeoutFor(_skipCount));
    proto::DmxPacket* received = nullptr;
    const int status = line->sendDmx(&frame, &received, &options);
    delete received;
    return status;
}

// True means that the exchange went through, not that an entry came. Without an entry number and
// value keep their old content, so pass answered to tell the cases apart; it may be null.
bool DmxBidirDevice::WY_findNext(
    unsigned short previous, unsigned short& number, unsigned short& value, bool* answered)
{
    bool came = false;
    const int status = findNext(previous, number, value, came);
    if (answered)
        *answered = came;
    return status == core::ITF_OK;
}

int DmxBidirDevice::findNext(
    unsigned short previous, unsigned short& number, unsigned short& value, bool& answered)
{
    // Cleared first, so every early return reports no entry.
    answered = false;
    itf::DmxInterface* line = dmx();
    if (!line)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    // FIND: the READ command with its sub-command bit, asking for the entry after `previous`.
    proto::WystrelPacket frame(proto::WystrelPacket::WY_CMD_READ);
    frame.cmd_setSubCommand(true);
    frame.param_setNumber(previous);
    frame.setSkipCount(quint8(_skipCount));
    frame.setLid(quint16(_localId));
    frame.checksum_recalculate();
    proto::Options options;
    options.addOption(proto::option::ExpectAnswer, true);
    options.addOption(proto::option::AnswerTimeout, DmxDeviceRawBraskInterface::answerTimeoutFor(_skipCount));
    proto::DmxPacket* received = nullptr;
    const int status = line->sendDmx(&frame, &received, &options);
    std::unique_ptr<proto::DmxPacket> owned(received);
    if (status != core::ITF_OK)
        return status;
    // A timeout event or a frame that is too short is no error: the status stays ITF_OK and
    // answered stays false. The size is tested before bytes are taken from fixed offsets.
    if (owned && !owned->isTimeoutEvent() && owned->getDataSize() >= proto::WystrelPacket::FrameSize) {
        // The entry number is the single byte 4, hence at most 255. The value has its low byte
        // first: 0x69 in byte 6 and 0x00 in byte 7 give 105.
        number = owned->getUint8(4);
        value = quint16(owned->getUint8(6) | owned->getUint8(7) << 8);
        answered = true;
    }
    return core::ITF_OK;
}

// Walks the list to the wanted number. Bounded: a driver that never lists it
// (nor ends its list with 0), or that keeps leaving steps unanswered, ends the
// walk without it. An exchange that fails is asked again like the device's
// other reads: a lost frame is no end of the list, whose entry would tell
// the product apart.
int DmxBidirDevice::walkTo(unsigned short wanted, unsigned short& value)
{
    // The walk begins only once find-first went through. Retries cover failed exchanges; an
    // unanswered find-next is handled in the loop below.
    int status = askAgain(QStringLiteral("Parameter list find-first"), [&](bool& settled) {
        const int sent = findFirst();
        settled = sent == core::ITF_OK;
        return sent;
    });
    if (status != core::ITF_OK)
        return status;
    // Each answer supplies the starting point of the next request. With a list of 3, 9 and 170 and
    // 170 wanted, the requests ask for what follows 0, 3 and 9, and the third answer ends the
    // walk.
    unsigned short number = 0;
    int silent = 0;
    for (int step = 0; step < MaxWalkSteps; ++step) {
        // After a silent step number has not moved, so the same entry is asked for again.
        const unsigned short previous = number;
        unsigned short found = 0;
        unsigned short foundValue = 0;
        bool answered = false;
        status = askAgain(QStringLiteral("Parameter list find-next"), [&](bool& settled) {
            const int sent = findNext(previous, found, foundValue, answered);
            settled = sent == core::ITF_OK;
            return sent;
        });
        if (status != core::ITF_OK)
            return status;
        if (!answered) {
            // Counts silent steps in a row, as any answer sets it back to 0. Giving up yields
            // ITF_ERR_NOT_FOUND, which recogniseProduct treats as "not listed" and not as a failed
            // read.
            if (++silent > MaxSilentRepeats)
                return core::ITF_ERR_NOT_FOUND;
            continue;
        }
        silent = 0;
        if (found == wanted) {
            value = foundValue;
            return core::ITF_OK;
        }
        // Entry numbers must rise. 0 marks the end of the list, and a number that does not exceed
        // the previous one would send the walk in circles. The match is tested before this, so the
        // wanted entry is accepted first.
        if (found == 0 || found <= previous)
            return core::ITF_ERR_NOT_FOUND;
        number = found;
    }
    return core::ITF_ERR_NOT_FOUND;
}

// Returns -1 both when the entry is not listed and when reading failed; 0 is a real value. Code
// that must tell the two failures apart has to call walkTo.
int DmxBidirDevice::findMaxCurrent()
{
    unsigned short value = 0;
    return walkTo(MaxCurrentParameter, value) == core::ITF_OK ? int(value) : -1;
}

// --- Initialisation -------------------------------------------------------------

int DmxBidirDevice::probeWystrel()
{
    // The status only says whether the question could be settled: a driver without Wystrel gives
    // ITF_OK too. The finding itself is in _wystrel, set when an answer with a valid checksum
    // arrives.
    proto::WystrelPacket frame(proto::WystrelPacket::WY_CMD_GUID);
    frame.setSkipCount(quint8(_skipCount));
    frame.setLid(quint16(_localId));
    frame.checksum_recalculate();
    const int status = askAgainOnSilence(QStringLiteral("Wystrel probe"), [&](bool& settled) {
        std::unique_ptr<proto::DmxPacket> owned;
        int status = exchange(&frame, WystrelBreakTime, owned);
        // Assumed settled from the start, so the returns for silence and for a good answer end the
        // repeats. Only a path that falls through to the bottom clears it and causes another
        // attempt.
        settled = true;
        // Nobody answered, as the box reported it.
        if (status == core::ITF_ERR_NO_REPLY
            || (status == core::ITF_OK && (!owned || owned->getDataSize() == 0 || owned->isTimeoutEvent())))
            return int(core::ITF_ERR_NO_REPLY);
        // A failed exchange, or an answer that cannot be read, says nothing
        // of Wystrel: asked again, as a failed GUID request of the search is.
        if (status == core::ITF_OK) {
            const proto::WystrelPacket answer(owned.get());
            if (owned->isFrameError())
                status = core::ITF_ERR_PACKET_FRAME;
            else if (!answer.checksum_isValid())
                status = core::ITF_ERR_PACKET_CHECKSUM;
            else {
                qCDebug(service::loggerGlog()) << "Has wystrel support";
                _wystrel = true;
                return int(core::ITF_OK);
            }
        }
        settled = false;
        return status;
    });
    // Silent twice: a driver without Wystrel.
    return status == core::ITF_ERR_NO_REPLY ? int(core::ITF_OK) : status;
}

// Asks until there is a verdict. ITF_OK comes with a checked answer, ITF_ERR_NO_REPLY means
// silence in the final round, ITF_ERR_UNSUPPORTED_PARAMETER means a valid response other than an
// acknowledgement, and the remaining codes mean a failed exchange or a request that could not be
// built. readable may be empty; if given, it tests whether the content is what was asked for.
int DmxBidirDevice::rdmAsk(quint16 pid, std::unique_ptr<proto::RdmPacket>& answer, int dataByte,
    const std::function<bool(const proto::RdmPacket&)>& readable)
{
    const QString what = dataByte < 0
        ? QStringLiteral("RDM GET %1").arg(proto::rdmPidName(pid))
        : QStringLiteral("RDM GET %1 %2").arg(proto::rdmPidName(pid)).arg(dataByte);
    const int status = askAgainOnSilence(what, [&](bool& settled) {
        // Drops the answer of the previous attempt, and the request is built afresh each time.
        answer.reset();
        proto::RdmPacket request;
        settled = true;
        if (!request.fromPid(pid))
            return int(core::ITF_ERR_INVALID_PARAM);
        if (dataByte >= 0)
            request.setByte(proto::RdmPacket::HeaderSize, quint8(dataByte));
        request.checksum_recalculate();
        proto::RdmPacket* received = nullptr;
        int status = sendRdm(&request, &received);
        answer.reset(received);
        if (status == core::ITF_ERR_NO_REPLY
            || (status == core::ITF_OK && (!answer || answer->getDataSize() == 0 || answer->isTimeoutEvent())))
            return int(core::ITF_ERR_NO_REPLY);
        // The order counts: frame, checksum and PID are checked before the response type, so a
        // damaged packet is not read as a refusal. A refusal is final, whereas content that
        // readable rejects is asked for again.
        if (status == core::ITF_OK) {
            if (answer->isFrameError())
                status = core::ITF_ERR_PACKET_FRAME;
            else if (answer->checkResponse() != proto::RdmPacket::RESPONSE_OK || answer->getPid() != pid)
                status = core::ITF_ERR_PACKET_CHECKSUM;
            else if (answer->getResponseType() != proto::RdmPacket::RESPONSE_TYPE_ACK)
                // the responder answered clean that it has nothing for this PID
                return int(core::ITF_ERR_UNSUPPORTED_PARAMETER);
            else if (readable && !readable(*answer))
                // checked, but not what was asked (too short, another sensor's)
                status = core::ITF_ERR_PACKET_LENGTH;
            else
                return int(core::ITF_OK);
        }
        settled = false;
        return status;
    });
    // Callers may use answer only after ITF_OK; with any other status it is null, even if a packet
    // had arrived.
    if (status != core::ITF_OK)
        answer.reset();
    return status;
}

// Runs a second full round only when the first ended in silence. In the worst case once is
// therefore called 2 * (MaxRetries + 1) times. Silence in the second round is returned as the
// result.
int DmxBidirDevice::askAgainOnSilence(const QString& what, const std::function<int(bool& settled)>& once)
{
    const int status = askAgain(what, once);
    if (status != core::ITF_ERR_NO_REPLY)
        return status;
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("%1 of %2 went unanswered; asked once more").arg(what, getUniqueIDString());
    return askAgain(what, once);
}

// once reports through settled whether its status is final, which can be a success as well as a
// clear refusal. Unsettled attempts are repeated, MaxRetries + 1 in all: a MaxRetries of 2 would
// mean three calls. When they run out, the last status is returned.
int DmxBidirDevice::askAgain(const QString& what, const std::function<int(bool& settled)>& once)
{
    int status = core::ITF_OK;
    for (int attempt = 0; attempt <= MaxRetries; ++attempt) {
        // Reset for each attempt, so a callback that does not touch it is repeated.
        bool settled = false;
        status = once(settled);
        if (settled)
            return status;
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("%1 of %2 failed: %3").arg(what, getUniqueIDString(), core::itfErrorToString(status));
    }
    qCWarning(service::loggerGlog()).noquote() << QStringLiteral(GLOG_PREFIX "%1 of %2 failed %3 times: %4")
                                                      .arg(what, getUniqueIDString())
                                                      .arg(MaxRetries + 1)
                                                      .arg(core::itfErrorToString(status));
    return status;
}

// Tells a driver that lacks an item from one that could not be read. Initialisation skips the item
// in the first case and stops in the second. ITF_OK is not included, so callers test it
// separately.
bool DmxBidirDevice::answeredClean(int status)
{
    return status == core::ITF_ERR_NO_REPLY || status == core::ITF_ERR_UNSUPPORTED_PARAMETER;
}

// Reads the device info with its sensors, then the model description, manufacturer label and
// device label. An item the driver lacks is skipped, but the first read that kept failing ends the
// whole sequence with its status. _wystrel must be settled beforehand, as it decides about name
// and manufacturer.
int DmxBidirDevice::initializeRdmInfo()
{
    std::unique_ptr<proto::RdmPacket> answer;
    // Makes a packet without complete device info count as a failed attempt, so it is asked for
    // again.
    int status = rdmAsk(proto::E120_DEVICE_INFO, answer, -1,
        [](const proto::RdmPacket& packet) { return packet.getDeviceInfo().has_value(); });
    if (status != core::ITF_OK && !answeredClean(status))
        return status;
    if (status == core::ITF_OK) {
        if (const std::optional<proto::RdmPacket::DeviceInfo> info = answer->getDeviceInfo()) {
            createIntParameter(QStringLiteral("rdm_protocol_version"), QStringLiteral("RDM protocol version"),
                info->protocolVersion);
            createIntParameter(
                QStringLiteral("device_model_id"), QStringLiteral("Device model ID"), info->deviceModelId);
            createIntParameter(QStringLiteral("product_category"), QStringLiteral("Product category"),
                info->productCategory);
            createIntParameter(QStringLiteral("software_version_id"), QStringLiteral("Software version ID"),
                info->softwareVersion);
            createIntParameter(
                QStringLiteral("dmx512_footprint"), QStringLiteral("DMX512 Footprint"), info->dmxFootprint);
            createIntParameter(QStringLiteral("dmx512_personality"), QStringLiteral("DMX512 Personality"),
                info->dmxPersonality);
            createIntParameter(QStringLiteral("dmx512_start_address"), QStringLiteral("DMX512 Start address"),
                info->dmxStartAddress);
            createIntParameter(
                QStringLiteral("subdevice_count"), QStringLiteral("Subdevice count"), info->subDeviceCount);
            createIntParameter(
                QStringLiteral("sensor_count"), QStringLiteral("Sensor count"), info->sensorCount);
            // A sensor whose definition could not be read would show its
            // value on a wrong scale: the driver could not be read.
            for (int i = 0; i < info->sensorCount; ++i) {
                // The sensor read reports through this variable, because createSensorParameter
                // returns a parameter even when the definition could not be read.
                int definition = core::ITF_OK;
                createSensorParameter(i, &definition);
                if (definition != core::ITF_OK && !answeredClean(definition))
                    return definition;
            }
        }
    }

    QString text;
    status = rdmText(proto::E120_DEVICE_MODEL_DESCRIPTION, text);
    if (status != core::ITF_OK && !answeredClean(status))
        return status;
    if (status == core::ITF_OK) {
        // Only a plain RDM driver is named after this text. A Wystrel driver goes through
        // Device::initializeDeviceInfo afterwards.
        if (!_wystrel)
            setName(text);
        createStringParameter(
            QStringLiteral("device_model_description"), QStringLiteral("Device model description"), text);
    }

    status = rdmText(proto::E120_MANUFACTURER_LABEL, text);
    if (status != core::ITF_OK && !answeredClean(status))
        return status;
    if (status == core::ITF_OK) {
        if (!_wystrel)
            setManufacturerString(text);
        // The limit is lower than the 200 used in readProductIdentifiers: with OEM id 150 this
        // parameter is still created.
        if (!isOwnProduct(100))
            createStringParameter(
                QStringLiteral("manufacturer_label"), QStringLiteral("Manufacturer label"), text);
        // Asked for only when the manufacturer label could be read; a driver without that label
        // gets no device_label parameter.
        status = rdmText(proto::E120_DEVICE_LABEL, text);
        if (status != core::ITF_OK && !answeredClean(status))
            return status;
        if (status == core::ITF_OK)
            createStringParameter(QStringLiteral("device_label"), QStringLiteral("Device label"), text);
    }
    return core::ITF_OK;
}

// A driver found through Wystrel needs no probe and no RDM reads. For an RDM driver the probe
// comes first, because initializeRdmInfo depends on its result, and the base class takes part only
// if Wystrel was found.
int DmxBidirDevice::initializeDeviceInfo(service::AbstractDatabase* database)
{
    if (!_rdm) {
        _wystrel = true;
        return Device::initializeDeviceInfo(database);
    }
    // A driver whose Wystrel side could not be told is not listed as a
    // plain RDM driver: it was found but could not be read.
    int status = probeWystrel();
    if (status != core::ITF_OK)
        return status;
    status = initializeRdmInfo();
    if (status != core::ITF_OK)
        return status;
    return _wystrel ? Device::initializeDeviceInfo(database) : core::ITF_OK;
}

// Repeated calls keep an existing _brask and _dali. _dali needs a line, so without one it is left
// for a later call.
void DmxBidirDevice::initializeInterfaces()
{
    // Must exist before the Nordhune interfaces are added, since the factory below passes it to
    // each of them.
    if (!_brask) {
        _brask = new DmxDeviceRawBraskInterface(this, core::presmondeInterface());
        addRawParameterInterface(_brask, true);
    }
    itf::DmxInterface* line = dmx();
    if (!_dali && line)
        _dali = std::make_unique<itf::WystrelDaliInterface>(this, line);
    addNordhuneInterfaces(*this, [&](const QString& name, int chip, MemoryLocation memory) {
        return new DmxDeviceRawCurInterface(this, name, _brask, line, chip, memory, _skipCount, _localId);
    });
}

// --- RDM parameters ---------------------------------------------------------------

core::Parameter* DmxBidirDevice::createIntParameter(
    QString identifier, QString displayName, unsigned int value)
{
    // The value is set once, after the device has accepted the parameter, and is not read again
    // through getParamCallback. The result is null if the device refuses it.
    auto* param = new core::Parameter(identifier, core::ITF_RES_BYTE, core::Parameter::PARAM_READ_ONLY);
    param->setParameterType(core::PARAM_TYPE_NUMBER);
    param->setGroup(QStringLiteral("RDM"));
    param->setDisplayName(displayName);
    if (!addParameter(param)) {
        // A refused parameter still belongs to this method, which has to delete it.
        delete param;
        return nullptr;
    }
    param->setActualValue(QVariant(value));
    return param;
}

core::Parameter* DmxBidirDevice::createStringParameter(QString identifier, QString displayName, QString value)
{
    auto* param = new core::Parameter(identifier, core::ITF_RES_BYTE, core::Parameter::PARAM_READ_ONLY);
    param->setParameterType(core::PARAM_TYPE_STRING);
    param->setGroup(QStringLiteral("RDM"));
    param->setDisplayName(displayName);
    if (!addParameter(param)) {
        delete param;
        return nullptr;
    }
    // The text is stored inside double quotes, so the label Spot becomes "Spot" with the quotes as
    // part of the value.
    param->setActualValue(QVariant(QStringLiteral("\"%1\"").arg(value)));
    return param;
}

core::Parameter* DmxBidirDevice::createSensorParameter(int sensorIndex, int* status)
{
    // status may be null. It reports only the definition read: if the parameter itself cannot be
    // added, the result is null while *status is ITF_OK.
    if (status)
        *status = core::ITF_OK;
    // RDM counts sensors from 0, the identifiers from 1: index 0 becomes sensor_value_1. The value
    // stays 0 until the first read.
    core::Parameter* param = createIntParameter(SensorPrefix + QString::number(sensorIndex + 1),
        QStringLiteral("Sensor value %1").arg(sensorIndex + 1), 0);
    if (!param)
        return nullptr;
    // E1.20 sensor values are signed 16-bit.
    param->setMinValue(QVariant(-32768));
    param->setMaxValue(QVariant(32767));
    // Asked like the other GETs: the definition gives the value its unit and
    // scale. Only the responder's clean "none" leaves the parameter without.
    std::unique_ptr<proto::RdmPacket> answer;
    // The sensor number in the answer must match, or a late reply about another sensor would give
    // this one the wrong unit and scale. A mismatch is asked for again.
    const int read = rdmAsk(
        proto::E120_SENSOR_DEFINITION, answer, sensorIndex, [sensorIndex](const proto::RdmPacket& packet) {
            const std::optional<proto::RdmPacket::SensorDefinition> definition = packet.getSensorDefinition();
            return definition && definition->sensorNumber == sensorIndex;
        });
    if (status)
        *status = read;
    // The parameter was already added with a plain name and no unit; the caller decides by the
    // status whether that will do.
    if (read != core::ITF_OK)
        return param;
    const std::optional<proto::RdmPacket::SensorDefinition> definition = answer->getSensorDefinition();
    param->setUnit(sensorUnit(definition->unit));
    // A factor of 0 tests as false and leaves the scale alone.
    if (const double scale = prefixScale(definition->prefix))
        param->setScale(scale);
    QString description = definition->description;
    const int nul = description.indexOf(QChar(0));
    if (nul >= 0)
        description.truncate(nul);
    // Produces names such as "Sensor value 1 : Temperature (Heatsink)". Type and description go in
    // with one arg call, so a "%1" inside the driver's text is not replaced.
    param->setDisplayName(QStringLiteral("Sensor value %1 : %2 (%3)")
                              .arg(sensorIndex + 1)
                              .arg(sensorTypeText(definition->type), description));
    return param;
}

int DmxBidirDevice::getParamCallback(core::Parameter* param)
{
    if (!param)
        return core::ITF_ERR_INVALID_PARAM;
    const QString& id = param->getIdentifier();
    // These were read during initialisation; the stored value stands and nothing is sent.
    if (rdmParameterIds().contains(id))
        return core::ITF_OK;
    // sensor_value_3 asks for RDM sensor 2. The range 1 to 255 makes sure that the number minus 1
    // fits the single data byte and is never negative, which rdmGet would take as "no data".
    if (_rdm && id.startsWith(SensorPrefix)) {
        bool ok = false;
        const int sensor = id.mid(SensorPrefix.size()).toInt(&ok);
        if (!ok || sensor < 1 || sensor > 255)
            return core::ITF_ERR_INVALID_PARAM;
        std::unique_ptr<proto::RdmPacket> answer;
        const int status = rdmGet(proto::E120_SENSOR_VALUE, answer, sensor - 1);
        if (status != core::ITF_OK)
            return status;
        // The present value sits in the low 16 bits of the reading and is taken as signed, so
        // 0xFFF6 becomes -10.
        const std::optional<quint64> reading = answer->getSensorValue();
        if (!reading)
            return core::ITF_ERR_NO_REPLY;
        // E1.20 sensor values are signed 16-bit.
        param->setActualValue(QVariant(int(qint16(quint16(*reading & 0xFFFF)))));
        return core::ITF_OK;
    }
    return Device::getParamCallback(param);
}

// --- Identity -------------------------------------------------------------------

unsigned DmxBidirDevice::getProductIdAddress() const
{
    // The place of the id moved with the parameter layout, so the version must be known before
    // this is asked.
    return getVersion() < LayoutVersion ? OldProductId : NewProductId;
}

unsigned DmxBidirDevice::getOemIdAddress() const
{
    return getVersion() < LayoutVersion ? OldOemId : NewOemId;
}

// Two ways to qualify: an OEM id from 1 to oemLimit, or OEM id 0 together with product id 8 or
// higher and version 240 or later. With OEM id 0 and version 240, product 8 qualifies and product
// 7 does not.
bool DmxBidirDevice::isOwnProduct(unsigned oemLimit) const
{
    const unsigned oem = getOemId();
    return (oem >= 1 && oem <= oemLimit) || (oem == 0 && getProductId() >= 8 && getVersion() >= 240);
}

// Does nothing for a plain RDM driver. Otherwise recognition runs only if the ids were read
// without error and do not already mark an own product.
int DmxBidirDevice::readProductIdentifiers()
{
    if (!_wystrel)
        return core::ITF_OK;
    const int status = Device::readProductIdentifiers();
    if (status != core::ITF_OK || isOwnProduct(200))
        return status;
    return recogniseProduct();
}

// Older drivers carry no product and OEM id of the maker; their legacy
// identification byte, the version word and parameter 170 tell the product.
// A driver that answers clean that it has no such parameter keeps the
// identifiers as read; a read or walk that kept failing leaves the product
// untold (the driver could not be read), never guessed.
int DmxBidirDevice::recogniseProduct()
{
    // The legacy bytes are read through this interface, so before initializeInterfaces has run the
    // ids simply stay as read.
    if (!_brask)
        return core::ITF_OK;
    // Shared exit for failed reads. A clean "no such parameter" is logged but becomes ITF_OK;
    // other errors go to the caller.
    const auto stopped = [this](int status) {
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("Product recognition of %1 stopped: read failed (%2)")
                   .arg(getUniqueIDString())
                   .arg(status);
        return status == core::ITF_ERR_UNSUPPORTED_PARAMETER ? int(core::ITF_OK) : status;
    };
    unsigned a = 0;
    int status = _brask->getParameter(
        core::ITF_RES_BYTE, int(getVersion() < LayoutVersion ? OldLegacyId : NewLegacyId), a);
    if (status != core::ITF_OK)
        return stopped(status);
    // With this bit set the byte alone decides: 0x47 gives product 10 and 0x40 gives 11. Neither
    // the word at address 0 nor the parameter list is read.
    if (a & 0x40) {
        setProductId((a & 0x0F) == 7 ? 10 : 11);
        setOemId(0);
        return core::ITF_OK;
    }
    unsigned b = 0;
    // Needed only for case 4 below but read for all, so a failure here ends the recognition for
    // the other cases as well.
    status = _brask->getParameter(core::ITF_RES_WORD, 0, b);
    if (status != core::ITF_OK)
        return stopped(status);
    // The value of parameter 170, or 0 where the driver's list does not give it.
    const auto maxCurrent = [this](int& walked) {
        // Hands the walk's status out through its argument, because the value 0 alone does not say
        // whether the entry was missing or the read failed.
        unsigned short value = 0;
        walked = walkTo(MaxCurrentParameter, value);
        return walked == core::ITF_OK ? value : static_cast<unsigned short>(0);
    };
    int walked = core::ITF_OK;
    // The low four bits choose the family. In case 4, 0x84 gives product 17; 0x04 gives 31 if the
    // top bit of the word is set, else 18. In case 6 a value of 105 gives 21, 50 gives 20 and
    // anything else, including a missing entry, 22. Case 7 works likewise with 15, 14 and 16.
    switch (a & 0x0F) {
    case 4:
        setProductId((a & 0x80) ? 17 : ((b & 0x8000) ? 31 : 18));
        setOemId(0);
        break;
    case 5:
        setProductId(19);
        setOemId(0);
        break;
    case 6: {
        setOemId(0);
        const unsigned short value = maxCurrent(walked);
        setProductId(value == 105 ? 21 : (value == 50 ? 20 : 22));
        break;
    }
    case 7: {
        setOemId(0);
        const unsigned short value = maxCurrent(walked);
        setProductId(value == 105 ? 15 : (value == 50 ? 14 : 16));
        break;
    }
    default:
        // No known family: product and OEM id stay as they were read.
        break;
    }
    // walked keeps ITF_OK in the cases that need no walk. A list without the entry is a valid
    // outcome; any other error is reported.
    if (walked != core::ITF_OK && walked != core::ITF_ERR_NOT_FOUND)
        return stopped(walked);
    return core::ITF_OK;
}

// --- Unique id ------------------------------------------------------------------

QString DmxBidirDevice::readUniqueIdString()
{
    // Asks the driver for its serial number and returns it as eight hex digits. Every failure
    // gives a null string, so the caller cannot see the reason except in the log. The unique id
    // held by this object is not changed.
    itf::DmxInterface* line = dmx();
    if (!line)
        return QString();
    proto::WystrelPacket frame(proto::WystrelPacket::WY_CMD_GUID);
    frame.setSkipCount(quint8(_skipCount));
    frame.setLid(quint16(_localId));
    frame.checksum_recalculate();
    proto::Options options;
    options.addOption(proto::option::AnswerTimeout, DmxDeviceRawBraskInterface::answerTimeoutFor(_skipCount));
    options.addOption(proto::option::ExpectAnswer, true);
    options.addOption(proto::option::RetryCount, UidRetries);
    proto::DmxPacket* received = nullptr;
    const int status = line->sendDmx(&frame, &received, &options);
    std::unique_ptr<proto::DmxPacket> owned(received);
    if (status != core::ITF_OK)
        return QString();
    if (!owned || owned->getDataSize() == 0) {
        qCDebug(service::loggerGlog()) << "No reply for GUID";
        return QString();
    }
    // Stricter than the probe: besides the checksum, the frame must be marked as an answer and as
    // a GUID one, since its content is used as the identity.
    const proto::WystrelPacket answer(owned.get());
    if (owned->isTimeoutEvent() || !answer.cmd_isAnswer() || !answer.cmd_isGUID()
        || !answer.checksum_isValid()) {
        qCWarning(service::loggerGlog()).noquote() << GLOG_PREFIX << "Invalid reply for GUID";
        return QString();
    }
    const QString text = wystrelUidText(answer.getUid());
    qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Found a device with UID: %1").arg(text);
    return text;
}

int DmxBidirDevice::writeUniqueIdString(QString uidStr)
{
    // Eight hex digits are required, with an upper limit of 0x7FFFFFFF: "7fffffff" is accepted,
    // "80000000" and "1a2b" are not. All checks come before the line is used.
    bool ok = false;
    const qint64 uid = uidStr.toLongLong(&ok, 16);
    if (uidStr.size() != 8 || !ok || uid < 0 || uid > 0x7FFFFFFF)
        return core::ITF_ERR_INVALID_PARAM;
    // The conversion in base 16 also accepts a prefix or a sign, so "0x12ab34" would pass the
    // length test above; this loop refuses it.
    for (QChar c : uidStr) {
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c))
            return core::ITF_ERR_INVALID_PARAM;
    }
    itf::DmxInterface* line = dmx();
    if (!line)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    // Addressed by skip count and local id; the uid field carries the new serial number.
    proto::WystrelPacket frame(proto::WystrelPacket::WY_CMD_WSNUM);
    frame.setSkipCount(quint8(_skipCount));
    frame.setLid(quint16(_localId));
    frame.setUid(quint32(uid));
    frame.checksum_recalculate();
    proto::Options options;
    options.addOption(proto::option::AnswerTimeout, DmxDeviceRawBraskInterface::answerTimeoutFor(_skipCount));
    options.addOption(proto::option::ExpectAnswer, true);
    options.addOption(proto::option::RetryCount, UidRetries);
    proto::DmxPacket* received = nullptr;
    const int status = line->sendDmx(&frame, &received, &options);
    std::unique_ptr<proto::DmxPacket> owned(received);
    if (status != core::ITF_OK)
        return core::ITF_ERR_INVALID_PARAM;
    // The write may still have taken effect: only the confirmation is missing.
    if (!owned || owned->getDataSize() == 0 || owned->isTimeoutEvent()) {
        qCDebug(service::loggerGlog()) << "No reply for GUID";
        return core::ITF_ERR_NO_REPLY;
    }
    const proto::WystrelPacket answer(owned.get());
    if (!answer.cmd_isAnswer() || !answer.cmd_isWriteSerialNum() || !answer.checksum_isValid()) {
        qCWarning(service::loggerGlog()).noquote() << GLOG_PREFIX << "Invalid reply for GUID";
        return core::ITF_ERR_TRANSFER;
    }
    // The driver reports the number it now holds. Comparing it with the requested one is what
    // makes the write count as done; a different number is an error, although the driver did
    // answer properly.
    const quint32 stored = answer.getUid();
    if (stored != quint32(uid)) {
        qCCritical(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("Incorrectly wrote serial number %1 to device, actual serial number became %2")
                   .arg(uidStr, wystrelUidText(stored));
        return core::ITF_ERR_INVALID_PARAM;
    }
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("Successfully wrote serial number %1 to device").arg(uidStr);
    // This object's own unique id string stays as it was, so a caller that relies on it has to
    // update it.
    return core::ITF_OK;
}

} // namespace tarvesk::devices
