/*
 * Checks and sends one client-chosen frame through a Dorvane universe and returns what the bus
 * answers. checkValues refuses bad values before anything is looked up, so handleRequest and its
 * helpers rely on the sizes and ranges it enforces. handleRequest resolves the universe, writes
 * the scratch register if one is given, then branches on dv2TypeOf: sendRaw uses the Dorvane
 * interface, sendDv2 the SPI interface of the same universe. Both branches end in the base's
 * buildResponse, which sets the reply or throws.
 */
#include "service/rpc/rpc_methods/protocol/rpc_dorvane_send.h"

#include "core/itf_error.h"
#include "core/network_interface.h"
#include "core/parameters/raw_parameter_interface.h"
#include "core/universe.h"
#include "devices/usb_vandrel_device.h"
#include "interfaces/dmx/spi_interface.h"
#include "interfaces/dorvane/dorvane_interface.h"
#include "interfaces/usb_vandrel_dorvane_interface.h"
#include "protocol/dorvane/dorvane_packet.h"
#include "protocol/dorvane/dorvane_raw_frame.h"
#include "protocol/options.h"
#include "protocol/spi/spi_packet.h"
#include "protocol/usb/vandrel_dorvane_request.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_send_context.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <cmath>
#include <memory>

namespace tarvesk::service {

namespace {

namespace option = proto::option;

const QString kDataType = QStringLiteral("data_type");
const QString kScratchReg = QStringLiteral("scratch_reg");
const QString kAddress = QStringLiteral("address");
const QString kNordhune = QStringLiteral("nordhune");
const QString kRetry = QStringLiteral("retry");
const QString kRetryCount = QStringLiteral("retry_count");
constexpr int MaxRetry = 255;

// The values double as indexes into dv2Table, so enumerators and rows must keep the same order.
// NOT_DV2 has no row and must stay last.
enum Dv2Type { DV2_STATUS, DV2_QUERY, DV2_READ, DV2_WRITE, DV2_HOST_COMMAND, NOT_DV2 };

// What each DV2 frame builder takes of "bytes": b0, b1, b2 are its first three.
const struct Dv2Row
{
    // Must equal the row's own index: dv2TypeOf returns this field and rowOf indexes with it.
    Dv2Type type;
    const char* name;
    // Inclusive bounds on the size of "bytes", enforced by checkCount; dv2_write takes 2 or 3, the
    // register plus one or two data bytes.
    int minBytes;
    int maxBytes;
} dv2Table[] = {
    {DV2_STATUS, "dv2_status", 1, 3},             // b0 b1 b2 (absent: 0)
    {DV2_QUERY, "dv2_query", 1, 3},               // the payload
    {DV2_READ, "dv2_read", 2, 2},                 // register, count 1..8
    {DV2_WRITE, "dv2_write", 2, 3},               // register, one or two data bytes
    {DV2_HOST_COMMAND, "dv2_host_command", 1, 5}, // command 0..3, length field 0..7, payload
};
// These three limit the value of single bytes, which the element counts in dv2Table cannot
// express.
constexpr int MaxReadCount = 8;
constexpr int MaxHostCommand = 3;
constexpr int MaxLengthField = 7;

// The match is exact and case-sensitive. A missing, non-string or unknown value gives NOT_DV2, so
// such a request takes the raw path and has to meet the raw size limits.
Dv2Type dv2TypeOf(RpcRequest* request)
{
    RpcValue* value = request->getParam(kDataType);
    const QString text
        = value && value->getType() == RpcValue::RPC_VALUE_STRING ? value->getStringValue() : QString();
    for (const Dv2Row& row : dv2Table) {
        if (text == QLatin1String(row.name))
            return row.type;
    }
    return NOT_DV2;
}

// NOT_DV2 must not be passed: its value 5 lies past the five rows. DV2_READ, for example, is 2 and
// picks the third row.
const Dv2Row& rowOf(Dv2Type type)
{
    return dv2Table[type];
}

// Bytes past the end read as 0, which lets callers leave out trailing optional bytes. The cast
// keeps 0xFF at 255 where char is signed; a negative index is not caught.
quint8 byteAt(const QByteArray& bytes, int i)
{
    return i < bytes.size() ? quint8(bytes.at(i)) : 0;
}

// A missing parameter reads as -1, the same as the declared default, so both mean that no register
// is written.
int scratchRegisterOf(RpcRequest* request)
{
    RpcValue* value = request->getParam(kScratchReg);
    return value ? value->getIntegerValue() : -1;
}

// Spreads "bytes" over the arguments of the matching packet setter and passes on its result;
// sendDv2 turns false into a refusal. The sizes must already have been checked against dv2Table.
bool buildDv2Frame(proto::SpiPacket& packet, Dv2Type type, quint8 address, const QByteArray& bytes)
{
    switch (type) {
    case DV2_STATUS:
        return packet.DV2_setStatusCommand(byteAt(bytes, 0), byteAt(bytes, 1), byteAt(bytes, 2), false);
    case DV2_QUERY:
        return packet.DV2_setQueryCommand(address, bytes);
    case DV2_READ:
        return packet.DV2_setReadCommand(address, byteAt(bytes, 0), byteAt(bytes, 1), true);
    case DV2_WRITE:
        // With bytes 5, 1, 2 the register is 5 and the data is 1, 2.
        return packet.DV2_setWriteCommand(address, byteAt(bytes, 0), bytes.mid(1), true);
    case DV2_HOST_COMMAND:
        // The setter takes the payload before the length field, unlike the order in "bytes": 2, 3,
        // 10, 20 means command 2, length field 3, payload 10, 20. With a single byte the payload
        // is empty and the length field 0.
        return packet.DV2_setHostCommand(address, byteAt(bytes, 0), bytes.mid(2), byteAt(bytes, 1), true);
    case NOT_DV2:
        break;
    }
    return false;
}

} // namespace

RpcDorvaneSend::RpcDorvaneSend()
    : RpcSend(QStringLiteral("dorvane.send"))
{ }

QList<RpcRequestParameter> RpcDorvaneSend::inputParameters() const
{
    QList<RpcRequestParameter> parameters = RpcSend::inputParameters();
    parameters << RpcRequestParameter(
        RpcRequestEnums::PARAM_EXPECT_ANSWER, false, false, RpcRequestEnums::TYPE_BOOL)
               << RpcRequestParameter(
                      RpcRequestEnums::PARAM_BUS_ADDRESS, QVariant(), false, RpcRequestEnums::TYPE_INTEGER)
               << RpcRequestParameter(RpcRequestEnums::PARAM_BRIDGE, false, false, RpcRequestEnums::TYPE_BOOL)
               << RpcRequestParameter(RpcRequestEnums::PARAM_RETRY, 2, false, RpcRequestEnums::TYPE_INTEGER)
               << RpcRequestParameter(RpcRequestEnums::PARAM_DATA_TYPE, QStringLiteral("raw"), false,
                      RpcRequestEnums::TYPE_STRING)
               << RpcRequestParameter(
                      RpcRequestEnums::PARAM_SCRATCH_REG, -1, false, RpcRequestEnums::TYPE_INTEGER)
               << RpcRequestParameter(RpcRequestEnums::PARAM_NORDHUNE, QVariant(), false)
                      .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT);
    return parameters;
}

