/*
 * Drives AbstractRpcMethod::execute through ProbeMethod objects and checks what a caller gets
 * back: the error code, the message and the parameters that the handler sees. Two tables feed most
 * of it, one for declared parameters and one for the ways a handler can end, and run() folds
 * returned and thrown errors into one Outcome. The remaining tests cover the checks made before
 * the handler, the parameter id table and the allowed-name lists. API mode and database are static
 * in AbstractRpcMethod, so setting them in a test affects every method object, not just one.
 */
#include "probe_method.h"
#include "qt_printers.h"
#include "service/json_rpc_exception.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace tarvesk::service;
using tarvesk::test::MethodFrameworkTest;
using tarvesk::test::ProbeMethod;

namespace {

using E = RpcRequestEnums;

// A name clients may call that has no method class of its own.
const QString kProbe = QStringLiteral("device.list");

// Code 0 stands for success; otherwise it holds a JSON-RPC error code, whether the error was
// returned or thrown.
struct Outcome
{
    int code = 0;
    QString message;
};

// Only JsonRpcException is caught. Any other type that leaves execute escapes to the test and
// fails it, which is how the tests prove that execute converts all the failures they provoke. With
// skip set, execute does not check the name against the allowed list.
Outcome run(AbstractRpcMethod& method, RpcRequest* request, RpcResponse* response, bool skip = false)
{
    try {
        const RpcMethodError result = method.execute(request, response, skip);
        return {result.getErrorCode(), result.getErrorMessage()};
    } catch (const JsonRpcException& e) {
        return {e.code(), e.message()};
    }
}

// The params text is pasted in unquoted, so it must be valid JSON itself: "{}" gives
// {"jsonrpc":"2.0","id":1,"method":"device.list","params":{}}. A null pointer leaves the member
// out, which is a different case from the text "null", a member whose value is JSON null.
std::unique_ptr<RpcRequest> requestWithParams(const char* params)
{
    auto request = std::make_unique<RpcRequest>();
    QString body = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"%1")").arg(kProbe);
    if (params)
        body += QStringLiteral(R"(,"params":%1)").arg(QLatin1String(params));
    // The closing brace is added only here, after the optional params member.
    EXPECT_TRUE(request->parseJsonRpc(body + "}"));
    return request;
}

// ---- declared parameters ----

struct ValidationCase
{
    // Becomes the last part of the test name, so it must be unique within the table and use only
    // letters, digits and underscores.
    const char* name;
    QList<RpcRequestParameter> declarations;
    const char* params;     // null: no "params" member
    QString message;        // empty: accepted
    // JSON text that is compared after parsing, so the order of keys does not matter. Refused rows
    // leave it null because the handler must not run.
    const char* paramsSeen; // what handleRequest sees, when accepted
};

class Validation : public MethodFrameworkTest, public ::testing::WithParamInterface<ValidationCase>
{
};

TEST_P(Validation, DeclaredParametersAreCheckedAndDefaulted)
{
    const ValidationCase& c = GetParam();
    QJsonValue seen;
    // Captures seen by reference, which is fine because the handler runs inside run() below. A
    // request without params must still reach it as an empty object: no_declarations_no_params
    // expects {} and not null.
    ProbeMethod method(kProbe, c.declarations, [&](RpcRequest* request, RpcResponse*) {
        seen = request->getParameters() ? request->getParameters()->toJsonValue() : QJsonValue();
        return RpcMethodError();
    });
    auto request = requestWithParams(c.params);
    RpcResponse response;
    const Outcome outcome = run(method, request.get(), &response);

    if (c.message.isEmpty()) {
        EXPECT_EQ(outcome.code, 0) << outcome.message.toStdString();
        // Wrapping the text in brackets lets one parser call handle any JSON value, since a
        // document here is read as an array: {"pid":5.5} becomes [{"pid":5.5}] and element 0 is
        // compared.
        EXPECT_EQ(seen, QJsonDocument::fromJson(QByteArray("[") + c.paramsSeen + "]").array().at(0));
    } else {
        EXPECT_EQ(outcome.code, -32602);
        // Validation must finish before the handler, so a refused request has no side effects from
        // the method.
        EXPECT_EQ(method.calls, 0);
        // Both placeholders are filled in a single arg call, so a percent sign inside c.message is
        // not taken for another placeholder.
        const QString expected = QStringLiteral("Error executing method %1: %2").arg(kProbe, c.message);
        EXPECT_TRUE(outcome.message.startsWith(expected + "  @ rpc_method.cpp: "))
            << outcome.message.toStdString() << "\nexpected: " << expected.toStdString();
    }
}

