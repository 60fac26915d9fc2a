/*
 * Runs the create and verify methods on complete JSON-RPC request texts and checks the results or
 * error codes that come back. The fixture puts a fake product database behind the methods, and its
 * run function turns parameters into a request, executes it and reduces the response or exception
 * to an Outcome. Most tests feed the bytes made by create back to verify with the same inputs, so
 * the two must agree on every step of the computation. Since the engine keeps results for the
 * whole process, the order of calls inside a test is part of what is tested.
 */
#include "fake_product_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/lightshape/rpc_lightshape_profile_create.h"
#include "service/rpc/rpc_methods/lightshape/rpc_lightshape_profile_verify.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvesk;
using namespace tarvesk::service;

namespace {

// Holds either a result or an error: after an exception result stays a null value, and without one
// code stays 0. A null result turns into an empty object, so tests assert on code first to get a
// clear failure.
struct Outcome
{
    int code = 0; // 0 or the JSON-RPC error code
    QString message;
    QJsonValue result;
};

class LightshapeMethods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The database is set on the class, not on one method object, so create and verify share
        // it. It is set before each test and taken away after it, so that no test sees the
        // database of another.
        AbstractRpcMethod::setDatabase(std::make_shared<test::FakeProductDatabase>(true));
        QLoggingCategory::setFilterRules(QStringLiteral("lightshape.colorlibrary.debug=false"));
    }
    void TearDown() override { AbstractRpcMethod::setDatabase(nullptr); }

    // Runs the method as the server does, with these params (a JSON object text).
    Outcome run(AbstractRpcMethod& method, const QString& params)
    {
        RpcRequest request;
        // Both placeholders are filled in one call, so a percent sign with a digit inside params
        // is not taken for a placeholder. The params text goes in as it is and must be valid JSON.
        const QString body = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"%1","params":%2})")
                                 .arg(method.getName(), params);
        // An EXPECT is used because ASSERT returns without a value and does not compile in a
        // function that returns an Outcome.
        EXPECT_TRUE(request.parseJsonRpc(body)) << body.toStdString();
        RpcResponse response;
        Outcome outcome;
        // Only JSON-RPC errors become an Outcome. Any other exception leaves this function and
        // fails the test.
        try {
            method.execute(&request, &response, true);
            outcome.result = response.toJsonObject().value("result");
        } catch (const JsonRpcException& e) {
            outcome.code = e.code();
            outcome.message = e.message();
        }
        return outcome;
    }

    // Each test gets new method objects, but all calls within a test use the same ones, so
    // anything a call leaves behind can affect the next.
    RpcLightshapeProfileCreate create;
    RpcLightshapeProfileVerify verify;
};

// Version 0.0 selects the test library, whose profile is known in advance. Tests add a parameter
// by cutting off the closing brace with chopped(1) and appending the rest of the object.
const QString testInputs = QStringLiteral(R"({"version":"0.0","param1":1,"param2":2,"param3":3,"strategy":"x",
    "cct_1":0,"cct_2":0,"lumens_1":1000,"lumens_2":500,"cct_max":0,"cct_min":0,"lumens_max":0,
    "optimization_method":"x"})");

// Takes any JSON value for bytes, not just an array, so that wrong types can be sent too. An
// existing entry is replaced.
QString withBytes(const QString& inputs, const QJsonValue& bytes)
{
    QJsonObject object = QJsonDocument::fromJson(inputs.toUtf8()).object();
    object["bytes"] = bytes;
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Names no version and no currents, so the default library computes the profile. Only lumens_1
// varies, which is enough to get two different profiles.
QString twInputs(int lumens1)
{
    return QStringLiteral(R"({"strategy":"tw","optimization_method":"constant","cct_min":2700,"cct_max":6500,
        "cct_1":2700,"cct_2":6500,"lumens_1":%1,"lumens_2":1100,"lumens_max":1000})")
        .arg(lumens1);
}

} // namespace