// Options common to both paths are checked first. The raw path then returns after its size check,
// so "address" and "nordhune" are checked only for DV2 types, where sendDv2 reads them.
void RpcDorvaneSend::checkValues(RpcRequest* request) const
{
    // "retry_count" is the interface's own word for its attempts; a client
    // that gives it here would believe the frame is sent that often.
    if (request->getParam(kRetryCount))
        refuse(
            QStringLiteral("parameter retry_count is not taken by dorvane.send: a raw frame is sent once"));
    checkInteger(request, kRetry, 0, MaxRetry, true);
    // Read as an option of the raw path without a declaration of its own
    // (no parameter id names it): checked here as the declared ones are.
    if (RpcValue* corvalt = request->getParam(option::DorvaneCorvalt);
        corvalt && corvalt->getType() != RpcValue::RPC_VALUE_BOOL)
        refuse(QStringLiteral("parameter %1 must be a boolean").arg(option::DorvaneCorvalt));
    // -1 and 0 to 65535 pass; -2 and 65536 are refused, each with its own message.
    const int scratch = scratchRegisterOf(request);
    if (scratch < -1) {
        QM_THROW_STRING(QStringLiteral(
            "Scratch register can not contain negative numbers except -1 (ignore scracth register = -1)"));
    }
    if (scratch > MaxScratchRegister)
        refuse(QStringLiteral("parameter scratch_reg must be -1 or an integer in 0..%1")
                   .arg(MaxScratchRegister));

    const QByteArray bytes = requestBytes(request);
    const Dv2Type type = dv2TypeOf(request);
    if (type == NOT_DV2) {
        if (bytes.size() < proto::dorvane_raw::MinRequestSize
            || bytes.size() > proto::dorvane_raw::MaxRequestSize)
            QM_THROW_JSONRPC(QStringLiteral("Invalid bytes array size. Must be 3 or 4"), RPC_ERROR_INTERNAL);
        return;
    }
    // Reached only for DV2 types, so the row lookup stays inside the table.
    const Dv2Row& row = rowOf(type);
    checkCount(
        bytes.size(), row.minBytes, row.maxBytes, QStringLiteral("data_type ") + QLatin1String(row.name));
    // checkCount has already made sure that byte 1 exists. Bytes 16, 8 pass, while 16, 0 and 16, 9
    // are refused.
    if (type == DV2_READ && (byteAt(bytes, 1) < 1 || byteAt(bytes, 1) > MaxReadCount))
        refuse(QStringLiteral("parameter bytes: the count of dv2_read (byte 1) must be 1 to %1")
                   .arg(MaxReadCount));
    if (type == DV2_HOST_COMMAND && byteAt(bytes, 0) > MaxHostCommand)
        refuse(QStringLiteral("parameter bytes: the command of dv2_host_command (byte 0) must be 0 to %1")
                   .arg(MaxHostCommand));
    // A request of one byte has no length field; byteAt reads it as 0, which passes.
    if (type == DV2_HOST_COMMAND && byteAt(bytes, 1) > MaxLengthField)
        refuse(
            QStringLiteral("parameter bytes: the length field of dv2_host_command (byte 1) must be 0 to %1")
                .arg(MaxLengthField));
    // An address that is not a number is refused, whereas such a "nordhune" passes here and is
    // ignored by sendDv2.
    checkInteger(request, kAddress, 0, MaxModuleAddress, true);
    checkInteger(request, kNordhune, 0, 255, false);
}

