#include "interfaces/vandrel_dali_dependencies.h"

#include "protocol/dali/dali_command_table.h"

namespace tarvesk::itf {

namespace {

using Dali = proto::DaliCommandTable;

constexpr quint8 Dtr0 = Dali::special("DTR0");
constexpr quint8 Dtr1 = Dali::special("DTR1");
constexpr quint8 WriteMemoryLocation = Dali::special("WRITE MEMORY LOCATION");
constexpr quint8 WriteMemoryLocationNoReply = Dali::special("WRITE MEMORY LOCATION - NO REPLY");
constexpr quint8 ReadMemoryLocation = Dali::opcode("READ MEMORY LOCATION");
constexpr quint8 StoreActualLevelInDtr0 = Dali::opcode("STORE ACTUAL LEVEL IN DTR0");
constexpr quint8 EnableDeviceType = Dali::special("ENABLE DEVICE TYPE");
// A device type's own commands (IEC 62386-2xx) act only right after ENABLE DEVICE TYPE.
constexpr quint8 FirstDeviceTypeCommand = 0xE0;
// The D4i energy banks, whose lock byte latches their values.
constexpr int FirstLatchingBank = 202;
constexpr int LastLatchingBank = 204;

bool isFrame(const QByteArray& frame, quint8 first)
{
    return frame.size() == 2 && quint8(frame.at(0)) == first;
}

bool isMemoryWrite(const QByteArray& frame)
{
    return isFrame(frame, WriteMemoryLocation) || isFrame(frame, WriteMemoryLocationNoReply);
}

bool isDeviceTypeCommand(const QByteArray& frame)
{
    return frame.size() == 2 && Dali::addressesCommand(quint8(frame.at(0)))
        && quint8(frame.at(1)) >= FirstDeviceTypeCommand;
}

constexpr quint8 QueryNextDeviceType = Dali::opcode("QUERY NEXT DEVICE TYPE");
constexpr quint8 QueryDeviceType = Dali::opcode("QUERY DEVICE TYPE");

// Which gear a frame that steps (or restarts) the gear's list of device types
// reaches: -2 none, -1 all (a group's members are not known here), else its
// short address.
int listStepReach(const QByteArray& frame)
{
    if (frame.size() != 2 || !Dali::addressesCommand(quint8(frame.at(0))))
        return -2;
    const auto second = quint8(frame.at(1));
    if (second != QueryDeviceType && second != QueryNextDeviceType)
        return -2;
    const auto first = quint8(frame.at(0));
    return first < 0x80 ? first >> 1 : -1;
}

// What a forward frame does to the gear's memory bank selection (DTR1) and
// memory pointer (DTR0), and whether its bytes depend on them.
struct MemoryEffect
{
    enum Reach { None, Bank, AllGear, OneGear };
    Reach reach = None;
    int shortAddress = -1; // of OneGear
    bool accessesMemory = false;
};

MemoryEffect memoryEffectOf(const QByteArray& frame)
{
    MemoryEffect effect;
    if (frame.size() != 2)
        return effect;
    const auto first = quint8(frame.at(0));
    const auto second = quint8(frame.at(1));
    if (Dali::addressesCommand(first)) {
        if (second != ReadMemoryLocation && second != StoreActualLevelInDtr0)
            return effect;
        effect.accessesMemory = second == ReadMemoryLocation;
        // A group's members are not known here: it counts as all gear.
        effect.reach = first < 0x80 ? MemoryEffect::OneGear : MemoryEffect::AllGear;
        effect.shortAddress = first < 0x80 ? first >> 1 : -1;
        return effect;
    }
    switch (first) {
    case Dtr1:
        effect.reach = MemoryEffect::Bank;
        break;
    case Dtr0:
        effect.reach = MemoryEffect::AllGear;
        break;
    case WriteMemoryLocation:
    case WriteMemoryLocationNoReply:
        effect.reach = MemoryEffect::AllGear;
        effect.accessesMemory = true;
        break;
    default:
        break;
    }
    return effect;
}

} // namespace

bool VandrelDaliDependencies::dependsOnFramesBefore(const QByteArray& frame)
{
    const bool addressed = frame.size() == 2 && Dali::addressesCommand(quint8(frame.at(0)));
    return isDeviceTypeCommand(frame) || isMemoryWrite(frame)
        || (addressed
            && (quint8(frame.at(1)) == ReadMemoryLocation || quint8(frame.at(1)) == QueryNextDeviceType));
}

bool VandrelDaliDependencies::changesGearAtSelection(const QByteArray& frame)
{
    if (isMemoryWrite(frame))
        return true;
    if (!isDeviceTypeCommand(frame))
        return false;
    // Only LED gear's own commands are known here; another type's may change the gear.
    const proto::DaliCommand* command
        = Dali::find(Dali::Kind::Standard, quint8(frame.at(1)), Dali::LedDeviceType);
    return !command || !command->expectsAnswer();
}

void VandrelDaliDependencies::sending(Ticket ticket, const QByteArray& frame, bool awaited)
{
    if (awaited && _lastSentEnabling && isDeviceTypeCommand(frame))
        _afterOurEnabling.insert(ticket);
    _lastSentEnabling = isFrame(frame, EnableDeviceType);
}

void VandrelDaliDependencies::foreignFrame(const QByteArray& frame, Ticket besideOurs)
{
    ++_busFrames;
    // Another master's exact copy of our ENABLE DEVICE TYPE enables the gear
    // for the same device type, right before our next frame as ours did.
    if (_ourEnabling != 0 && frame == _ourEnablingFrame)
        _ourEnabling = _busFrames;
    else
        _foreignFrame = _busFrames;
    if (isMemoryWrite(frame))
        _foreignMemoryWrite = _busFrames;
    const MemoryEffect effect = memoryEffectOf(frame);
    switch (effect.reach) {
    case MemoryEffect::Bank:
        _foreignBankChange = _busFrames;
        break;
    case MemoryEffect::AllGear:
        _foreignPointerChangeAll = _busFrames;
        break;
    case MemoryEffect::OneGear:
        _foreignPointerChangeAt[size_t(effect.shortAddress)] = _foreignPointerChangeAny = _busFrames;
        break;
    case MemoryEffect::None:
        break;
    }
    const int listReach = listStepReach(frame);
    if (listReach == -1)
        _foreignListChangeAll = _busFrames;
    else if (listReach >= 0)
        _foreignListChangeAt[size_t(listReach)] = _foreignListChangeAny = _busFrames;
    // Another master's identical memory frame (or step of the device type
    // list) beside our current one, its echo taken for ours: the gear's
    // pointer moved on twice.
    if ((effect.accessesMemory || (listReach >= -1 && quint8(frame.at(1)) == QueryNextDeviceType))
        && besideOurs != 0)
        _disturbed.insert(besideOurs);
}

bool VandrelDaliDependencies::somethingBetween(Ticket ticket, const QByteArray& frame) const
{
    // The gear took the enabling for the other master's frame, or our
    // enabling's record was lost and anything may have come between.
    if (isDeviceTypeCommand(frame))
        return _ourEnabling != 0 ? _foreignFrame > _ourEnabling : _afterOurEnabling.count(ticket) > 0;
    if (const int listReach = listStepReach(frame); listReach >= -1) {
        const quint64 listChange = std::max(_foreignListChangeAll,
            listReach >= 0 ? _foreignListChangeAt[size_t(listReach)] : _foreignListChangeAny);
        return quint8(frame.at(1)) == QueryNextDeviceType && listChange > _ourListSelection;
    }
    const MemoryEffect effect = memoryEffectOf(frame);
    if (!effect.accessesMemory)
        return false;
    const quint64 pointerChange = std::max(_foreignPointerChangeAll,
        effect.reach == MemoryEffect::OneGear ? _foreignPointerChangeAt[size_t(effect.shortAddress)]
                                              : _foreignPointerChangeAny);
    // Under our latch, another master's memory write may have released it.
    return _foreignBankChange > _ourBankSelection || pointerChange > _ourLocationSelection
        || (!isMemoryWrite(frame) && _ourLatch != 0 && _foreignMemoryWrite > _ourLatch);
}

void VandrelDaliDependencies::ourFrame(Ticket ticket, const QByteArray& frame, bool awaited)
{
    ++_busFrames;
    if (awaited && somethingBetween(ticket, frame))
        _disturbed.insert(ticket);
    _ourEnabling = isFrame(frame, EnableDeviceType) ? _busFrames : 0;
    _ourEnablingFrame = _ourEnabling != 0 ? frame : QByteArray();
    if (listStepReach(frame) >= -1 && quint8(frame.at(1)) == QueryDeviceType)
        _ourListSelection = _busFrames;
    if (isFrame(frame, Dtr1)) {
        _ourBankSelection = _busFrames;
        _ourBank = quint8(frame.at(1));
    }
    if (isFrame(frame, Dtr0)) {
        _ourLocationSelection = _busFrames;
        _ourLocation = quint8(frame.at(1));
        _ourLocationMoved = false;
    }
    if (isMemoryWrite(frame) && !_ourLocationMoved && _ourLocation == Dali::LockByteLocation
        && _ourBank >= FirstLatchingBank && _ourBank <= LastLatchingBank)
        _ourLatch = quint8(frame.at(1)) == Dali::LatchValue ? _busFrames : 0;
    if (memoryEffectOf(frame).accessesMemory)
        _ourLocationMoved = true;
}

void VandrelDaliDependencies::unseenFrames()
{
    // Records that were dropped unseen: any of them may have been another
    // master's frame that moved every gear's memory pointer, used up our
    // ENABLE DEVICE TYPE or released our latch.
    ++_busFrames;
    _foreignBankChange = _foreignPointerChangeAll = _foreignPointerChangeAny = _busFrames;
    _foreignListChangeAll = _foreignListChangeAny = _busFrames;
    _foreignFrame = _foreignMemoryWrite = _busFrames;
}

void VandrelDaliDependencies::release(Ticket ticket)
{
    _disturbed.erase(ticket);
    _afterOurEnabling.erase(ticket);
}

} // namespace tarvesk::itf
