/*
 * Builds one ParameterData record for each memory-bank field and puts it into the repository that
 * the caller passes in. A Bank supplies the bank number and group and creates a Field, the chained
 * setters complete it, and Bank::add hands the finished record over. Helpers cover the layouts
 * that repeat: the energy banks and the pairs of flag and counter. Nothing here talks to a device;
 * a record only carries the packed location and the names of its read and write actions.
 */
#include "core/parameters/dali/dali_memory_bank_parameter_repository.h"

// The D4i catalogue: the memory-bank fields of IEC 62386-250 to -253 as
// parameter definitions. The product database and every DALI device run the
// four loaders, in the order 250, 251, 252, 253, on a fresh repository; the D4i
// features (loadFeaturesForD4i) name the pids of each bank.
//
// Two things differ from the published banks on purpose and stay so: bank 203
// shows W and Wh (the standard's VA and VAh), and bank 207 keeps its raw
// values, without the standard's factors and temperature offset. Those records
// are writable, and stored profiles hold their raw meaning.

namespace tarvesk::core {

namespace {

// One record being built; the fields not set here take the catalogue's common
// values (access level "user_basic", the single feature "D4i", step 1).
class Field
{
public:
    // Sets what every field needs. Without further setters the record has no write action assigned
    // here, so a field becomes writable only by calling writable().
    Field(const char* pid, const char* name, const char* group, std::uint8_t bank, std::uint8_t offset,
        std::uint8_t length, ParamType type, const char* converter)
        : _converter(converter)
        , _length(length)
    {
        _data.identifier = pid;
        _data.displayName = name;
        _data.type = type;
        _data.group = group;
        _data.accessLevel = "user_basic";
        _data.tags = {"D4i"};
        // Packs the location in the layout that MemoryBankLocation::fromWord unpacks. Bank 205,
        // offset 4, length 4 gives 0x0404CD01. The casts come before the shifts, so that a length
        // of 128 or more could not overflow a signed int.
        _data.daliMemoryBankData
            = 0x01u | std::uint32_t(bank) << 8 | std::uint32_t(offset) << 16 | std::uint32_t(length) << 24;
        // Has to equal the name that MemoryBankReadAction::getName builds from its converter, for
        // example "memory_bank_read_integer". Renaming a converter on one side only breaks the
        // match.
        _data.readAction = std::string("memory_bank_read_") + converter;
    }

    // Like the other setters, returns the Field itself for chaining. In the loaders that Field is
    // a temporary which lives until the end of the whole bank.add statement, so don't keep the
    // returned reference beyond it.
    Field& unit(ParamUnit unit)
    {
        _data.unit = unit;
        return *this;
    }
    // std::any keeps the exact type of each argument: 0 is held as int, 4294967293u as unsigned
    // int and 0ull as unsigned long long. An any_cast to another type fails, so changing a
    // literal's suffix changes what readers of the record must ask for.
    Field& limits(std::any minimum, std::any maximum, std::any defaultValue)
    {
        _data.minValue = std::move(minimum);
        _data.maxValue = std::move(maximum);
        _data.defaultValue = std::move(defaultValue);
        return *this;
    }
    Field& writable()
    {
        // Uses the same converter name as the read action, so a value is converted alike in both
        // directions.
        _data.writeAction = std::string("memory_bank_write_") + _converter;
        return *this;
    }
    // The texts of the field's two highest raw values, the reserved codes of
    // D4i data: "Unavailable" and `highest`. Their keys are the codes as the
    // tables give them: the value itself for fields of up to 3 bytes, its
    // signed 32-bit form (-2, -1) for wider ones. A parameter matches them at
    // the field's full width.
    Field& reservedCodes(const char* highest)
    {
        // The test also guards the shift: for a 4-byte field, 1u << 32 would be undefined. With
        // one byte top is 255, with two 65535 and with three 16777215, all of which fit in a
        // signed 32-bit key.
        const bool narrow = _length <= 3;
        const std::int32_t top = narrow ? std::int32_t((1u << (8 * _length)) - 1) : -1;
        // For a 2-byte field the keys are 65534 and 65535; for a 4-byte or 6-byte field they are
        // -2 and -1. A second call replaces both entries.
        _data.specialValues = {{top - 1, "Unavailable"}, {top, highest}};
        return *this;
    }
    Field& scale(double scale)
    {
        _data.scale = scale;
        return *this;
    }
    Field& valueOffset(std::int32_t offset)
    {
        _data.offset = offset;
        return *this;
    }
    Field& description(const char* text)
    {
        _data.description = text;
        return *this;
    }