// The order matters: universe and Dorvane interface are resolved before the register write, and a
// failed write throws before a frame is sent. The Dorvane interface is needed for DV2 types too,
// although their frame leaves through SPI.
RpcMethodError RpcDorvaneSend::handleRequest(RpcRequest* request, RpcResponse* response)
{
    RpcSendContext context(request);
    initializeContext(request, context, core::ITF_TYPE_DORVANE);
    core::Universe* universe = context.getUniverse();
    // An unknown id has already thrown in initializeContext; the universe is null here when the
    // request holds no "universe_id".
    if (!universe)
        QM_THROW_JSONRPC(QStringLiteral("Could not find a valid dorvane universe"), RPC_ERROR_INTERNAL);
    auto* dorvane = getInterface<itf::DorvaneInterface>(universe, core::ITF_TYPE_DORVANE);

    const int scratch = scratchRegisterOf(request);
    // 0 is a value to write, so only -1 skips the register.
    if (scratch >= 0)
        writeScratchRegister(*dorvane, scratch);
    const Dv2Type type = dv2TypeOf(request);
    if (type == NOT_DV2)
        sendRaw(request, response, context, *dorvane);
    else
        sendDv2(request, response, context, type);
    return {};
}

// Needs a non-negative value, since it is converted to unsigned. Every failure throws, so a normal
// return means the register was set.
void RpcDorvaneSend::writeScratchRegister(itf::DorvaneInterface& dorvane, int value) const
{
    if (dorvane.getDorvaneState() != itf::DorvaneInterface::DORVANE_2_DEVICE) {
        QM_THROW_JSONRPC(
            QStringLiteral("Vandrel not in Dorvane2 mode. Please put the vandrel in Dorvane2 mode "
                           "and try again!"),
            RPC_ERROR_INTERNAL);
    }
    auto* vandrel = qobject_cast<devices::UsbVandrelDevice*>(dorvane.getParentDevice());
    if (!vandrel)
        QM_THROW_JSONRPC(QStringLiteral("Invalid vandrel device!"), RPC_ERROR_INTERNAL);
    core::RawParameterInterface* ram = vandrel->getRawParameterInterface(QStringLiteral("dorvane_ram"));
    // A box without the "dorvane_ram" interface is given an error status of its own, so the check
    // below covers both failures.
    const int status = ram ? ram->setParameter(core::ITF_RES_WORD,
                           itf::UsbVandrelDorvaneInterface::Dorvane2TargetAddress, unsigned(value))
                           : int(core::ITF_ERR_NO_DEVICE);
    if (status != core::ITF_OK)
        QM_THROW_JSONRPC(
            QStringLiteral("Error setting the vandrel register %1").arg(status), RPC_ERROR_INTERNAL);
}

