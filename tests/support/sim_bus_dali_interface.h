#pragma once

#include "core/itf_error.h"
#include "dali/sim_dali_bus.h"
#include "interfaces/dali_interface.h"
#include "protocol/dali/dali_packet.h"
#include "protocol/options.h"

namespace tarvesk::test {

// A DALI interface wired straight to a simulated bus, without a Vandrel box in
// between: for the layers above sendDali against gear that follow the standard.
class SimBusDaliInterface : public itf::DaliInterface
{
public:
    explicit SimBusDaliInterface(sim::SimDaliBus& bus)
        : DaliInterface(nullptr)
        , _bus(bus)
    { }

    // The exchange numbered `index` (the first sendDali is 0) fails with
    // `status`; with `taken` the box put the frame on the bus all the same
    // (a report lost after the box took the request), without, it never did.
    void failExchange(int index, int status, bool taken)
    {
        _failAt = index;
        _failStatus = status;
        _failTaken = taken;
    }
    // The exchange numbered `index` goes out, and whatever the gear answered
    // reads as no answer: an answer the interface missed.
    void hideAnswer(int index) { _hideAt = index; }
    int exchanges() const { return _exchanges; }
    // The first byte of every exchange, in order (frames the box refused included).
    const QByteArray& firstBytes() const { return _firstBytes; }

    int sendDali(proto::DaliPacket* cmd, proto::DaliPacket** reply, proto::Options* options) override
    {
        // The box refuses to send on a bus without supply.
        if (!_bus.hasSupply())
            return core::ITF_ERR_TRANSFER;
        _firstBytes.append(char(cmd->getDataSize() > 0 ? cmd->getData()[0] : 0));
        const bool hidden = _exchanges == _hideAt;
        const bool fails = _exchanges++ == _failAt;
        if (fails && !_failTaken)
            return _failStatus;
        const QByteArray frame(reinterpret_cast<const char*>(cmd->getData()), cmd->getDataSize());
        sim::SimDaliAnswer answer = _bus.transmit(frame);
        if (options->isOptionTrue(QStringLiteral("send_twice")))
            answer = _bus.transmit(frame);
        if (fails)
            return _failStatus;
        if (!options->isOptionTrue(QStringLiteral("expect_answer")))
            return core::ITF_OK;
        if (hidden)
            answer.kind = sim::SimDaliAnswer::None;
        switch (answer.kind) {
        case sim::SimDaliAnswer::Answer:
            *reply = new proto::DaliPacket(&answer.value, 1);
            break;
        case sim::SimDaliAnswer::Collision:
            *reply = new proto::DaliPacket();
            (*reply)->setFlags(proto::PACKET_FLAG_FRAME_ERROR);
            break;
        case sim::SimDaliAnswer::None:
        case sim::SimDaliAnswer::Late: // the answer window closed before it came
            *reply = new proto::DaliPacket();
            (*reply)->setFlags(proto::PACKET_FLAG_TIMEOUT_EVENT);
            break;
        }
        return core::ITF_OK;
    }

private:
    sim::SimDaliBus& _bus;
    int _exchanges = 0;
    QByteArray _firstBytes;
    int _failAt = -1;
    int _hideAt = -1;
    int _failStatus = core::ITF_OK;
    bool _failTaken = false;
};

} // namespace tarvesk::test