    const ParameterData& data() const { return _data; }

private:
    ParameterData _data;
    // Only the pointer is kept, for use by writable(); the string must outlive the Field. Bank
    // passes string literals.
    const char* _converter;
    std::uint8_t _length;
};

// The records of one memory bank, all in its group.
class Bank
{
public:
    // The repository must not be null, since add() calls through it without a test.
    Bank(const std::shared_ptr<IParameterRepository>& repository, std::uint8_t number, const char* group)
        : _repository(repository)
        , _number(number)
        , _group(group)
    { }

    Field number(const char* pid, const char* name, std::uint8_t offset, std::uint8_t length) const
    {
        return Field(pid, name, _group, _number, offset, length, PARAM_TYPE_NUMBER, "integer");
    }
    // A flag takes a whole byte, so its length is fixed at 1 and its reserved codes are 254 and
    // 255.
    Field flag(const char* pid, const char* name, std::uint8_t offset) const
    {
        return Field(pid, name, _group, _number, offset, 1, PARAM_TYPE_BOOLEAN, "bool");
    }
    // The length is the space reserved in the bank, not the length of the text. PARAM_TYPE_STRING
    // makes the read action stop at the first zero byte.
    Field text(const char* pid, const char* name, std::uint8_t offset, std::uint8_t length) const
    {
        return Field(pid, name, _group, _number, offset, length, PARAM_TYPE_STRING, "string");
    }
    // Records go in one at a time. If the repository refuses one by throwing, those added before
    // it stay, so running the same loader again on that repository fails at its first record.
    void add(const Field& field) const { _repository->addParameter(field.data()); }

private:
    // A reference to the caller's shared_ptr, not a share in the ownership. A Bank must therefore
    // not outlive that pointer; the loaders keep theirs as local variables.
    const std::shared_ptr<IParameterRepository>& _repository;
    const std::uint8_t _number;
    const char* const _group;
};

// The three banks of IEC 62386-252 share one layout: a scale factor, a 6-byte
// energy, a scale factor and a 4-byte power. The scale factors are signed
// powers of ten (-6..6); their negative minimum makes the parameter show the
// byte as a signed number.
void loadEnergyBank(const std::shared_ptr<IParameterRepository>& repository, std::uint8_t number,
    const char* group, const char* prefix, const char* title)
{
    const Bank bank(repository, number, group);
    // The prefix goes into the pids and the title into the display names, which is why both are
    // passed: "load_side" gives "dali_252_load_side_energy", while "load-side" gives "Load-side
    // energy".
    const std::string p = std::string("dali_252_") + prefix;
    const std::string lower = title;
    // Raises the first letter by ASCII arithmetic, so the title must begin with a lower-case
    // letter from a to z.
    const std::string upper = std::string(1, char(lower[0] - 'a' + 'A')) + lower.substr(1);
    // These strings are named locals because Field takes const char*; the pointers from c_str()
    // must stay valid while the records are built.
    const std::string energyScale = p + "_energy_scale_factor", energy = p + "_energy";
    const std::string powerScale = p + "_power_scale_factor", power = p + "_power";
    const std::string energyScaleName = "Scale factor for " + lower + " energy";
    const std::string energyName = upper + " energy";
    const std::string powerScaleName = "Scale factor for " + lower + " power";
    const std::string powerName = upper + " power";
    bank.add(bank.number(energyScale.c_str(), energyScaleName.c_str(), 4, 1).limits(-6, 6, 255));
    // Six bytes hold up to 281474976710655. The two highest values are reserved, so the maximum is
    // 281474976710653. The field is wider than 3 bytes, so its special values are keyed -2 and -1.
    // It fills offsets 5 to 10, which puts the next scale factor at 11.
    bank.add(bank.number(energy.c_str(), energyName.c_str(), 5, 6)
                 .unit(PARAM_UNIT_WATT_HOUR)
                 .limits(0ull, 281474976710653ull, 0ull)
                 .reservedCodes("Value not allowed"));
    bank.add(bank.number(powerScale.c_str(), powerScaleName.c_str(), 11, 1).limits(-6, 6, 255));
    // The same rule at 4 bytes: the maximum 4294967293 lies just below the two reserved codes. The
    // field ends the layout at offset 15.
    bank.add(bank.number(power.c_str(), powerName.c_str(), 12, 4)
                 .unit(PARAM_UNIT_WATT)
                 .limits(0ull, 4294967293ull, 0ull)
                 .reservedCodes("Value not allowed"));
}

// A diagnostic condition of banks 205 and 206: a flag byte (0 no, 1 yes)
// followed by the byte that counts its occurrences.
struct Condition
{
    const char* flagPid;
    const char* flagName;
    // The text for code 255 of the flag. It varies between conditions, whereas the counter's text
    // is the same for all of them.
    const char* flagHighestCode;
    const char* counterPid;
    const char* counterName;
};

// Lays the conditions out back to back from firstOffset, two bytes each, so the order of the array
// is the order in memory. Inserting or moving an entry shifts the location of every condition
// after it. N is deduced from the array, so no count has to be kept in step.
template <std::size_t N>
void addConditions(const Bank& bank, const Condition (&conditions)[N], std::uint8_t firstOffset)
{
    std::uint8_t offset = firstOffset;
    for (const Condition& condition : conditions) {
        // The flag is at the even step and offset++ moves on to its counter. With firstOffset 15
        // the first flag is at 15, its counter at 16 and the next flag at 17.
        bank.add(bank.flag(condition.flagPid, condition.flagName, offset++)
                     .limits(0, 1, 0)
                     .reservedCodes(condition.flagHighestCode));
        // The counter stops at 253 because 254 and 255 are its reserved codes.
        bank.add(bank.number(condition.counterPid, condition.counterName, offset++, 1)
                     .limits(0, 253, 0)
                     .reservedCodes("Unsupported"));
    }
}

} // namespace

// Fills bank 201 from offsets 4 to 6. The currents carry no reserved codes, so the whole byte, 0
// to 255, is within their limits.
void loadDaliMemoryBanksForPart250(const std::shared_ptr<IParameterRepository>& repository)
{
    const Bank bank(repository, 201, "Integrated bus power supply");
    bank.add(bank.number("dali_250_guaranteed_supply_current", "Guaranteed Supply Current", 4, 1)
                 .unit(PARAM_UNIT_MILLIAMPERE)
                 .limits(0, 255, 255)
                 .description("The guaranteed supply current in mA."));
    bank.add(bank.number("dali_250_maximum_supply_current", "Maximum Supply Current", 5, 1)
                 .unit(PARAM_UNIT_MILLIAMPERE)
                 .limits(0, 255, 255)
                 .description("The maximum supply current in mA."));
    // Empty std::any values leave this flag without a minimum or maximum; only the default is
    // given, as a bool.
    bank.add(bank.flag("dali_250_dali_bus_power_supply_status", "DALI bus power supply status", 6)
                 .limits(std::any(), std::any(), true)
                 .writable());
}

// The fields follow each other without a gap from offset 3 to 119: each offset is the previous
// offset plus the previous length, for example 3 + 6 = 9 and 9 + 8 = 17. A changed length must be
// carried through to the offsets after it. All fields are writable, and none has reserved codes.
void loadDaliMemoryBanksForPart251(const std::shared_ptr<IParameterRepository>& repository)
{
    const Bank bank(repository, 1, "Luminaire configuration data");
    bank.add(bank.number("dali_251_luminaire_manufacturer_gtin", "Luminaire GTIN", 3, 6)
                 .limits(0ull, 281474976710655ull, 255)
                 .writable());
    // Uses all 8 bytes, so the maximum needs an unsigned 64-bit literal. The default is the same
    // value, with every bit set.
    bank.add(bank.number("dali_251_luminaire_identification_number", "Luminaire identification number", 9, 8)
                 .limits(0ull, 18446744073709551615ull, 18446744073709551615ull)
                 .writable());
    bank.add(bank.number("dali_251_content_format_id", "Content format id", 17, 2)
                 .limits(0, 65535, 65535)
                 .writable());
    bank.add(bank.number("dali_251_luminaire_year_of_manufacture", "Year of manufacture", 19, 1)
                 .limits(0, 255, 255)
                 .writable());
    bank.add(bank.number("dali_251_luminaire_week_of_manufacture", "Week of manufacture", 20, 1)
                 .limits(0, 255, 255)
                 .writable());
    bank.add(bank.number("dali_251_nominal_input_power", "Nominal input power", 21, 2)
                 .unit(PARAM_UNIT_WATT)
                 .limits(0, 65535, 65535)
                 .writable());
    bank.add(bank.number("dali_251_power_at_minimum_dim_level", "Power at minimum dim level", 23, 2)
                 .unit(PARAM_UNIT_WATT)
                 .limits(0, 65535, 65535)
                 .writable());
    bank.add(
        bank.number("dali_251_nominal_minimum_ac_mains_voltage", "Nominal minimum AC mains voltage", 25, 2)
            .unit(PARAM_UNIT_VOLT)
            .limits(0, 65535, 65535)
            .writable());
    bank.add(
        bank.number("dali_251_nominal_maximum_ac_mains_voltage", "Nominal maximum AC mains voltage", 27, 2)
            .unit(PARAM_UNIT_VOLT)
            .limits(0, 65535, 65535)
            .writable());
    // Three bytes, hence the maximum 16777215, which is 2 to the power of 24, minus 1.
    bank.add(bank.number("dali_251_nominal_light_output", "Nominal light output", 29, 3)
                 .unit(PARAM_UNIT_LUMEN)
                 .limits(0, 16777215, 16777215)
                 .writable());
    bank.add(bank.number("dali_251_cri", "CRI", 32, 1).limits(0, 255, 255).writable());
    bank.add(
        bank.number("dali_251_cct", "CCT", 33, 2).unit(PARAM_UNIT_KELVIN).limits(0, 65535, 65535).writable());
    bank.add(bank.number("dali_251_light_distribution_type", "Light distribution type", 35, 1)
                 .limits(0, 255, 255)
                 .writable());
    // For texts the limits count characters, not values: 0 to 24 matches the 24 bytes reserved
    // here, and 0 to 60 those of the next field. The default is held as a const char*, not as a
    // std::string.
    bank.add(bank.text("dali_251_luminaire_colour", "Luminaire colour", 36, 24).limits(0, 24, "").writable());
    bank.add(bank.text("dali_251_luminaire_identification", "Luminaire identification", 60, 60)
                 .limits(0, 60, "")
                 .writable());
}

void loadDaliMemoryBanksForPart252(const std::shared_ptr<IParameterRepository>& repository)
{
    // The three calls differ only in bank number, group and names; offsets, units and limits come
    // from the shared layout.
    loadEnergyBank(repository, 202, "Active energy and power", "active", "active");
    loadEnergyBank(repository, 203, "Apparent energy and power", "apparent", "apparent");
    loadEnergyBank(repository, 204, "Load side energy and power", "load_side", "load-side");
}

// Also called by loadDaliMemoryBanksForPart253. With a repository that refuses duplicate pids, use
// either this loader or that one, not both.
void loadDaliMemoryBank205(const std::shared_ptr<IParameterRepository>& repository)
{
    const Bank bank(repository, 205, "Control gear diagnostics and maintenance");
    // The maximum does not fit in an int, hence the u suffix. Raw values 4294967294 and 4294967295
    // are the reserved codes, keyed -2 and -1.
    bank.add(bank.number("dali_253_control_gear_operating_time", "Control gear operating time", 4, 4)
                 .unit(PARAM_UNIT_SECONDS)
                 .limits(0, 4294967293u, 0)
                 .reservedCodes("Value not allowed"));
    bank.add(bank.number("dali_253_control_gear_start_counter", "Control gear start counter", 8, 3)
                 .limits(0, 16777213, 0)
                 .reservedCodes("Value not allowed"));
    // The limits are in raw steps, not in volts: 65533 is the highest 2-byte value below the
    // reserved codes, and the scale of 0.1 makes a step a tenth of a volt.
    bank.add(bank.number("dali_253_control_gear_external_supply_voltage",
                     "Control gear external supply voltage", 11, 2)
                 .unit(PARAM_UNIT_VOLT)
                 .limits(0, 65533, 0)
                 .reservedCodes("Unsupported")
                 .scale(0.1));
    bank.add(bank.number("dali_253_control_gear_external_supply_frequency",
                     "Control gear external supply frequency", 13, 1)
                 .unit(PARAM_UNIT_HERTZ)
                 .limits(0, 253, 0)
                 .reservedCodes("Unsupported"));
    // The raw maximum of 100 at a scale of 0.01 corresponds to a power factor of 1.
    bank.add(bank.number("dali_253_control_gear_power_factor", "Control gear power factor", 14, 1)
                 .limits(0, 100, 0)
                 .reservedCodes("Unsupported")
                 .scale(0.01));
    // Listed in memory order. Only the overall failure flag names its highest code "Value not
    // allowed"; the others use "Unsupported".
    const Condition conditions[] = {
        {"dali_253_control_gear_failure_condition", "Control gear overall failure condition",
            "Value not allowed", "dali_253_control_gear_failure_condition_counter",
            "Control gear overall failure condition counter"},
        {"dali_253_control_gear_supply_undervoltage", "Control gear external supply undervoltage",
            "Unsupported", "dali_253_control_gear_supply_undervoltage_counter",
            "Control gear external supply undervoltage counter"},
        {"dali_253_control_gear_supply_overvoltage", "Control gear external supply overvoltage",
            "Unsupported", "dali_253_control_gear_supply_overvoltage_counter",
            "Control gear external supply overvoltage counter"},
        {"dali_253_control_gear_output_power_limitation", "Control gear output power limitation",
            "Unsupported", "dali_253_control_gear_output_power_limitation_counter",
            "Control gear output power limitation counter"},
        {"dali_253_control_gear_thermal_derating", "Control gear thermal derating", "Unsupported",
            "dali_253_control_gear_thermal_derating_counter", "Control gear thermal derating counter"},
        {"dali_253_control_gear_thermal_shutdown_condition", "Control gear thermal shutdown condition",
            "Unsupported", "dali_253_control_gear_thermal_shutdown_condition_counter",
            "Control gear thermal shutdown condition counter"},
    };
    // Six conditions of two bytes fill offsets 15 to 26, so the temperature follows at 27. A
    // seventh would run into it.
    addConditions(bank, conditions, 15);
    // The limits apply to the raw byte, 0 to 253. The offset of 60 is only stored in the record
    // here.
    bank.add(bank.number("dali_253_control_gear_temperature", "Control gear temperature", 27, 1)
                 .unit(PARAM_UNIT_TEMPERATURE_CELSIUS)
                 .limits(0, 253, 0)
                 .reservedCodes("Value not allowed")
                 .valueOffset(60));
    // The maximum is 100, but the reserved codes depend on the field's length alone and remain 254
    // and 255.
    bank.add(bank.number("dali_253_control_gear_output_current_percent",
                     "Control gear output current percent", 28, 1)
                 .unit(PARAM_UNIT_PERCENTAGE)
                 .limits(0, 100, 0)
                 .reservedCodes("Unsupported"));
}

void loadDaliMemoryBank206(const std::shared_ptr<IParameterRepository>& repository)
{
    const Bank bank(repository, 206, "Light source diagnostics and maintenance");
    // The resettable counter is writable, while the plain one after it is read-only. The on-time
    // pair below follows the same pattern.
    bank.add(bank.number("dali_253_light_source_start_counter_resettable",
                     "Light source start counter resettable", 4, 3)
                 .limits(0, 16777213, 0)
                 .reservedCodes("Value not allowed")
                 .writable());
    bank.add(bank.number("dali_253_light_source_start_counter", "Light source start counter", 7, 3)
                 .limits(0, 16777213, 0)
                 .reservedCodes("Value not allowed"));
    bank.add(bank.number("dali_253_light_source_on_time_resettable", "Light source on time resettable", 10, 4)
                 .unit(PARAM_UNIT_SECONDS)
                 .limits(0, 4294967293u, 0)
                 .reservedCodes("Value not allowed")
                 .writable());
    bank.add(bank.number("dali_253_light_source_on_time", "Light source on time", 14, 4)
                 .unit(PARAM_UNIT_SECONDS)
                 .limits(0, 4294967295u, 0)
                 .reservedCodes("Value not allowed"));
    // Raw steps of a tenth of a volt, as for the supply voltage in bank 205; the current after it
    // has no scale and counts whole milliamperes.
    bank.add(bank.number("dali_253_light_source_voltage", "Light source voltage", 18, 2)
                 .unit(PARAM_UNIT_VOLT)
                 .limits(0, 65533, 0)
                 .reservedCodes("Value not allowed")
                 .scale(0.1));
    bank.add(bank.number("dali_253_light_source_current", "Light source current", 20, 2)
                 .unit(PARAM_UNIT_MILLIAMPERE)
                 .limits(0, 65533, 0)
                 .reservedCodes("Value not allowed"));
    const Condition conditions[] = {
        {"dali_253_light_source_overall_failure_condition", "Light source overall failure condition",
            "Value not allowed", "dali_253_light_source_overall_failure_condition_counter",
            "Light source overall failure condition counter"},
        {"dali_253_light_source_short_circuit", "Light source short circuit", "Unsupported",
            "dali_253_light_source_short_circuit_counter", "Light source short circuit counter"},
        {"dali_253_light_source_open_circuit", "Light source open circuit", "Unsupported",
            "dali_253_light_source_open_circuit_counter", "Light source open circuit counter"},
        {"dali_253_light_source_thermal_derating", "Light source thermal derating", "Unsupported",
            "dali_253_light_source_thermal_derating_counter", "Light source thermal derating counter"},
        {"dali_253_light_source_thermal_shutdown_condition", "Light source thermal shutdown", "Unsupported",
            "dali_253_light_source_thermal_shutdown_condition_counter",
            "Light source thermal shutdown counter"},
    };
    // Five conditions of two bytes fill offsets 22 to 31, directly before the temperature at 32.
    addConditions(bank, conditions, 22);
    bank.add(bank.number("dali_253_light_source_temperature", "Light source temperature", 32, 1)
                 .unit(PARAM_UNIT_TEMPERATURE_CELSIUS)
                 .limits(0, 253, 0)
                 .reservedCodes("Unsupported")
                 .valueOffset(60));
}

void loadDaliMemoryBanksForPart253(const std::shared_ptr<IParameterRepository>& repository)
{
    // Both banks go in before bank 207, so if either loader throws, no record of bank 207 is
    // added.
    loadDaliMemoryBank205(repository);
    loadDaliMemoryBank206(repository);
    const Bank bank(repository, 207, "Luminaire maintenance data");
    // No field of this bank has reserved codes, so the limits span the full width: 255 for one
    // byte and 65535 for two.
    bank.add(bank.number("dali_253_rated_median_luminaire_lifetime", "Rated median luminaire lifetime", 4, 1)
                 .limits(0, 255, 0)
                 .writable());
    bank.add(bank.number("dali_253_internal_control_gear_reference_temperature",
                     "Internal control gear reference temperature", 5, 1)
                 .unit(PARAM_UNIT_TEMPERATURE_CELSIUS)
                 .limits(0, 255, 0)
                 .writable());
    bank.add(
        bank.number("dali_253_rated_median_light_source_restarts", "Rated median light source restarts", 6, 2)
            .limits(0, 65535, 0)
            .writable());
}

} // namespace tarvesk::core
