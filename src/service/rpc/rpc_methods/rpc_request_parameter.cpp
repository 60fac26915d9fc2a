/*
 * Describes the named parameters that RPC methods declare: their names by id, and the kinds of
 * value they take. A declaration looks up its name once, when it is built; AbstractRpcMethod later
 * asks it for kinds() to check a value and uses kindsText() to word the refusal. The name table
 * must follow the order of the Params enum, because a name put in the wrong place shifts the ones
 * after it to other ids.
 */
#include "service/rpc/rpc_methods/rpc_request_parameter.h"

#include <QStringList>

namespace tarvesk::service {

namespace {

// Indexed by RpcRequestEnums::Params.
const char* const paramNames[RpcRequestEnums::PARAM_COUNT_OF_IDS] = {
    "pid",
    "value",
    "address",
    "address_range",
    "param_type",
    "resolution",
    "label",
    "raw_interface",
    "params_list",
    "device_id",
    "universe_id",
    "interface_type",
    "profile_type",
    "profile_name",
    "profile_names",
    "profile_name_new",
    "profile_data",
    "profile_description",
    "access_level",
    "spamtime",
    "skip_datastore",
    "skip_enterbl",
    "msg",
    "count",
    "log_type",
    "from_packet",
    "packet_type",
    "user",
    "password",
    "password_new",
    "firmware",
    "firmware_db_file",
    "page_number",
    "region",
    "extra",
    "test_command",
    "running",
    "bytes",
    "number_bytes",
    "action",
    "general_input",
    "subdevice_id",
    "subdevices",
    "list_subdevices",
    "update",
    "nordhune",
    "debug_level",
    "search_method",
    "search_protocol",
    "search_step_name",
    "banana_mode",
    "break_time",
    "send_twice",
    "module_check",
    "send_to_physical_dali",
    "dali_device_type_8",
    "target_uid",
    "source_uid",
    "command",
    "bridge",
    "retry",
    "data_type",
    "stopbit_time",
    "uart_speed",
    "internal_addressing",
    "settling_time",
    "full_bitbang",
    "answer_timeout",
    "wait_for_idle",
    "expect_answer",
    "internal",
    "address",
    "channel_count",
    "strategy",
    "optimization_method",
    "cct_1",
    "cct_2",
    "cct_min",
    "cct_max",
    "lumens_1",
    "lumens_2",
    "lumens_max",
    "vf1",
    "vf2",
    "vsupply",
    "protocol",
    "api_version",
    "version",
    "path",
    "method",
    "encrypted",
    "clean",
    "default_values",
    "locked",
    "reset",
    "scratch_reg",
    "step_info",
    "group_filter",
    "device_address",
};

} // namespace

// Ids run from 0 to PARAM_COUNT_OF_IDS - 1; the count itself is already out of range and throws
// instead of reading past the table.
QString RpcRequestEnums::paramName(int id)
{
    if (id < 0 || id >= PARAM_COUNT_OF_IDS)
        throw QStringLiteral("Not implemented Enum id %1").arg(id);
    return QString::fromLatin1(paramNames[id]);
}

RpcRequestParameter::RpcRequestParameter(RpcRequestEnums::Params id, const QVariant& defaultValue,
    bool required, Type type, const QList<QVariant>& allowedValues)
    : _name(RpcRequestEnums::paramName(id))
    , _required(required)
    , _defaultValue(defaultValue)
    , _type(type)
    , _allowedValues(allowedValues)
{ }

// A set given through accepting() wins over the declared type. A negative _kinds means none was
// given, and the type is then mapped to its single kind.
RpcRequestEnums::Kinds RpcRequestParameter::kinds() const
{
    if (_kinds >= 0)
        return _kinds;
    switch (_type) {
    case RpcRequestEnums::TYPE_BOOL:
        return RpcRequestEnums::KIND_BOOL;
    case RpcRequestEnums::TYPE_INTEGER:
        return RpcRequestEnums::KIND_INTEGER;
    case RpcRequestEnums::TYPE_NUMBER:
        return RpcRequestEnums::KIND_NUMBER;
    case RpcRequestEnums::TYPE_STRING:
        return RpcRequestEnums::KIND_STRING;
    case RpcRequestEnums::TYPE_STRING_ARRAY:
        return RpcRequestEnums::KIND_STRING_LIST;
    case RpcRequestEnums::TYPE_ANY:
        break;
    }
    return RpcRequestEnums::KIND_ANY;
}

// Replaces the set and does not add to the declared type: KIND_ARRAY alone refuses everything but
// arrays. Returning the object allows the call inside a list of declarations.
RpcRequestParameter& RpcRequestParameter::accepting(RpcRequestEnums::Kinds kinds)
{
    _kinds = kinds;
    return *this;
}

// Joins the texts in table order: KIND_INTEGER with KIND_NUMERIC_TEXT gives "an integer or a
// string holding a number".
QString RpcRequestEnums::kindsText(Kinds kinds)
{
    static const struct
    {
        Kind kind;
        const char* text;
    } names[] = {
        {KIND_BOOL, "a boolean"},
        {KIND_INTEGER, "an integer"},
        {KIND_NUMBER, "a number"},
        {KIND_STRING, "a string"},
        {KIND_NUMERIC_TEXT, "a string holding a number"},
        {KIND_STRING_LIST, "an array of strings"},
        {KIND_ARRAY, "an array"},
        {KIND_OBJECT, "an object"},
    };
    QStringList texts;
    for (const auto& name : names) {
        if (kinds & name.kind)
            texts << QLatin1String(name.text);
    }
    // A set with none of the bits above has no text to join, hence the fallback.
    return texts.isEmpty() ? QStringLiteral("any value") : texts.join(QStringLiteral(" or "));
}

} // namespace tarvesk::service