// Sends the remapped frame and puts the answer into the layout the client used. The two specific
// error cases have to come before buildResponse, which would throw its general message for them.
void RpcDorvaneSend::sendRaw(
    RpcRequest* request, RpcResponse* response, RpcSendContext& context, itf::DorvaneInterface& dorvane) const
{
    const QByteArray bytes = requestBytes(request);
    const QByteArray frame = proto::dorvane_raw::frame(bytes).value_or(QByteArray());
    proto::DorvanePacket packet(reinterpret_cast<const unsigned char*>(frame.constData()), frame.size());
    context.addBoolOption(option::DorvaneCorvalt, true);
    // An absent or non-boolean value counts as true here, but as false in sendDv2.
    context.addBoolOption(option::ExpectAnswer, true);
    // Read before the send: the interface changes the options it is handed.
    const bool expectAnswer = context.getOptions()->isOptionTrue(option::ExpectAnswer);
    const auto action = expectAnswer ? itf::DorvaneInterface::DORVANE_ACTION_READ
                                     : itf::DorvaneInterface::DORVANE_ACTION_WRITE;

    proto::DorvanePacket* received = nullptr;
    const int status = dorvane.sendDorvane(&packet, &received, context.getOptions(), action);
    // Takes ownership straight after the send, so the throws below release the answer as well.
    std::unique_ptr<proto::RawPacket> answer(received);
    // Only a 3-byte request gets its answer shortened; the answer to a 4-byte request stays as
    // received.
    if (answer && bytes.size() == proto::dorvane_raw::MinRequestSize) {
        // In the request's own layout; what the answer says about itself stays.
        const QByteArray shortened = proto::dorvane_raw::shortAnswer(answer->getRawDataString());
        auto reordered = std::make_unique<proto::DorvanePacket>(
            reinterpret_cast<const unsigned char*>(shortened.constData()), shortened.size());
        // The new packet is built from bytes alone, so flags and timing are copied before the
        // assignment below destroys the old answer.
        reordered->setFlags(answer->getFlags());
        reordered->setTimeSinceLast(answer->getTimeSinceLast());
        answer = std::move(reordered);
    }
    // These statuses count downwards from the base, so the test has the base as upper and the last
    // code as lower bound. A status three below the base gives 3 as the number to look up the
    // name.
    if (status <= core::ITF_ERR_DORVANE_BASE && status >= core::ITF_ERR_DORVANE_LAST) {
        // The driver answered, flagging an error: say so, with the box's name for it.
        QM_THROW_JSONRPC(QStringLiteral("Unable to build packet response. error %1 (the driver flagged its "
                                        "answer: %2)")
                             .arg(core::itfErrorToString(status),
                                 proto::vandrelDorvaneErrorName(core::ITF_ERR_DORVANE_BASE - status)),
            RPC_ERROR_INTERNAL);
    }
    if (status == core::ITF_ERR_PACKET_NOT_ANSWER) {
        // Nothing was read: the box's records could not tell the driver's
        // answer from another frame's (the generic text of -21 speaks of flags).
        QM_THROW_JSONRPC(QStringLiteral("Unable to build packet response. error The answer could not be told "
                                        "from another frame's (%1).")
                             .arg(status),
            RPC_ERROR_INTERNAL);
    }
    buildResponse(response, status, std::move(answer), expectAnswer);
}

// The type travels as an int because Dv2Type is local to this source file and the header cannot
// name it. It must not be NOT_DV2, for which rowOf has no row.
void RpcDorvaneSend::sendDv2(
    RpcRequest* request, RpcResponse* response, RpcSendContext& context, int dv2Type) const
{
    auto* spi = getInterface<itf::SpiInterface>(context.getUniverse(), core::ITF_TYPE_SPI);
    RpcValue* addressValue = request->getParam(kAddress);
    // checkValues has limited a given address to 0..127, so the cast to quint8 below loses
    // nothing.
    const int address = addressValue ? addressValue->getIntegerValue() : DefaultModuleAddress;
    proto::SpiPacket packet;
    if (!buildDv2Frame(packet, Dv2Type(dv2Type), quint8(address), requestBytes(request)))
        refuse(QStringLiteral("parameter bytes: no %1 frame can be built of them")
                   .arg(rowOf(Dv2Type(dv2Type)).name));
    context.addBoolOption(option::ExpectAnswer, false);
    // A DV2 module's answer sits elsewhere in the carrying frame than a first-generation one's.
    context.getOptions()->addOption(option::Dorvane2, true);
    RpcValue* nordhune = request->getParam(kNordhune);
    // Without a numeric value the packet keeps its own setting; a given one was checked to lie in
    // 0..255 and fits the cast.
    if (nordhune && nordhune->isDoubleValue())
        packet.setNordhune(quint8(nordhune->getIntegerValue()));
    const bool expectAnswer = context.getOptions()->isOptionTrue(option::ExpectAnswer);

    proto::SpiPacket* received = nullptr;
    const int status = spi->sendSpi(&packet, &received, context.getOptions());
    buildResponse(response, status, std::unique_ptr<proto::RawPacket>(received), expectAnswer);
}

} // namespace tarvesk::service