TEST_F(LightshapeMethods, TestLibraryGetsTheAdjustedPass)
{
    const Outcome outcome
        = run(create, testInputs.chopped(1) + QStringLiteral(R"(,"current_cs1":10000,"current_cs2":30000})"));
    ASSERT_EQ(outcome.code, 0) << outcome.message.toStdString();
    const QJsonObject result = outcome.result.toObject();
    const QJsonArray profile = QJsonArray {0, 0, 0, 0, 0, 71, 1, 1, 1, 71, 2, 2, 2, 255};
    EXPECT_EQ(result["bytes"].toArray(), profile);
    EXPECT_EQ(result["curve1"].toArray(), (QJsonArray {1, 1, 1}));
    EXPECT_EQ(result["curve2"].toArray(), (QJsonArray {2, 2, 2}));
    // Factors 1/255 and 2/255: 10000 / 255 = 39 is raised to 150; 30000 * 2 / 255 = 235.3.
    EXPECT_EQ(result["adjusted_current_cs1"].toInt(), 150);
    EXPECT_EQ(result["adjusted_current_cs2"].toInt(), 235);
    // 1000 / 255 and 2 * 500 / 255 are both 3.9 and are cut to 3. Unlike the currents, lumens are
    // not raised to a minimum.
    EXPECT_EQ(result["adjusted_lumens_1"].toInt(), int(std::floor(1 / 255.0 * 1000)));
    EXPECT_EQ(result["adjusted_lumens_2"].toInt(), int(std::floor(2 / 255.0 * 500)));
    EXPECT_EQ(result["adjustedBytes"].toArray(), profile);
    EXPECT_EQ(result["adjustedCurve2"].toArray(), (QJsonArray {2, 2, 2}));
    // Colour temperatures are reported by version 1.3, so the key must be absent here and not
    // merely empty.
    EXPECT_FALSE(result.contains("CCTset"));

    // Without currents both adjusted currents are 150.
    const QJsonObject plain = run(create, testInputs).result.toObject();
    EXPECT_EQ(plain["adjusted_current_cs1"].toInt(), 150);
    EXPECT_EQ(plain["adjusted_current_cs2"].toInt(), 150);
}

TEST_F(LightshapeMethods, Version10HasNoAdjustedPass)
{
    const Outcome outcome
        = run(create, QStringLiteral(R"({"strategy":"blt","optimization_method":"max","cct_min":0,
        "cct_max":0,"cct_1":0,"cct_2":0,"lumens_1":0,"lumens_2":0,"lumens_max":0})"));
    ASSERT_EQ(outcome.code, 0) << outcome.message.toStdString();
    const QJsonObject result = outcome.result.toObject();
    // The keys of a QJsonObject come sorted, so the list must be written in alphabetical order.
    // Comparing the whole list also proves that no adjusted entry is present.
    EXPECT_EQ(result.keys(), (QStringList {"bytes", "curve1", "curve2"}));
    EXPECT_EQ(result["bytes"].toArray().size(), 23);
    EXPECT_EQ(result["curve2"].toArray(), (QJsonArray {255, 231, 206, 178, 148, 116, 80, 42, 0}));
}