// Shortens the table rows: a declaration without a type accepts any JSON value, and an empty
// allowed list puts no limit on the value.
RpcRequestParameter decl(E::Params id, QVariant defaultValue, bool required, E::Type type = E::TYPE_ANY,
    QList<QVariant> allowed = {})
{
    return RpcRequestParameter(id, defaultValue, required, type, allowed);
}

// An invalid QVariant means that there is no default. In defaults_of_each_type the label declared
// with it is not added to the parameters, while the other three are.
const QVariant kNone;

// Each row gives declarations, params text, expected message and parameters seen. Integers must
// fit 32 signed bits: -2147483648 passes, while 2147483648, one above the maximum, is refused. A
// required parameter must be present even if it has a default, but null counts as present and
// fails only a type check. Array params such as [1] pass when nothing is declared and are refused
// as soon as one parameter is, because defaults and names need an object. The allowed-values
// message ends each value with a comma, so {0, 1} prints as "0,1,".
INSTANTIATE_TEST_SUITE_P(AbstractRpcMethod, Validation,
    ::testing::Values(
        ValidationCase {"no_declarations_with_params", {}, R"({"a":1})",
            "Method device.list does not accept parameters. remove params from request device.list", nullptr},
        ValidationCase {"no_declarations_no_params", {}, nullptr, "", "{}"},
        ValidationCase {"no_declarations_empty_params", {}, "{}", "", "{}"},
        ValidationCase {"no_declarations_array_params", {}, "[1]", "", "[1]"},
        ValidationCase {"required_missing", {decl(E::PARAM_PID, kNone, true)}, "{}",
            "Parameter 'pid' required for method device.list", nullptr},
        ValidationCase {"required_default_not_used", {decl(E::PARAM_PID, 5, true)}, "{}",
            "Parameter 'pid' required for method device.list", nullptr},
        ValidationCase {"default_added", {decl(E::PARAM_UNIVERSE_ID, -1, false, E::TYPE_INTEGER)}, nullptr,
            "", R"({"universe_id":-1})"},
        ValidationCase {"defaults_of_each_type",
            {decl(E::PARAM_INTERFACE_TYPE, QString("all"), false), decl(E::PARAM_UPDATE, true, false),
                decl(E::PARAM_VALUE, 0.5, false), decl(E::PARAM_LABEL, kNone, false)},
            R"({"x":1})", "", R"({"interface_type":"all","update":true,"value":0.5,"x":1})"},
        ValidationCase {"given_value_kept", {decl(E::PARAM_COUNT, 3, false, E::TYPE_INTEGER)},
            R"({"count":9})", "", R"({"count":9})"},
        ValidationCase {"integer_as_text", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":"5"})", "parameter pid must be an integer", nullptr},
        // A fraction would be cut to an integer: 7.9 would reach device 7.
        ValidationCase {"integer_fraction_refused", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":5.5})", "parameter pid must be an integer", nullptr},
        ValidationCase {"number_fraction_passes", {decl(E::PARAM_PID, kNone, true, E::TYPE_NUMBER)},
            R"({"pid":5.5})", "", R"({"pid":5.5})"},
        ValidationCase {"integer_smallest", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":-2147483648})", "", R"({"pid":-2147483648})"},
        ValidationCase {"integer_too_large", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":2147483648})", "parameter pid must be an integer in the range -2147483648..2147483647",
            nullptr},
        ValidationCase {"integer_huge", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":-1e300})", "parameter pid must be an integer in the range -2147483648..2147483647",
            nullptr},
        ValidationCase {"required_null_fails_type", {decl(E::PARAM_PID, kNone, true, E::TYPE_INTEGER)},
            R"({"pid":null})", "parameter pid must be an integer", nullptr},
        ValidationCase {"required_null_untyped_passes", {decl(E::PARAM_PID, kNone, true)}, R"({"pid":null})",
            "", R"({"pid":null})"},
        ValidationCase {"string_given_number", {decl(E::PARAM_LABEL, kNone, true, E::TYPE_STRING)},
            R"({"label":5})", "parameter label must be a string", nullptr},
        ValidationCase {"bool_given_text", {decl(E::PARAM_UPDATE, kNone, false, E::TYPE_BOOL)},
            R"({"update":"true"})", "parameter update must be a boolean", nullptr},
        ValidationCase {"string_array_given_text",
            {decl(E::PARAM_PROFILE_NAMES, kNone, true, E::TYPE_STRING_ARRAY)}, R"({"profile_names":"a"})",
            "parameter profile_names must be an array of strings", nullptr},
        ValidationCase {"string_array_mixed",
            {decl(E::PARAM_PROFILE_NAMES, kNone, true, E::TYPE_STRING_ARRAY)}, R"({"profile_names":["a",1]})",
            "parameter profile_names must be an array of strings, not only items are strings", nullptr},
        ValidationCase {"string_array_empty",
            {decl(E::PARAM_PROFILE_NAMES, kNone, true, E::TYPE_STRING_ARRAY)}, R"({"profile_names":[]})", "",
            R"({"profile_names":[]})"},
        ValidationCase {"allowed_numbers", {decl(E::PARAM_RESET, kNone, true, E::TYPE_INTEGER, {0, 1})},
            R"({"reset":2})",
            "Invalid Parameter value reset = 2. value must contain one of the following values: 0,1,",
            nullptr},
        ValidationCase {"allowed_number_matches",
            {decl(E::PARAM_RESET, kNone, true, E::TYPE_INTEGER, {0, 1})}, R"({"reset":1})", "",
            R"({"reset":1})"},
        ValidationCase {"allowed_texts",
            {decl(E::PARAM_ACCESS_LEVEL, kNone, true, E::TYPE_STRING, {QString("oem"), QString("dev")})},
            R"({"access_level":"OEM"})",
            "Invalid Parameter value access_level = OEM. value must contain one of the following values: "
            "oem,dev,",
            nullptr},
        ValidationCase {"defaults_need_named_params", {decl(E::PARAM_PID, 1, false)}, "[1]",
            "Method device.list takes named parameters: params must be an object", nullptr},
        ValidationCase {"declared_with_null_params", {decl(E::PARAM_PID, kNone, false)}, "null",
            "Method device.list takes named parameters: params must be an object", nullptr}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST(RpcRequestParameter, NamesComeFromTheIdTable)
{
    EXPECT_EQ(RpcRequestParameter(E::PARAM_PID, QVariant(), false).name(), QString("pid"));
    EXPECT_EQ(RpcRequestParameter(E::PARAM_NORDHUNE, QVariant(), false).name(), QString("nordhune"));
    // Ids 2 and 71 share the name "address", so a name does not identify a single id.
    EXPECT_EQ(RpcRequestParameter(RpcRequestEnums::Params(2), QVariant(), false).name(), QString("address"));
    EXPECT_EQ(RpcRequestParameter(RpcRequestEnums::Params(71), QVariant(), false).name(), QString("address"));
    EXPECT_EQ(
        RpcRequestParameter(E::PARAM_DEVICE_ADDRESS, QVariant(), false).name(), QString("device_address"));
    // Pins the number itself: an id inserted ahead of this one would shift it and fail here.
    EXPECT_EQ(E::PARAM_DEVICE_ADDRESS, 98);
    // Every id of the table has its name, however many ids the table has.
    for (int id = 0; id < E::PARAM_COUNT_OF_IDS; ++id)
        EXPECT_FALSE(RpcRequestParameter(RpcRequestEnums::Params(id), QVariant(), false).name().isEmpty())
            << id;
    const RpcRequestParameter full(E::PARAM_RESET, 0, true, E::TYPE_INTEGER, {0, 1});
    EXPECT_TRUE(full.isRequired());
    EXPECT_EQ(full.defaultValue(), QVariant(0));
    EXPECT_EQ(full.type(), E::TYPE_INTEGER);
    EXPECT_EQ(full.allowedValues(), QList<QVariant>({0, 1}));

    // Tests both ends of the valid range: the count is the first id past the table, and -1 lies
    // just before it. The constructor throws a plain QString here, not an exception class, so the
    // catch clause has to name that type.
    for (int bad : {int(E::PARAM_COUNT_OF_IDS), -1}) {
        try {
            RpcRequestParameter(RpcRequestEnums::Params(bad), QVariant(), false);
            ADD_FAILURE() << bad;
        } catch (const QString& text) {
            EXPECT_EQ(text, QStringLiteral("Not implemented Enum id %1").arg(bad));
        }
    }
}

// Declarations are handled in order. The default for device_id is written into the request first,
// then the missing pid fails the call, and the value already added is not taken back. A caller
// that reuses a refused request therefore finds it changed.
TEST_F(MethodFrameworkTest, DefaultsCarryNoDefaultFlagAndStayAfterALaterFailure)
{
    ProbeMethod method(kProbe,
        {RpcRequestParameter(E::PARAM_DEVICE_ID, 1, false),
            RpcRequestParameter(E::PARAM_PID, QVariant(), true)});
    auto request = requestWithParams("{}");
    RpcResponse response;
    EXPECT_EQ(run(method, request.get(), &response).code, -32602);
    // Stops the test if the default is absent, since the next line dereferences the pointer.
    ASSERT_NE(request->getParam("device_id"), nullptr);
    EXPECT_FALSE(request->getParam("device_id")->getDefaultValue());
}

// ---- execute ----

struct ExecuteCase
{
    const char* name;
    // Stands in for the body of the method, and may return an error or throw anything.
    std::function<RpcMethodError()> work;
    int code;
    // Only the beginning is compared, so rows can leave out a trailing source location or text
    // that may vary.
    QString messageStart;
};

class Execute : public MethodFrameworkTest, public ::testing::WithParamInterface<ExecuteCase>
{
};

// Runs one row of the table below. A thrown error and a returned one look the same here, because
// execute must turn both into a JsonRpcException and run() reads its code and message.
TEST_P(Execute, EveryFailureLeavesAsJsonRpcException)
{
    const ExecuteCase& c = GetParam();
    ProbeMethod method(kProbe, {}, [&](RpcRequest*, RpcResponse*) { return c.work(); });
    auto request = requestWithParams(nullptr);
    RpcResponse response;
    const Outcome outcome = run(method, request.get(), &response);
    EXPECT_EQ(outcome.code, c.code);
    // An empty message is compared by emptiness alone, so a null and an empty QString count as
    // equal.
    EXPECT_TRUE(
        outcome.message.isEmpty() ? c.messageStart.isEmpty() : outcome.message.startsWith(c.messageStart))
        << outcome.message.toStdString();
    // Checked for the failing rows too, so the id must reach the response even when the handler
    // throws.
    EXPECT_EQ(response.getJsonId(), QJsonValue(1)); // the id is copied with its type
}

// A returned error always comes out as -32603 in these rows, so -32000 is replaced and its text
// gets no prefix. A thrown JsonRpcException keeps its code, except that 0, which would read as
// success, becomes -32603. Thrown errors with a message get the "Error executing method" prefix,
// and the source path is cut to its file name: "src/x/rpc_thing.cpp" with 7 ends as
// "rpc_thing.cpp: 7". For a std::runtime_error the text is fixed and its own message "x" is not
// carried over.
INSTANTIATE_TEST_SUITE_P(AbstractRpcMethod, Execute,
    ::testing::Values(ExecuteCase {"success", [] { return RpcMethodError(); }, 0, ""},
        // An error that the method returns is an internal error, its message unchanged.
        ExecuteCase {"returned_server_error", [] { return RpcMethodError(-32000, "device busy"); }, -32603,
            "device busy"},
        ExecuteCase {"thrown_invalid_params",
            []() -> RpcMethodError { throw JsonRpcException("bad pid", -32602, "src/x/rpc_thing.cpp", 7); },
            -32602, "Error executing method device.list: bad pid  @ rpc_thing.cpp: 7"},
        ExecuteCase {"thrown_code_zero", []() -> RpcMethodError { throw JsonRpcException("odd", 0); }, -32603,
            "Error executing method device.list: odd"},
        ExecuteCase {"thrown_string_exception",
            []() -> RpcMethodError { throw StringException("table broken", "a/b.cpp", 3); }, -32603,
            "Error executing method device.list: table broken  @ b.cpp: 3"},
        ExecuteCase {"thrown_other", []() -> RpcMethodError { throw std::runtime_error("x"); }, -32603,
            "Unknown exception type occured while executing method device.list"},
        ExecuteCase {"thrown_value_range",
            []() -> RpcMethodError {
                // 1e20 lies far outside the integer range, so this call throws and the return
                // after it is not reached. The expected text stops at "Number 1", which fits the
                // number in either plain or exponent form.
                RpcValue(1e20).getIntegerValue();
                return RpcMethodError();
            },
            -32602, "Error executing method device.list: Number 1"}),
    [](const ::testing::TestParamInfo<ExecuteCase>& info) { return std::string(info.param.name); });

// Each step breaks one precondition and leaves the others intact, so the code and message show
// which check fired. The codes differ by cause: -32600 for a missing or mismatched request or
// response, -32601 for a name that is not allowed, and -32603 for a missing database.
TEST_F(MethodFrameworkTest, ExecuteChecksBeforeTheMethodRuns)
{
    ProbeMethod method(kProbe);
    RpcResponse response;
    auto request = requestWithParams(nullptr);

    Outcome outcome = run(method, nullptr, &response);
    EXPECT_EQ(outcome.code, -32600);
    EXPECT_TRUE(
        outcome.message.startsWith("Error executing method device.list: rpc request not provided for method "
                                   "'device.list'"));
    outcome = run(method, request.get(), nullptr);
    EXPECT_EQ(outcome.code, -32600);
    EXPECT_TRUE(outcome.message.contains("rpc response object must be provided!"));

    // device.ping is itself an allowed name; it is refused because a method object serves only
    // requests that carry its own name.
    RpcRequest other("device.ping");
    outcome = run(method, &other, &response);
    EXPECT_EQ(outcome.code, -32600);
    EXPECT_TRUE(outcome.message.contains("Invalid request device.ping for method 'device.list'"));

    // Not a name clients may call: refused unless the caller skips the check.
    ProbeMethod hidden("internal.probe");
    RpcRequest hiddenRequest("internal.probe");
    outcome = run(hidden, &hiddenRequest, &response);
    EXPECT_EQ(outcome.code, -32601);
    EXPECT_TRUE(outcome.message.startsWith(
        "Error executing method internal.probe: Invalid rpc method: internal.probe"));
    // The same object and request as before, now with the check skipped, so only the allowed-name
    // rule can have caused the refusal.
    EXPECT_EQ(run(hidden, &hiddenRequest, &response, true).code, 0);
    // The single call is the skipped-check run of hidden; none of the refused calls reached a
    // handler.
    EXPECT_EQ(method.calls + hidden.calls, 1);

    // Done last because the pointer is static: with it cleared, even the well-formed request that
    // follows is refused.
    AbstractRpcMethod::setDatabase(nullptr);
    outcome = run(method, request.get(), &response);
    EXPECT_EQ(outcome.code, -32603);
    EXPECT_TRUE(outcome.message.startsWith(
        "Error executing method device.list: An instance of AbstractDatabase* must be provided to access "
        "product info "
        "and lookuptables.This information is required to execute any command. Use "
        "AbstractRpcMethod::setDatabase()  @ rpc_method.cpp: "))
        << outcome.message.toStdString();
}

TEST_F(MethodFrameworkTest, FailingDeclarationsAreAnInternalError)
{
    ProbeMethod method(kProbe);
    // The id is one past the table, so the constructor throws a QString while execute is
    // collecting the declarations. That type carries no code or message that execute reads, which
    // is why the generic text is expected below.
    method.declarationsThrow = [] { RpcRequestParameter(E::PARAM_COUNT_OF_IDS, QVariant(), false); };
    auto request = requestWithParams(nullptr);
    RpcResponse response;
    const Outcome outcome = run(method, request.get(), &response);
    EXPECT_EQ(outcome.code, -32603);
    EXPECT_EQ(outcome.message, QString("Unknown exception type occured while executing method device.list"));
}

// ---- the allowed-name lists ----

const QStringList kApiNames = {"system.listMethods", "uut.device.info", "uut.profiles.list",
    "uut.profile.program", "uut.profile.verify", "uut.device.convert.rb57", "device.create"};

TEST_F(MethodFrameworkTest, ApiModeOpensOnlyTheProductionTestSet)
{
    AbstractRpcMethod::setApiMode(true);
    EXPECT_TRUE(AbstractRpcMethod::isApiMode());
    // Compares whole lists, so the order of the names is fixed as well as their number.
    EXPECT_EQ(QStringList(AbstractRpcMethod::commandNames()), kApiNames);
    EXPECT_FALSE(AbstractRpcMethod::isValidCommand("device.list"));

    // "uut." methods run other methods in-process, skipping the name check.
    ProbeMethod inner(kProbe);
    RpcRequest request(kProbe);
    RpcResponse response;
    // In API mode device.list is not an allowed name, so the first run gives -32601. The second
    // differs only in the skip argument and succeeds.
    EXPECT_EQ(run(inner, &request, &response).code, -32601);
    EXPECT_EQ(run(inner, &request, &response, true).code, 0);
}

// (Which names there are follows the method table: MethodTableCoversTheAllowedNames.)
TEST_F(MethodFrameworkTest, NormalModeListsEveryNameOnceApiSetFirst)
{
    // Switching on and back off checks that leaving API mode restores the full list. If the switch
    // appended names to the old list, the duplicate check further down would fail.
    AbstractRpcMethod::setApiMode(true);
    AbstractRpcMethod::setApiMode(false);
    const QStringList names = AbstractRpcMethod::commandNames();
    EXPECT_FALSE(AbstractRpcMethod::isApiMode());
    // Must hold before the slices and index comparisons below mean anything: the normal list has
    // to be longer than the API set it starts with.
    ASSERT_GT(names.size(), kApiNames.size());
    EXPECT_EQ(names.mid(0, kApiNames.size()), kApiNames);
    // The other names follow in the order of their list, wherever a new one goes.
    const QStringList inOrder
        = {"system.method.params.list", "application.param.get", "device.list", "database.module.get"};
    // Compares neighbours, so four names give three comparisons and the loop stops one short of
    // the end.
    for (int i = 0; i + 1 < inOrder.size(); ++i) {
        // indexOf gives -1 for a missing name, which fails here. The last name never gets this
        // check, but if it were missing its -1 would fail the next line instead.
        EXPECT_GE(names.indexOf(inOrder[i]), kApiNames.size()) << inOrder[i].toStdString();
        EXPECT_LT(names.indexOf(inOrder[i]), names.indexOf(inOrder[i + 1])) << inOrder[i].toStdString();
    }
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    // Allowed does not mean implemented: script.run passes this check even though no class exists
    // for it. The lookup is also case-sensitive and refuses an empty name.
    EXPECT_TRUE(AbstractRpcMethod::isValidCommand("script.run"));
    EXPECT_FALSE(AbstractRpcMethod::isValidCommand("Device.List"));
    EXPECT_FALSE(AbstractRpcMethod::isValidCommand(""));
}

} // namespace
