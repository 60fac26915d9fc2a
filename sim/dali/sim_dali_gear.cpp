/*
 * Simulates one DALI control gear: each frame from the bus changes its state and yields a backward
 * byte or silence. receive() pairs up send-twice frames, looks the command up in the shared table
 * and passes it to special(), arcPower() or addressed(); the last hands on to configure(),
 * query(), levelCommand() or ledCommand(). Multi-frame sequences meet in shared state: the DTRs
 * supply values and memory addresses, _enabledDeviceType picks the command set for the next frame,
 * _pending holds a frame waiting for its repeat, and _writeEnabled gates memory writes. Frames
 * must therefore arrive in bus order, with times from one running clock.
 */
#include "sim_dali_gear.h"

#include "sim_dali_timing.h"

#include "protocol/dali/dali_command_table.h"

#include <string_view>

namespace tarvesk::sim {

namespace {

using Dali = proto::DaliCommandTable;
using Kind = proto::DaliCommandKind;

// The opcode of a command of the LED module set (device type 6).
constexpr quint8 led(std::string_view name)
{
    // Being constexpr, the lookup can supply the case labels in ledCommand().
    return Dali::opcode(name, Dali::LedDeviceType);
}

constexpr quint8 NoDeviceType = 254;
constexpr quint8 Version20 = 0x08;
constexpr quint8 LightSourceLed = 6;

// These frames carry the command in the first byte and its data in the second. They have no
// address, so receive() tests for them before isAddressed().
bool isSpecialByte(quint8 first)
{
    return first >= 0xA0 && first <= 0xCB;
}

bool isReservedByte(quint8 first)
{
    return first >= 0xCC && first <= 0xFB;
}

bool isShortAddressByte(quint8 data)
{
    // Bit 7 must be clear and bit 0 set: 0x07 passes and means address 3 (0x07 >> 1), while 0x06
    // fails. Mask (0xFF) fails as well, so callers that take it as "delete the address" test for
    // it separately.
    return (data & 0x81) == 0x01; // 0AAAAAA1
}

} // namespace

// A short address outside 0 to 63 becomes -1, which stands for "no address" throughout. _config is
// the gear's own copy, because special() counts down the fault counters in it.
SimDaliGear::SimDaliGear(const SimDaliGearConfig& config)
    : _config(config)
    , _random(config.randomSeed)
    , _shortAddress(config.shortAddress >= 0 && config.shortAddress < 64 ? config.shortAddress : -1)
    , _minLevel(config.physicalMinimum)
{
    _scenes.fill(Mask);
    _memory.setIdentity(config.identity);
    _groups = config.groups;
}

// On DALI a "no" is silence, so a false condition gives no backward frame instead of a zero byte.
std::optional<quint8> SimDaliGear::yesIf(bool condition)
{
    return condition ? std::optional<quint8>(Yes) : std::nullopt;
}

bool SimDaliGear::isAddressed(quint8 addressByte) const
{
    if (addressByte >= 0xFE)
        return true; // broadcast
    if (addressByte >= 0xFC)
        return _shortAddress < 0; // broadcast to gear without a short address
    // Group addresses are 100GGGG1 or 100GGGG0: for 0x87, (0x87 >> 1) & 0x0F is 3, so bit 3 of
    // _groups decides.
    if ((addressByte & 0xE0) == 0x80)
        return (_groups >> ((addressByte >> 1) & 0x0F)) & 1;
    // The shifted byte lies between 0 and 63, so gear without an address (-1) cannot match here.
    if (addressByte < 0x80)
        return (addressByte >> 1) == _shortAddress;
    return false;
}

// The command a frame carries under the device type enabled for it; none for
// direct arc power and reserved codes.
const proto::DaliCommand* SimDaliGear::commandOf(const Frame& frame)
{
    // For special frames the first byte selects the command; the second is plain data and must not
    // be looked up.
    if (isSpecialByte(frame.first))
        return Dali::find(Kind::Special, frame.first);
    if (isReservedByte(frame.first) || (frame.first & 0x01) == 0)
        return nullptr;
    // The entry found may stand for a run of opcodes, such as one per scene; addressed() works out
    // the position in that run from command->code.
    return Dali::find(Kind::Standard, frame.second, frame.deviceType);
}

std::optional<quint8> SimDaliGear::receive(const QByteArray& frameBytes, double nowUs)
{
    // Such a frame still counts as traffic: it breaks a waiting send-twice pair and uses up ENABLE
    // DEVICE TYPE.
    if (frameBytes.size() != 2) {
        // 24-bit frames are for control devices, not for gear.
        _pending.reset();
        _enabledDeviceType = 0;
        return std::nullopt;
    }
    Frame frame {quint8(frameBytes[0]), quint8(frameBytes[1]), 0, nowUs};
    // The repeat is detected before the device type is settled. After ENABLE DEVICE TYPE 6, the
    // first frame of a pair uses up the enabling, so its repeat would get type 0 unless it took
    // the 6 from _pending.
    const bool repeat
        = _pending && *_pending == frame && nowUs - _pending->atUs <= SimDaliTiming::SendTwiceWindowUs;
    // ENABLE DEVICE TYPE holds for the next command, and for its repeat.
    frame.deviceType = repeat ? _pending->deviceType : _enabledDeviceType;
    // Must be cleared before the dispatch below: when this frame is itself ENABLE DEVICE TYPE,
    // special() sets the value again for the next one.
    _enabledDeviceType = 0;
    // A completed pair empties _pending, so a third equal frame starts a new pair instead of
    // confirming again.
    const proto::DaliCommand* command = commandOf(frame);
    // Configuration commands act only when the same frame comes again within
    // 100 ms with nothing in between: a single garbled frame must not change a setting.
    if (repeat)
        _pending.reset();
    else if (command && command->sendTwice())
        _pending = frame;
    else
        _pending.reset();

    if (isSpecialByte(frame.first))
        return special(frame, command, repeat);
    if (isReservedByte(frame.first))
        return std::nullopt;
    // Tested after the bookkeeping above, so a frame for other gear also breaks a pair and ends a
    // device type enabling. It does not close the memory for writing, though.
    if (!isAddressed(frame.first))
        return std::nullopt;
    if ((frame.first & 0x01) == 0) {
        _writeEnabled = false;
        arcPower(frame.second);
        return std::nullopt;
    }
    return addressed(frame, command, repeat);
}

// Handles the commands that every gear hears, chiefly the search for random addresses and the
// loading of the DTRs. confirmed is true for the second frame of a send-twice pair.
std::optional<quint8> SimDaliGear::special(
    const Frame& frame, const proto::DaliCommand* command, bool confirmed)
{
    const quint8 data = frame.second;
    switch (frame.first) {
    case Dali::special("DTR0"):
    case Dali::special("DTR1"):
    case Dali::special("DTR2"):
    case Dali::special("WRITE MEMORY LOCATION"):
    case Dali::special("WRITE MEMORY LOCATION - NO REPLY"):
        break; // these keep the memory open for writing
    default:
        _writeEnabled = false;
        break;
    }
    if (!command)
        return std::nullopt;
    const bool initialising = _initialisation != Initialisation::Disabled;
    // Selected means that the search address has been narrowed down to exactly this gear.
    // Withdrawn gear still counts, so it can be given its address after WITHDRAW.
    const bool selected = initialising && _randomAddress == _searchAddress;
    switch (command->code) {
    case Dali::special("TERMINATE"):
        _initialisation = Initialisation::Disabled;
        break;
    case Dali::special("DTR0"):
        _dtr[0] = data;
        break;
    case Dali::special("DTR1"):
        _dtr[1] = data;
        break;
    case Dali::special("DTR2"):
        _dtr[2] = data;
        break;
    case Dali::special("INITIALISE"):
        // The data byte chooses who takes part: 0x00 everyone, 0xFF gear without a short address,
        // 0x07 just the gear at address 3. A confirmed INITIALISE also brings withdrawn gear back
        // into the search.
        if (confirmed
            && (data == 0x00 || (data == 0xFF && _shortAddress < 0)
                || (isShortAddressByte(data) && (data >> 1) == _shortAddress)))
            _initialisation = Initialisation::Enabled;
        break;
    case Dali::special("RANDOMISE"):
        // Without a configured address the value comes from the seeded generator. Both are cut to
        // 24 bits, the width that the three SEARCHADDR commands can reach.
        if (confirmed && initialising)
            _randomAddress = _config.fixedRandomAddress ? (*_config.fixedRandomAddress & 0xFFFFFF)
                                                        : (_random() & 0xFFFFFF);
        break;
    case Dali::special("COMPARE"):
        // Answering for "less than or equal" lets the controller search by halving: with random
        // address 0x001234, a search address of 0x7FFFFF gets YES and 0x000FFF gets silence.
        // Withdrawn gear keeps quiet so that the next lowest address can be found.
        return yesIf(_initialisation == Initialisation::Enabled && _randomAddress <= _searchAddress);
    case Dali::special("WITHDRAW"):
        if (_initialisation == Initialisation::Enabled && _randomAddress == _searchAddress
            && !_config.ignoreWithdraw)
            _initialisation = Initialisation::Withdrawn;
        break;
    case Dali::special("SEARCHADDRH"):
    case Dali::special("SEARCHADDRM"):
    case Dali::special("SEARCHADDRL"):
        if (initialising) {
            int shift = 0; // SEARCHADDRL
            if (command->code == Dali::special("SEARCHADDRH"))
                shift = 16;
            else if (command->code == Dali::special("SEARCHADDRM"))
                shift = 8;
            // Replaces one byte and keeps the other two: 0xFFFFFF with SEARCHADDRM 0x12 becomes
            // 0xFF12FF.
            _searchAddress = (_searchAddress & ~(0xFFu << shift)) | (quint32(data) << shift);
        }
        break;
    case Dali::special("PROGRAM SHORT ADDRESS"):
        // Deleting the address is tested first and does not use up ignoreProgramShortAddress; that
        // counter drops one valid programming attempt at a time. Other data bytes change nothing.
        if (selected && data == Mask)
            _shortAddress = -1;
        else if (selected && isShortAddressByte(data) && _config.ignoreProgramShortAddress > 0)
            --_config.ignoreProgramShortAddress;
        else if (selected && isShortAddressByte(data))
            _shortAddress = data >> 1;
        break;
    case Dali::special("VERIFY SHORT ADDRESS"):
        // Needs no match with the search address, so all initialising gear sharing this short
        // address answers, which shows up as a collision on the bus.
        return yesIf(initialising && isShortAddressByte(data) && (data >> 1) == _shortAddress);
    case Dali::special("QUERY SHORT ADDRESS"):
        if (!selected)
            return std::nullopt;
        // Each counted query is met with silence, as if the answer had been lost; after that the
        // gear answers normally.
        if (_config.unheardShortAddressQueries > 0) {
            --_config.unheardShortAddressQueries;
            return std::nullopt;
        }
        // The answer has the 0AAAAAA1 form, so address 3 is sent as 7.
        return _shortAddress < 0 ? Mask : quint8(_shortAddress * 2 + 1);
    case Dali::special("ENABLE DEVICE TYPE"):
        _enabledDeviceType = data;
        break;
    case Dali::special("WRITE MEMORY LOCATION"):
    case Dali::special("WRITE MEMORY LOCATION - NO REPLY"): {
        if (!_writeEnabled)
            return std::nullopt;
        // DTR1 is the bank and DTR0 the location. DTR0 moves on even if the bank refuses the
        // write, so a block of writes stays aligned, and it stops at 0xFF instead of wrapping to
        // 0.
        const std::optional<quint8> stored = _memory.write(_dtr[1], _dtr[0], data);
        if (_memory.hasBank(_dtr[1]) && _dtr[0] < 0xFF)
            ++_dtr[0];
        return command->expectsAnswer() ? stored : std::nullopt;
    }
    default:
        break; // PING: nothing to do for gear that has a short address
    }
    return std::nullopt;
}

// Handles commands sent to a short address, a group or broadcast, once receive() has found that
// this gear is meant.
std::optional<quint8> SimDaliGear::addressed(
    const Frame& frame, const proto::DaliCommand* command, bool confirmed)
{
    // Returns before the memory is closed, so the first frame of a pair leaves no trace except in
    // _pending.
    if (command && command->sendTwice() && !confirmed)
        return std::nullopt; // waits for its repeat
    // ENABLE WRITE MEMORY passes through the default branch too; configure() sets the flag again
    // afterwards, so this switch must stay ahead of the dispatch.
    switch (frame.second) {
    case Dali::opcode("QUERY CONTENT DTR0"):
    case Dali::opcode("QUERY CONTENT DTR1"):
    case Dali::opcode("QUERY CONTENT DTR2"):
        break; // reading back the DTRs keeps the memory open for writing
    default:
        _writeEnabled = false;
        break;
    }
    if (!command)
        return std::nullopt; // reserved, or the extension of a device type not enabled
    if (command->deviceType == Dali::LedDeviceType)
        return _config.deviceType6 ? ledCommand(*command, confirmed) : std::nullopt;
    // Position within a run of opcodes: with a base code of 0x10, opcode 0x13 gives 3, the scene
    // or group number. Commands with a single opcode get 0.
    const quint8 index = quint8(frame.second - command->code);
    if (command->sendTwice()) {
        configure(*command, index);
        return std::nullopt;
    }
    if (command->expectsAnswer())
        return query(*command, index);
    levelCommand(*command, index);
    return std::nullopt;
}

// Runs the commands that move the lamp level. Steps change the level directly, while recalls go
// through arcPower() and so share its clamping and limit error.
void SimDaliGear::levelCommand(const proto::DaliCommand& command, quint8 index)
{
    _powerCycleSeen = false;
    switch (command.code) {
    case Dali::opcode("OFF"):
        _actualLevel = 0;
        break;
    case Dali::opcode("UP"):
    case Dali::opcode("STEP UP"):
        // A lamp that is off stays off; ON AND STEP UP is the command that also switches on.
        if (_actualLevel > 0 && _actualLevel < _maxLevel)
            ++_actualLevel;
        break;
    case Dali::opcode("DOWN"):
    case Dali::opcode("STEP DOWN"):
        // At the minimum the level stays put, and at 0 the test fails too, so DOWN neither
        // switches off nor underflows.
        if (_actualLevel > _minLevel)
            --_actualLevel;
        break;
    case Dali::opcode("RECALL MAX LEVEL"):
        arcPower(_maxLevel);
        break;
    case Dali::opcode("RECALL MIN LEVEL"):
        arcPower(_minLevel);
        break;
    case Dali::opcode("STEP DOWN AND OFF"):
        // From the minimum the next step is off: with a minimum of 85, level 86 goes to 85 and
        // then to 0.
        _actualLevel = _actualLevel <= _minLevel ? 0 : _actualLevel - 1;
        break;
    case Dali::opcode("ON AND STEP UP"):
        _actualLevel = _actualLevel == 0 ? _minLevel : qMin<quint8>(_actualLevel + 1, _maxLevel);
        break;
    case Dali::opcode("GO TO LAST ACTIVE LEVEL"):
        arcPower(_lastActiveLevel);
        break;
    case Dali::opcode("GO TO SCENE"):
        // Mask marks a scene this gear does not belong to. A stored 0 is a real level and switches
        // the lamp off.
        if (_scenes[index] != Mask)
            arcPower(_scenes[index]);
        break;
    default:
        break; // ENABLE DAPC SEQUENCE: nothing fades here
    }
    // Levels of 0 are not recorded, so GO TO LAST ACTIVE LEVEL after OFF brings back the level
    // from before.
    if (_actualLevel > 0)
        _lastActiveLevel = _actualLevel;
}

void SimDaliGear::arcPower(quint8 level)
{
    // Leaves before _powerCycleSeen is cleared, since no new level has been set.
    if (level == Mask)
        return; // stop fading: nothing fades here
    _powerCycleSeen = false;
    if (level == 0) {
        _actualLevel = 0;
        _limitError = false;
        return;
    }
    // Judged on the requested level, before clamping hides the difference. With limits 85 and 200,
    // a request for 50 gives level 85 and a limit error; 0 is handled above because off is allowed
    // whatever the minimum.
    _limitError = level < _minLevel || level > _maxLevel;
    _actualLevel = qBound(_minLevel, level, _maxLevel);
    _lastActiveLevel = _actualLevel;
}

// Reached with confirmed pairs only. Most settings take their value from DTR0, which must have
// been loaded before the pair, as a frame in between would break it.
void SimDaliGear::configure(const proto::DaliCommand& command, quint8 index)
{
    const quint8 value = _dtr[0];
    switch (command.code) {
    case Dali::opcode("RESET"):
        reset();
        break;
    case Dali::opcode("STORE ACTUAL LEVEL IN DTR0"):
        _dtr[0] = _actualLevel;
        break;
    case Dali::opcode("SET OPERATING MODE"): // only the standard mode exists
        if (value == 0)
            _operatingMode = 0;
        break;
    case Dali::opcode("RESET MEMORY BANK"):
        _memory.reset(value);
        break;
    case Dali::opcode("SET MAX LEVEL"):
        // Clamping against the other limit, here and in SET MIN LEVEL, keeps minimum <= maximum,
        // which the qBound calls on levels rely on. With a minimum of 100, a DTR0 of 50 sets the
        // maximum to 100.
        _maxLevel = qBound<quint8>(_minLevel, value, 254);
        _actualLevel = qMin(_actualLevel, _maxLevel);
        break;
    case Dali::opcode("SET MIN LEVEL"):
        _minLevel = qBound<quint8>(_config.physicalMinimum, value, _maxLevel);
        // A lit lamp is raised to the new minimum, but one that is off must not be switched on by
        // a setting.
        if (_actualLevel > 0)
            _actualLevel = qMax(_actualLevel, _minLevel);
        break;
    case Dali::opcode("SET SYSTEM FAILURE LEVEL"):
        // Stored unclamped, because 0 (off) and Mask (keep the level) have their own meaning in
        // busPowerLost(), which applies the limits when the level is used. The power on level
        // works the same way in powerUp().
        _systemFailureLevel = value;
        break;
    case Dali::opcode("SET POWER ON LEVEL"):
        _powerOnLevel = value;
        break;
    case Dali::opcode("SET FADE TIME"):
        // Fade time and fade rate must each fit in four bits, as query() packs them into one byte.
        _fadeTime = qMin<quint8>(value, 15);
        break;
    case Dali::opcode("SET FADE RATE"):
        _fadeRate = value == 0 ? 1 : qMin<quint8>(value, 15);
        break;
    case Dali::opcode("SET EXTENDED FADE TIME"):
        _extendedFadeTime = value > 0x4F ? 0 : value;
        break;
    case Dali::opcode("SET SCENE"):
        // Kept as given; arcPower() applies the limits at recall, so later changes of the limits
        // still take effect. Storing Mask has the same result as REMOVE FROM SCENE.
        _scenes[index] = value;
        break;
    case Dali::opcode("REMOVE FROM SCENE"):
        _scenes[index] = Mask;
        break;
    case Dali::opcode("ADD TO GROUP"):
        _groups |= quint16(1u << index);
        break;
    case Dali::opcode("REMOVE FROM GROUP"):
        _groups &= quint16(~(1u << index));
        break;
    case Dali::opcode("SET SHORT ADDRESS"):
        if (value == Mask)
            _shortAddress = -1;
        else if (isShortAddressByte(value))
            _shortAddress = value >> 1;
        break;
    case Dali::opcode("ENABLE WRITE MEMORY"):
        // Stays open across DTR and write commands and DTR queries; another command that this gear
        // acts on closes it.
        _writeEnabled = true;
        break;
    default:
        break; // SAVE PERSISTENT VARIABLES, IDENTIFY DEVICE: nothing to do
    }
}

// Yes/no queries answer with YES or silence; value queries send their byte even when it is 0.
std::optional<quint8> SimDaliGear::query(const proto::DaliCommand& command, quint8 index)
{
    switch (command.code) {
    case Dali::opcode("QUERY STATUS"):
        return status();
    case Dali::opcode("QUERY CONTROL GEAR PRESENT"):
        return Yes;
    case Dali::opcode("QUERY LAMP FAILURE"):
        return yesIf(_lampFailure);
    case Dali::opcode("QUERY LAMP POWER ON"):
        return yesIf(_actualLevel > 0);
    case Dali::opcode("QUERY LIMIT ERROR"):
        return yesIf(_limitError);
    case Dali::opcode("QUERY RESET STATE"):
        return yesIf(isResetState());
    case Dali::opcode("QUERY MISSING SHORT ADDRESS"):
        return yesIf(_shortAddress < 0);
    case Dali::opcode("QUERY VERSION NUMBER"):
        return Version20;
    case Dali::opcode("QUERY CONTENT DTR0"):
        return _dtr[0];
    case Dali::opcode("QUERY DEVICE TYPE"):
        return _config.deviceType6 ? Dali::LedDeviceType : NoDeviceType;
    case Dali::opcode("QUERY PHYSICAL MINIMUM"):
        return _config.physicalMinimum;
    case Dali::opcode("QUERY POWER FAILURE"):
        return yesIf(_powerCycleSeen);
    case Dali::opcode("QUERY CONTENT DTR1"):
        return _dtr[1];
    case Dali::opcode("QUERY CONTENT DTR2"):
        return _dtr[2];
    case Dali::opcode("QUERY OPERATING MODE"):
        return _operatingMode;
    case Dali::opcode("QUERY LIGHT SOURCE TYPE"):
        return LightSourceLed;
    case Dali::opcode("QUERY ACTUAL LEVEL"):
        return _actualLevel;
    case Dali::opcode("QUERY MAX LEVEL"):
        return _maxLevel;
    case Dali::opcode("QUERY MIN LEVEL"):
        return _minLevel;
    case Dali::opcode("QUERY POWER ON LEVEL"):
        return _powerOnLevel;
    case Dali::opcode("QUERY SYSTEM FAILURE LEVEL"):
        return _systemFailureLevel;
    case Dali::opcode("QUERY FADE TIME/FADE RATE"):
        // Fade time goes in the high nibble: the reset values 0 and 7 give 0x07.
        return quint8((_fadeTime << 4) | _fadeRate);
    case Dali::opcode("QUERY MANUFACTURER SPECIFIC MODE"):
        return yesIf(_operatingMode >= 0x80);
    case Dali::opcode("QUERY EXTENDED FADE TIME"):
        return _extendedFadeTime;
    case Dali::opcode("QUERY SCENE LEVEL"):
        return _scenes[index];
    case Dali::opcode("QUERY GROUPS 0-7"):
        return quint8(_groups & 0xFF);
    case Dali::opcode("QUERY GROUPS 8-15"):
        return quint8(_groups >> 8);
    case Dali::opcode("QUERY RANDOM ADDRESS (H)"):
        // The 24-bit address goes out in three bytes, and the casts drop the higher bits: 0x123456
        // gives 0x12, 0x34 and 0x56.
        return quint8(_randomAddress >> 16);
    case Dali::opcode("QUERY RANDOM ADDRESS (M)"):
        return quint8(_randomAddress >> 8);
    case Dali::opcode("QUERY RANDOM ADDRESS (L)"):
        return quint8(_randomAddress);
    case Dali::opcode("READ MEMORY LOCATION"): {
        // With no such bank the gear is silent and DTR0 stays where it is.
        if (!_memory.hasBank(_dtr[1]))
            return std::nullopt;
        const std::optional<quint8> value = _memory.read(_dtr[1], _dtr[0]);
        // Moves on even when the location gave no value, so a controller can read a bank in
        // sequence by repeating the command, up to 0xFF.
        if (_dtr[0] < 0xFF)
            ++_dtr[0];
        return value;
    }
    default:
        return std::nullopt; // QUERY NEXT DEVICE TYPE (one type only), QUERY CONTROL GEAR FAILURE
    }
}

// Reached when ENABLE DEVICE TYPE 6 came just before and the gear is configured as device type 6.
// Settings take their value from DTR0, as in configure().
std::optional<quint8> SimDaliGear::ledCommand(const proto::DaliCommand& command, bool confirmed)
{
    const quint8 value = _dtr[0];
    constexpr quint8 MinFastFadeTime = 1;
    // One bit of the failure status byte each.
    const auto failure = [this](int bit) { return yesIf(_ledFailureStatus & (1u << bit)); };
    switch (command.code) {
    case led("ENABLE CURRENT PROTECTOR"):
    case led("DISABLE CURRENT PROTECTOR"):
        if (confirmed)
            _currentProtectorEnabled = command.code == led("ENABLE CURRENT PROTECTOR");
        return std::nullopt;
    case led("SELECT DIMMING CURVE"): // standard (0) or linear (1)
        if (confirmed && value <= 1)
            _dimmingCurve = value;
        return std::nullopt;
    case led("STORE DTR AS FAST FADE TIME"):
        // 0 is kept as a value of its own; others are held within 1 to 27, so 40 becomes 27.
        if (confirmed)
            _fastFadeTime = value == 0 ? 0 : qBound<quint8>(MinFastFadeTime, value, 27);
        return std::nullopt;
    case led("QUERY GEAR TYPE"): // integrated power supply, AC supply possible
        return 0x05;
    case led("QUERY DIMMING CURVE"):
        return _dimmingCurve;
    case led("QUERY POSSIBLE OPERATING MODES"): // AM, output current controlled
        return 0x06;
    case led("QUERY FEATURES"): // short/open circuit detection, current protector, thermal shut down
        return 0x33;
    case led("QUERY FAILURE STATUS"):
        // Sends all eight failure bits at once; the queries that follow each test one of them.
        return _ledFailureStatus;
    case led("QUERY SHORT CIRCUIT"):
        return failure(0);
    case led("QUERY OPEN CIRCUIT"):
        return failure(1);
    case led("QUERY LOAD DECREASE"):
        return failure(2);
    case led("QUERY LOAD INCREASE"):
        return failure(3);
    case led("QUERY CURRENT PROTECTOR ACTIVE"):
        return failure(4);
    case led("QUERY THERMAL SHUT DOWN"):
        return failure(5);
    case led("QUERY THERMAL OVERLOAD"):
        return failure(6);
    case led("QUERY REFERENCE MEASUREMENT FAILED"):
        return failure(7);
    case led("QUERY CURRENT PROTECTOR ENABLED"):
        return yesIf(_currentProtectorEnabled);
    case led("QUERY OPERATING MODE"): // current controlled, non-logarithmic curve bit
        // With the linear curve selected this gives 0x14, otherwise 0x04.
        return quint8(0x04 | (_dimmingCurve == 1 ? 0x10 : 0x00));
    case led("QUERY FAST FADE TIME"):
        return _fastFadeTime;
    case led("QUERY MIN FAST FADE TIME"):
        return MinFastFadeTime;
    case led("QUERY EXTENDED VERSION NUMBER"):
        return Version20;
    default:
        return std::nullopt; // REFERENCE SYSTEM POWER, QUERY REFERENCE RUNNING: no reference measurement
    }
}

// Restores the defaults of the settings. The short address, DTRs, memory banks and reported
// failures are left alone, so the gear can still be reached at its address. Changes to these
// values must be matched in isResetState().
void SimDaliGear::reset()
{
    _actualLevel = 254;
    _lastActiveLevel = 254;
    _powerOnLevel = 254;
    _systemFailureLevel = 254;
    _minLevel = _config.physicalMinimum;
    _maxLevel = 254;
    _fadeTime = 0;
    _fadeRate = 7;
    _extendedFadeTime = 0;
    _operatingMode = 0;
    _scenes.fill(Mask);
    _groups = 0;
    _randomAddress = NoRandomAddress;
    _searchAddress = NoRandomAddress;
    _limitError = false;
    _dimmingCurve = 0;
    _fastFadeTime = 0;
    _currentProtectorEnabled = true;
}

// Compares the settings with what reset() writes. The actual level, last active level and limit
// error are left out, so dimming does not end the reset state, whereas a changed random or search
// address does.
bool SimDaliGear::isResetState() const
{
    for (quint8 scene : _scenes) {
        if (scene != Mask)
            return false;
    }
    return _powerOnLevel == 254 && _systemFailureLevel == 254 && _minLevel == _config.physicalMinimum
        && _maxLevel == 254 && _fadeTime == 0 && _fadeRate == 7 && _extendedFadeTime == 0
        && _operatingMode == 0 && _groups == 0 && _randomAddress == NoRandomAddress
        && _searchAddress == NoRandomAddress && _dimmingCurve == 0 && _fastFadeTime == 0;
}

// Builds the QUERY STATUS byte. A lit lamp in reset state without a short address gives 0x04 |
// 0x20 | 0x40 = 0x64. Bit 4 stays clear because nothing fades here.
quint8 SimDaliGear::status() const
{
    quint8 bits = 0;
    if (_lampFailure)
        bits |= 0x02;
    if (_actualLevel > 0)
        bits |= 0x04;
    if (_limitError)
        bits |= 0x08;
    if (isResetState())
        bits |= 0x20;
    if (_shortAddress < 0)
        bits |= 0x40;
    if (_powerCycleSeen)
        bits |= 0x80;
    return bits;
}

// SimDaliBus::setSupply() calls this when the supply goes away. Dropping _pending keeps a
// send-twice pair from spanning the outage.
void SimDaliGear::busPowerLost()
{
    _pending.reset();
    _enabledDeviceType = 0;
    if (_systemFailureLevel == Mask)
        return;
    // 0 needs its own branch because qBound would lift it to the minimum and leave the lamp on.
    _actualLevel = _systemFailureLevel == 0 ? 0 : qBound(_minLevel, _systemFailureLevel, _maxLevel);
}

// Simulates the gear's own supply returning: the DTRs, the search and the waiting frames are lost,
// while the short address, groups, scenes, limits and random address survive.
void SimDaliGear::powerUp()
{
    // Reported by QUERY POWER FAILURE until the next level command or arc power level clears it.
    _powerCycleSeen = true;
    _initialisation = Initialisation::Disabled;
    _searchAddress = NoRandomAddress;
    _dtr = {};
    _enabledDeviceType = 0;
    _writeEnabled = false;
    _pending.reset();
    _limitError = false;
    _memory.powerUp();
    // Mask keeps the level from before the power cycle; 0 stays off instead of being raised to the
    // minimum.
    if (_powerOnLevel != Mask)
        _actualLevel = _powerOnLevel == 0 ? 0 : qBound(_minLevel, _powerOnLevel, _maxLevel);
}

} // namespace tarvesk::sim
