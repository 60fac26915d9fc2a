/*
 * Sends a single frame or bit-bang pattern over the DALI interface of a universe and turns the
 * outcome into an RPC response. The checks come in two stages: checkValues judges the request by
 * itself, and the handler, once it knows the interface, compares the finished frame with the sizes
 * that interface takes. The handler then locks the interface, fills in the options and sends. The
 * options object travels both ways, since after the send it may hold a note on what went wrong,
 * which failureDetails adds to the response.
 */
#include "service/rpc/rpc_methods/protocol/rpc_dali_send.h"

#include "core/device.h"
#include "core/itf_error.h"
#include "core/universe.h"
#include "interfaces/dali_interface.h"
#include "protocol/dali/dali_packet.h"
#include "protocol/options.h"
#include "protocol/usb/vandrel_commands.h"
#include "protocol/usb/vandrel_dali_request.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_send_context.h"
#include "service/rpc_error_codes.h"

#include <memory>
#include <mutex>

namespace tarvesk::service {

namespace option = proto::option;

namespace {

// What the client is told beside the status of a send that failed: the box
// answers "no supply" as a failed transfer (said as the DALI search says it,
// so that it is not read as a broken cable), and the interface notes what it
// saw of an exchange it could not take an answer from.
QStringList failureDetails(const itf::DaliInterface& dali, int status, const proto::Options& options)
{
    QStringList details;
    core::Device* box = dali.getParentDevice();
    // The box may be null, and then nothing is said about the supply. The hint is given only for a
    // failed transfer, as other errors do not point to a missing supply.
    if (status == core::ITF_ERR_TRANSFER && box && !box->isStatusTrue(core::Device::STATUS_DALI_CONNECTED))
        details << QStringLiteral("The DALI bus has no supply");
    // The note is read from the options the send has used, so this function has to run after
    // sendDali. On success the list stays empty even if a note is there.
    const QString detail = options.getOption(option::FailureDetail).toString();
    if (status != core::ITF_OK && !detail.isEmpty())
        details << detail;
    return details;
}

} // namespace

RpcDaliSend::RpcDaliSend()
    : RpcSend(QStringLiteral("dali.send"))
{ }

QList<RpcRequestParameter> RpcDaliSend::inputParameters() const
{
    // The common send inputs come first and the DALI ones are appended. The times accept numbers
    // as well as numbers written as text.
    QList<RpcRequestParameter> parameters = RpcSend::inputParameters();
    parameters
        << RpcRequestParameter(RpcRequestEnums::PARAM_EXPECT_ANSWER, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_FULL_BITBANG, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_SEND_TWICE, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_SETTLING_TIME, 15, false)
               .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT)
        << RpcRequestParameter(RpcRequestEnums::PARAM_STOPBIT_TIME, 1.664, false)
               .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT)
        << RpcRequestParameter(RpcRequestEnums::PARAM_ANSWER_TIMEOUT, 10.5, false)
               .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT)
        << RpcRequestParameter(
               RpcRequestEnums::PARAM_INTERNAL_ADDRESSING, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(
               RpcRequestEnums::PARAM_SEND_TO_PHYSICAL_DALI, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_MODULE_CHECK, false, false, RpcRequestEnums::TYPE_BOOL);
    return parameters;
}

void RpcDaliSend::checkValues(RpcRequest* request) const
{
    // Bit-bang elements are times, not bytes: any integer, made into ticks later.
    if (isTrue(request, option::FullBitbang))
        checkCount(requestIntegers(request).size(), 1, MaxBitbangTimes, QStringLiteral("a bit-bang pattern"));
    else
        checkCount(requestBytes(request).size(), 1, proto::vandrel::DaliExtendedMaxFrame,
            QStringLiteral("a DALI frame"));
    for (const QLatin1String& name : {option::SettlingTime, option::StopbitTime, option::AnswerTimeout})
        checkTime(request, name);
}

RpcMethodError RpcDaliSend::handleRequest(RpcRequest* request, RpcResponse* response)
{
    // initializeContext has to run before getUniverse, since it settles which universe the request
    // is for. The null check then keeps getInterface from being given no universe.
    RpcSendContext context(request);
    initializeContext(request, context, core::ITF_TYPE_DALI);
    core::Universe* universe = context.getUniverse();
    if (!universe)
        QM_THROW_JSONRPC(QStringLiteral("Could not find a valid DALI universe"), RPC_ERROR_INTERNAL);
    auto* dali = getInterface<itf::DaliInterface>(universe, core::ITF_TYPE_DALI);

    const bool bitbang = isTrue(request, option::FullBitbang);
    // The two forms read the request differently: a pattern takes integers and converts them, a
    // plain frame takes bytes as they are.
    const QByteArray frame
        = bitbang ? proto::vandrelDaliBitbangPattern(requestIntegers(request)) : requestBytes(request);
    // The limits depend on the mode, and in bit-bang mode the size compared is that of the
    // converted pattern including its count byte, not the number of times the client sent. The
    // check stands before the lock, so a frame of the wrong size does not wait for a busy line.
    const itf::DaliInterface::FrameSizes sizes = dali->frameSizes(bitbang);
    if (frame.size() < sizes.min || frame.size() > sizes.max) {
        refuse(QStringLiteral("parameter bytes: the DALI line of universe %1 takes %2 of %3 bytes, not %4")
                   .arg(universe->getId())
                   .arg(bitbang ? QStringLiteral("bit-bang patterns with their count byte")
                                : QStringLiteral("frames"),
                       countText(sizes.min, sizes.max))
                   .arg(frame.size()));
    }

    // Held until the reply is set; released on every way out.
    std::unique_lock<core::NetworkInterface> lock(*dali);
    proto::DaliPacket packet;
    packet.append(frame);
    // The values given here are fallbacks, not the defaults a client sees when it omits an option;
    // those are declared in inputParameters and differ for the settling time, the answer time-out
    // and the module check.
    context.addBoolOption(option::FullBitbang, false);
    context.addBoolOption(option::InternalAddressing, false);
    context.addBoolOption(option::SendToPhysicalDali, false);
    context.addNumberOption(option::SettlingTime, 13.5);
    context.addNumberOption(option::AnswerTimeout, 13.0);
    context.addNumberOption(option::StopbitTime, 1.664);
    context.addBoolOption(option::ExpectAnswer, false);
    context.addBoolOption(option::SendTwice, false);
    context.addBoolOption(option::ModuleCheck, true);
    // Read before the send: an interface may change the options it is handed.
    const bool expectAnswer = context.getOptions()->isOptionTrue(option::ExpectAnswer);

    // Stays null if the interface hands back no answer. Otherwise the packet belongs to this
    // function, and the unique_ptr below passes it on to buildResponse.
    proto::DaliPacket* received = nullptr;
    const int status = dali->sendDali(&packet, &received, context.getOptions());
    buildResponse(response, status, std::unique_ptr<proto::RawPacket>(received), expectAnswer,
        failureDetails(*dali, status, *context.getOptions()));
    return {};
}

} // namespace tarvesk::service