TEST_F(LightshapeMethods, VerifyIsTrueOnlyForTheExactBytes)
{
    // The same checks run on the test library and on the default engine, so they do not depend on
    // one fixed profile.
    for (const QString& inputs : {testInputs, twInputs(1000)}) {
        const QJsonArray bytes = run(create, inputs).result.toObject()["bytes"].toArray();
        ASSERT_FALSE(bytes.isEmpty());
        // The copies share their data until the first write, so changing one leaves bytes and the
        // others as they were.
        QJsonArray changed = bytes, missing = bytes, extra = bytes, text = bytes, fraction = bytes;
        changed[6] = changed[6].toInt() + 1;
        missing.removeLast();
        extra.append(255);
        // QJsonValue::toInt gives 0 for a string and for a number that is not whole. With the test
        // library, whose first two bytes are 0, a comparison by toInt alone would accept both "x"
        // and 0.25.
        text[0] = QStringLiteral("x");         // the test library's first byte is 0
        fraction[1] = bytes[1].toInt() + 0.25; // not a byte value at all
        const struct
        {
            QJsonValue given;
            bool same;
        } cases[] = {{bytes, true}, {changed, false}, {missing, false}, {extra, false}, {text, false},
            {fraction, false}};
        for (const auto& c : cases) {
            // A wrong profile is a normal answer of false with code 0, not an error.
            const Outcome outcome = run(verify, withBytes(inputs, c.given));
            ASSERT_EQ(outcome.code, 0) << outcome.message.toStdString();
            EXPECT_EQ(outcome.result, QJsonValue(c.same))
                << QJsonDocument(QJsonArray {c.given}).toJson().constData();
        }
        // No list at all is no answer of false: it is refused.
        for (const QJsonValue& given : {QJsonValue("[0]"), QJsonValue(QJsonValue::Null)}) {
            const Outcome outcome = run(verify, withBytes(inputs, given));
            EXPECT_EQ(outcome.code, -32602);
            EXPECT_TRUE(outcome.message.contains("parameter bytes must be an array"))
                << outcome.message.toStdString();
        }
    }
}

TEST_F(LightshapeMethods, ProfileMadeEarlierStillVerifiesAfterAnother)
{
    // The engine keeps process-wide results: B's computation must not leak
    // into the verification of A.
    const QJsonArray a = run(create, twInputs(1000)).result.toObject()["bytes"].toArray();
    const QJsonArray b = run(create, twInputs(3000)).result.toObject()["bytes"].toArray();
    // If both inputs gave the same bytes, a leak between them could not be seen below.
    ASSERT_NE(a, b);
    // The last computation was B's, so comparing with what is left in the engine would answer
    // false here.
    EXPECT_EQ(run(verify, withBytes(twInputs(1000), a)).result, QJsonValue(true));
    // Now A's result is the latest, so a leftover would match a and answer true. Both directions
    // are therefore covered.
    EXPECT_EQ(run(verify, withBytes(twInputs(3000), a)).result, QJsonValue(false));
}

TEST_F(LightshapeMethods, UnknownVersionsAndBadInputsFail)
{
    // The codes separate two kinds of failure: -32602 for a parameter that is absent or of the
    // wrong type, -32603 for inputs that the library refuses. The constant testInputs is not
    // altered, because chopped returns a copy for replace to work on, and the brace is added again
    // at the end.
    const struct
    {
        QString params;
        int code;
        const char* message; // contained
    } cases[] = {
        {testInputs.chopped(1).replace("\"0.0\"", "\"1.1\"") + "}", -32603,
            "is required and not provided in list of input parameters"},
        {testInputs.chopped(1).replace("\"0.0\"", "\"1.3\"") + "}", -32603,
            "is required and not provided in list of input parameters"},
        {testInputs.chopped(1).replace("\"0.0\"", "\"1.2\"") + "}", -32603, "Invalid library version '1.2'"},
        {testInputs.chopped(1).replace("\"0.0\"", "1") + "}", -32602, "parameter version must be a string"},
        {twInputs(40000), -32603, "Parameter lumens_1 must lie in 1..32767, not 40000"},
        {QStringLiteral(R"({"strategy":"tw"})"), -32602, "Parameter 'cct_1' required"},
        // After the failures the method makes a library again.
        {testInputs, 0, ""},
    };
    // One create object serves all rows, so the last row can succeed only if the failures before
    // it left nothing that blocks a new library.
    for (const auto& c : cases) {
        const Outcome outcome = run(create, c.params);
        EXPECT_EQ(outcome.code, c.code) << c.params.toStdString();
        EXPECT_TRUE(outcome.message.contains(QLatin1String(c.message))) << outcome.message.toStdString();
    }
    EXPECT_EQ(run(verify, testInputs).code, -32602); // "bytes" is required
}

