#include "probe_method.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/rpc_method_factory.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

using namespace tarvesk::service;
using tarvesk::test::MethodFrameworkTest;

namespace {

using E = RpcRequestEnums;

// One value of each JSON type, with every kind of declaration that takes it.
struct Sample
{
    const char* json;
    E::Kinds fits;
};

const Sample samples[] = {
    {"true", E::KIND_BOOL},
    {"7", E::KIND_INTEGER | E::KIND_NUMBER},
    {"7.9", E::KIND_NUMBER},
    {R"("x")", E::KIND_STRING},
    {R"("7")", E::KIND_STRING | E::KIND_NUMERIC_TEXT},
    {"[1, 2]", E::KIND_ARRAY},
    {R"(["a"])", E::KIND_ARRAY | E::KIND_STRING_LIST},
    {R"({"a": 1})", E::KIND_OBJECT},
    {"null", 0},
};

// Parameters whose value is taken as it comes: the value of a parameter of
// a device, a profile or the application (typed by that parameter), and
// "command" of spi.send, which the method does not read.
const QSet<QString> untyped = {QStringLiteral("value"), QStringLiteral("command")};

// A value the declaration takes, for the parameters beside the one tried.
QJsonValue validValue(const RpcRequestParameter& declaration)
{
    if (!declaration.allowedValues().isEmpty())
        return QJsonValue::fromVariant(declaration.allowedValues().first());
    const E::Kinds kinds = declaration.kinds();
    for (const Sample& sample : samples) {
        if (kinds == E::KIND_ANY || (sample.fits & kinds))
            return QJsonDocument::fromJson(QByteArray("[") + sample.json + "]").array().at(0);
    }
    return QJsonValue();
}

std::unique_ptr<RpcRequest> requestFor(const QString& method, const QJsonObject& params)
{
    auto request = std::make_unique<RpcRequest>();
    const QJsonObject body {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    EXPECT_TRUE(request->parseJsonRpc(QString::fromUtf8(QJsonDocument(body).toJson())));
    return request;
}

// The refusal of the parameter's type by the declared check, if any (other
// checks, such as allowed values, may refuse the request for other reasons).
QString typeRefusal(AbstractRpcMethod& method, std::unique_ptr<RpcRequest> request, const QString& param)
{
    try {
        method.AbstractRpcMethod::validateInputParameters(request.get());
    } catch (const JsonRpcException& e) {
        if (e.message().startsWith(QStringLiteral("parameter %1 must").arg(param)))
            return e.message();
    }
    return QString();
}

// Every method of the table, every parameter it declares, a value of each
// JSON type: what the declaration does not take is refused with -32602
// naming the parameter before the method runs; what it takes passes the
// check, and so does the default it publishes.
TEST_F(MethodFrameworkTest, EveryDeclaredParameterRefusesAValueOfAnotherType)
{
    RpcMethodCachedFactory factory;
    int methods = 0;
    int refusals = 0;
    for (const QString& name : RpcMethodCachedFactory::tableNames()) {
        AbstractRpcMethod* method = nullptr;
        try {
            method = factory.create(name);
        } catch (const StringException&) {
            continue; // a name without a method class
        }
        ++methods;
        const QList<RpcRequestParameter> declarations = method->inputParameters();
        for (const RpcRequestParameter& declaration : declarations) {
            const QString& param = declaration.name();
            SCOPED_TRACE((name + QLatin1Char(' ') + param).toStdString());
            if (declaration.kinds() == E::KIND_ANY) {
                EXPECT_TRUE(untyped.contains(param)) << "declared without a type";
                continue;
            }
            QJsonObject others;
            for (const RpcRequestParameter& other : declarations) {
                if (other.isRequired() && other.name() != param)
                    others.insert(other.name(), validValue(other));
            }
            // What the method publishes as its default is a value it takes.
            if (declaration.defaultValue().isValid()) {
                QJsonObject params = others;
                params.insert(param, QJsonValue::fromVariant(declaration.defaultValue()));
                EXPECT_EQ(typeRefusal(*method, requestFor(name, params), param), QString())
                    << "its own default is refused";
            }
            for (const Sample& sample : samples) {
                SCOPED_TRACE(sample.json);
                QJsonObject params = others;
                params.insert(
                    param, QJsonDocument::fromJson(QByteArray("[") + sample.json + "]").array().at(0));
                auto request = requestFor(name, params);
                if (sample.fits & declaration.kinds()) {
                    EXPECT_EQ(typeRefusal(*method, std::move(request), param), QString());
                    continue;
                }
                // Through execute, as a client's call goes: the method must not run.
                RpcResponse response;
                try {
                    method->execute(request.get(), &response, true);
                    ADD_FAILURE() << "accepted";
                } catch (const JsonRpcException& e) {
                    ++refusals;
                    EXPECT_EQ(e.code(), -32602) << e.message().toStdString();
                    EXPECT_TRUE(e.message().contains(QStringLiteral("parameter %1 must be ").arg(param)))
                        << e.message().toStdString();
                }
            }
        }
    }
    EXPECT_EQ(methods, 64);
    EXPECT_GT(refusals, 1000);
}

// The refusal says what the value must be, in the words a client reads.
TEST_F(MethodFrameworkTest, RefusalNamesWhatTheValueMustBe)
{
    struct Case
    {
        RpcRequestParameter declaration;
        const char* params;
        const char* message; // empty: accepted
    };
    using P = RpcRequestParameter;
    const Case cases[] = {
        {P(E::PARAM_EXPECT_ANSWER, false, false, E::TYPE_BOOL), R"({"expect_answer": 1})",
            "parameter expect_answer must be a boolean"},
        {P(E::PARAM_EXPECT_ANSWER, false, false, E::TYPE_BOOL), R"({"expect_answer": "true"})",
            "parameter expect_answer must be a boolean"},
        {P(E::PARAM_DEVICE_ID, QVariant(), true, E::TYPE_INTEGER), R"({"device_id": 7.9})",
            "parameter device_id must be an integer"},
        {P(E::PARAM_DEVICE_ID, QVariant(), true, E::TYPE_INTEGER), R"({"device_id": 7.0})", ""},
        {P(E::PARAM_ADDRESS, QVariant(), true).accepting(E::KIND_INTEGER | E::KIND_NUMERIC_TEXT),
            R"({"address": "12"})", ""},
        {P(E::PARAM_ADDRESS, QVariant(), true).accepting(E::KIND_INTEGER | E::KIND_NUMERIC_TEXT),
            R"({"address": "12.5"})", "parameter address must be an integer or a string holding a number"},
        {P(E::PARAM_ADDRESS, QVariant(), true).accepting(E::KIND_INTEGER | E::KIND_NUMERIC_TEXT),
            R"({"address": "x"})", "parameter address must be an integer or a string holding a number"},
        {P(E::PARAM_SETTLING_TIME, 15, false).accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
            R"({"settling_time": "13.5"})", ""},
        {P(E::PARAM_SETTLING_TIME, 15, false).accepting(E::KIND_NUMBER | E::KIND_NUMERIC_TEXT),
            R"({"settling_time": true})",
            "parameter settling_time must be a number or a string holding a number"},
        {P(E::PARAM_BYTES, QVariant(), true).accepting(E::KIND_ARRAY | E::KIND_STRING), R"({"bytes": 5})",
            "parameter bytes must be a string or an array"},
        {P(E::PARAM_GROUP_FILTER, 0, false).accepting(E::KIND_OBJECT | E::KIND_INTEGER),
            R"({"group_filter": []})", "parameter group_filter must be an integer or an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        tarvesk::test::ProbeMethod method(QStringLiteral("device.list"), {c.declaration});
        RpcRequest request;
        ASSERT_TRUE(request.parseJsonRpc(
            QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"device.list","params":%1})").arg(c.params)));
        RpcResponse response;
        QString message;
        int code = 0;
        try {
            method.execute(&request, &response, false);
        } catch (const JsonRpcException& e) {
            code = e.code();
            message = e.message();
        }
        if (*c.message == '\0') {
            EXPECT_EQ(code, 0) << message.toStdString();
            EXPECT_EQ(method.calls, 1);
        } else {
            EXPECT_EQ(code, -32602);
            EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
            EXPECT_EQ(method.calls, 0);
        }
    }
}

} // namespace