namespace {

// The extra text follows directly after the supply value 48, so it has to begin with a comma, as
// in ,"key":"value".
QString modelledInputs(const char* version, const char* extra = "")
{
    return QStringLiteral(R"({"version":"%1","strategy":"tw","optimization_method":"unused","cct_min":2700,
        "cct_max":6500,"cct_1":2700,"cct_2":6500,"lumens_1":1000,"lumens_2":1100,"lumens_max":1000,
        "current_cs1":350,"current_cs2":350,"vf1":3,"vf2":3,"vsupply":48%2})")
        .arg(QLatin1String(version), QLatin1String(extra));
}

} // namespace

TEST_F(LightshapeMethods, ModelledVersionsCreateAndVerify)
{
    for (const char* version : {"1.1", "1.3"}) {
        const Outcome outcome = run(create, modelledInputs(version));
        ASSERT_EQ(outcome.code, 0) << outcome.message.toStdString();
        const QJsonObject result = outcome.result.toObject();
        const QJsonArray bytes = result["bytes"].toArray();
        EXPECT_EQ(bytes.size(), 147);
        EXPECT_EQ(result["curve1"].toArray().size(), 65);

        // The adjusted pass scales the currents and lumens by the curves' peaks.
        int max1 = 0, max2 = 0;
        // The highest byte of a curve sets the scale. With a peak of 200 the current 350 becomes
        // 274; with a peak of 100 it would be 137 and is raised to 150.
        for (const QJsonValue& v : result["curve1"].toArray())
            max1 = std::max(max1, v.toInt());
        for (const QJsonValue& v : result["curve2"].toArray())
            max2 = std::max(max2, v.toInt());
        EXPECT_EQ(
            result["adjusted_current_cs1"].toInt(), std::max(int(std::floor(350 * (max1 / 255.0))), 150));
        EXPECT_EQ(
            result["adjusted_current_cs2"].toInt(), std::max(int(std::floor(350 * (max2 / 255.0))), 150));
        EXPECT_EQ(result["adjusted_lumens_1"].toInt(), int(std::floor(max1 / 255.0 * 1000)));
        EXPECT_EQ(result["adjusted_lumens_2"].toInt(), int(std::floor(max2 / 255.0 * 1100)));
        EXPECT_EQ(result["adjustedBytes"].toArray().size(), 147);
        EXPECT_EQ(result["adjustedCurve2"].toArray().size(), 65);

        // Only 1.3 reports colour temperatures and powers, 65 finite numbers each.
        EXPECT_EQ(result.contains("CCTset"), QLatin1String(version) == "1.3");
        EXPECT_EQ(result.contains("Ptot"), QLatin1String(version) == "1.3");
        if (result.contains("CCTset")) {
            const QJsonArray cct = result["CCTset"].toArray();
            const QJsonArray power = result["Ptot"].toArray();
            ASSERT_EQ(cct.size(), 65);
            ASSERT_EQ(power.size(), 65);
            for (int i = 0; i < 65; ++i) {
                EXPECT_TRUE(cct[i].isDouble() && std::isfinite(cct[i].toDouble()));
                EXPECT_TRUE(
                    power[i].isDouble() && std::isfinite(power[i].toDouble()) && power[i].toDouble() > 0);
            }
        }

        EXPECT_EQ(run(verify, withBytes(modelledInputs(version), bytes)).result, QJsonValue(true)) << version;
        QJsonArray changed = bytes;
        // Flipping the lowest bit changes the value but keeps it within 0..255, so verify meets a
        // valid byte that is wrong, not one out of range.
        changed[20] = changed[20].toInt() ^ 1;
        EXPECT_EQ(run(verify, withBytes(modelledInputs(version), changed)).result, QJsonValue(false))
            << version;
        // The mode changes the profile; without "optimization_strategy" it is feed_forward.
        EXPECT_EQ(run(verify,
                      withBytes(modelledInputs(version, R"(,"optimization_strategy":"feed_forward")"), bytes))
                      .result,
            QJsonValue(true));
        // A refused strategy would leave a null result, which is not equal to false. The check
        // therefore shows that perfect_life is accepted and leads to other bytes.
        EXPECT_EQ(run(verify,
                      withBytes(modelledInputs(version, R"(,"optimization_strategy":"perfect_life")"), bytes))
                      .result,
            QJsonValue(false));
    }
}
