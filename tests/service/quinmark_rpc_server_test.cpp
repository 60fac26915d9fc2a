/*
 * Starts QuinmarkRpcServer with replaceable dependencies and checks the order of start-up, the
 * answers to requests and the errors that exceptions turn into. The callbacks from fakes() append
 * to `steps` as the server runs them, so a test can compare the recorded sequence after init() or
 * after the server is gone. call() parses a body, passes it to handleRequest() and returns the
 * response. The database and the API mode are static state of AbstractRpcMethod, which is why
 * servers are confined to scopes and the fixture resets both after a test.
 */
#include "core/item.h"
#include "log_capture.h"
#include "probe_method.h"
#include "qt_printers.h"
#include "service/json_rpc_exception.h"
#include "service/quinmark_rpc_server.h"
#include "service/rpc/rpc_methods/rpc_method_factory.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <stdexcept>

using namespace tarvesk;
using namespace tarvesk::service;
using tarvesk::test::FakeProductDatabase;
using tarvesk::test::ProbeFactory;
using tarvesk::test::ProbeMethod;

namespace {

// Start-up with fakes that note what they were asked for, in order.
class RpcServerTest : public ::testing::Test
{
protected:
    // The start-up failure test expects entries at debug level, so that level has to be switched
    // on for the server's log categories.
    void SetUp() override { QLoggingCategory::setFilterRules("rpc.server*.debug=true"); }
    void TearDown() override
    {
        // Both settings are static and outlive the server, so without the reset the next test
        // would start with this one's database and mode.
        AbstractRpcMethod::setDatabase(nullptr);
        AbstractRpcMethod::setApiMode(false);
    }

    // The callbacks capture the fixture, so a server built from them must not outlive the test.
    // `initializeResult` is what the fake database is told to report, so false plays an unreadable
    // one.
    QuinmarkRpcServer::Dependencies fakes(bool initializeResult = true)
    {
        QuinmarkRpcServer::Dependencies d;
        d.database = [this, initializeResult] {
            steps << "database";
            database = std::make_shared<FakeProductDatabase>(initializeResult);
            return database;
        };
        d.methodFactory = [this]() -> std::unique_ptr<AbstractRpcMethodCachedFactory> {
            // Notes the static state at the moment the factory is asked for: "database=1 api=1"
            // shows that the database was installed and API mode set before this step.
            steps << QStringLiteral("factory database=%1 api=%2")
                         .arg(AbstractRpcMethod::database() == database)
                         .arg(AbstractRpcMethod::isApiMode());
            // Read while the server starts, so a test has to set `useProbes` before init().
            if (!useProbes)
                return std::make_unique<RpcMethodCachedFactory>();
            auto factory = std::make_unique<ProbeFactory>();
            // `makeFails` and `work` are read when a method is made, not when the factory is.
            // Tests that change them after a request therefore go on with a method name not used
            // before.
            factory->make = [this](const QString& name) -> AbstractRpcMethod* {
                if (makeFails)
                    makeFails();
                return new ProbeMethod(name, {}, work);
            };
            return factory;
        };
        d.createUsbUniverse = [this](const QString& name) {
            steps << "usb " + name;
            universe = new core::Item(name);
            return universe;
        };
        // The fake made the item with new, so it is deleted here, after checking that the server
        // hands back the very item it was given.
        d.releaseUsbUniverse = [this](core::Item* released) {
            steps << "release";
            EXPECT_EQ(released, universe);
            delete released;
        };
        return d;
    }

    // Besides returning the response, this checks on each call that the returned outcome and the
    // response carry the same error code. The body has to be a valid envelope; parse failures are
    // not tested here.
    std::unique_ptr<RpcResponse> call(
        QuinmarkRpcServer& server, const QString& body, RpcMethodError* result = nullptr)
    {
        RpcRequest request;
        EXPECT_TRUE(request.parseJsonRpc(body));
        auto response = std::make_unique<RpcResponse>();
        const RpcMethodError outcome = server.handleRequest(&request, response.get());
        if (result)
            *result = outcome;
        EXPECT_EQ(outcome.getErrorCode(), response->getErrorCode());
        return response;
    }

    QStringList steps;
    std::shared_ptr<FakeProductDatabase> database;
    // Only for comparison: it dangles once the release callback has deleted the item.
    core::Item* universe = nullptr;
    bool useProbes = false;
    ProbeMethod::Work work;
    // Empty means that making a method succeeds; otherwise it is called first and is expected to
    // throw.
    std::function<void()> makeFails;
};

TEST_F(RpcServerTest, InitialisesInOrderAndReleasesWhatItMade)
{
    {
        // The first flag shows up as "api=1", the second as the firmware cache flag that the
        // database receives.
        QuinmarkRpcServer server(true, true, fakes());
        ASSERT_TRUE(server.init());
        EXPECT_EQ(steps, QStringList({"database", "factory database=1 api=1", "usb USB"}));
        EXPECT_EQ(database->initializeCalls, 1);
        EXPECT_TRUE(database->lastFirmwareCacheFlag);
        EXPECT_TRUE(server.isApiMode());
        EXPECT_EQ(server.usbUniverse(), universe);
        EXPECT_EQ(server.database(), database);
    }
    // The server's scope has ended, so its destructor has released the USB item and cleared the
    // static database pointer.
    EXPECT_EQ(steps.last(), QString("release"));
    EXPECT_EQ(AbstractRpcMethod::database(), nullptr);
}

TEST_F(RpcServerTest, UnreadableDatabaseFailsStartUp)
{
    QuinmarkRpcServer server(false, false, fakes(false));
    EXPECT_FALSE(server.init());
    // A database that fails to initialise ends start-up at once: neither the factory nor the USB
    // step is reached.
    EXPECT_EQ(steps, QStringList({"database"}));
    EXPECT_FALSE(database->lastFirmwareCacheFlag);

    // Requests to a server that did not start are answered, not crashed on.
    RpcMethodError result;
    auto response = call(server, R"({"jsonrpc":"2.0","id":1,"method":"system.listMethods"})", &result);
    EXPECT_EQ(result.getErrorCode(), -32603);
}

// A thrown QString is logged as it is at info level, a StringException with its file and line at
// debug level, and anything else as a general text at debug level. In the second case
// "src/x/loader.cpp" and 4 become "@ loader.cpp: 4", without the directories.
TEST_F(RpcServerTest, ThrowsDuringStartUpAreLoggedAndFail)
{
    const struct
    {
        std::function<void()> fail;
        QtMsgType level;
        QString logged;
    } cases[] = {
        {[] { throw QStringLiteral("package broken"); }, QtInfoMsg, "package broken"},
        {[] { throw StringException("bad table", "src/x/loader.cpp", 4); }, QtDebugMsg,
            "bad table  @ loader.cpp: 4"},
        {[] { throw std::runtime_error("x"); }, QtDebugMsg,
            "Unknown exception occurred while initializing QuinmarkRpcServer "},
    };
    for (const auto& c : cases) {
        QuinmarkRpcServer::Dependencies d = fakes();
        d.database = [&]() -> std::shared_ptr<AbstractDatabase> {
            c.fail();
            // Not reached, as the three cases all throw; it only satisfies the return type.
            return nullptr;
        };
        tarvesk::test::LogCapture log;
        QuinmarkRpcServer server(false, false, d);
        EXPECT_FALSE(server.init());
        bool found = false;
        // Other entries may be logged too, so one match is enough. Both texts are trimmed because
        // messages can end in spaces, as the third expected one does.
        for (const auto& entry : log.entries())
            found |= entry.category == "rpc.server" && entry.type == c.level
                && entry.message.trimmed() == c.logged.trimmed();
        EXPECT_TRUE(found) << c.logged.toStdString();
    }
}

TEST_F(RpcServerTest, ListMethodsEndToEnd)
{
    for (bool apiMode : {false, true}) {
        QuinmarkRpcServer server(apiMode, false, fakes());
        ASSERT_TRUE(server.init());
        auto response = call(server, R"({"jsonrpc":"2.0","id":"a","method":"system.listMethods"})");
        // Reads the serialised text back, so the names are checked as a client would receive them.
        const QJsonObject reply
            = QJsonDocument::fromJson(response->serializeToUtf8(QJsonDocument::Indented)).object();
        const QJsonArray names = reply.value("result").toArray();
        EXPECT_EQ(reply.value("id"), QJsonValue("a"));
        if (apiMode) {
            // "device.create" stays callable but is not listed.
            EXPECT_EQ(names,
                QJsonArray({"system.listMethods", "uut.device.info", "uut.profiles.list",
                    "uut.profile.program", "uut.profile.verify", "uut.device.convert.rb57"}));
        } else {
            // Has to be an ASSERT: the loop indexes both lists by the same `i` and would run past
            // the end of the shorter one.
            ASSERT_EQ(names.size(), AbstractRpcMethod::commandNames().size());
            for (int i = 0; i < names.size(); ++i)
                EXPECT_EQ(names.at(i).toString(), AbstractRpcMethod::commandNames().at(i));
        }

        RpcMethodError result;
        // The method takes no parameters, so an unexpected "x" is refused as invalid params in
        // both modes.
        call(server, R"({"jsonrpc":"2.0","id":2,"method":"system.listMethods","params":{"x":1}})", &result);
        EXPECT_EQ(result.getErrorCode(), -32602);
    }
}

TEST_F(RpcServerTest, ExceptionsBecomeErrorsCutForApiClients)
{
    useProbes = true;
    work = [](RpcRequest*, RpcResponse*) -> RpcMethodError {
        throw JsonRpcException("bad value", -32602, "src/a/rpc_probe.cpp", 12);
    };
    const QString body = R"({"jsonrpc":"2.0","id":5,"method":"device.create"})";
    {
        // This server is destroyed before the API one starts, since both would otherwise share the
        // static mode and database.
        QuinmarkRpcServer normal(false, false, fakes());
        ASSERT_TRUE(normal.init());
        auto response = call(normal, body);
        EXPECT_EQ(response->getErrorCode(), -32602);
        EXPECT_EQ(response->getErrorString(),
            "Error executing method device.create: bad value  @ rpc_probe.cpp: 12");
        EXPECT_EQ(response->getJsonId(), QJsonValue(5));

        // Any other exception on the way to the method.
        makeFails = [] { throw std::runtime_error("out of memory"); };
        response = call(normal, R"({"jsonrpc":"2.0","id":6,"method":"device.list"})");
        EXPECT_EQ(response->getErrorCode(), -32603);
        EXPECT_EQ(response->getErrorString(), "Unknown exception occurred while executing 'device.list'");
        // The next server uses the same fixture state and would fail on making its method too.
        makeFails = nullptr;
    }
    QuinmarkRpcServer api(true, false, fakes());
    ASSERT_TRUE(api.init());
    auto response = call(api, body);
    EXPECT_EQ(response->getErrorCode(), -32602);
    // In API mode the text is cut before the "@", so the source location is gone but the two
    // spaces ahead of it stay.
    EXPECT_EQ(response->getErrorString(), "Error executing method device.create: bad value  ");

    // A name not open in API mode fails in the factory.
    response = call(api, R"({"jsonrpc":"2.0","id":"n","method":"device.list"})");
    EXPECT_EQ(response->getErrorCode(), -32603);
    EXPECT_EQ(response->getErrorString(), "Invalid method name 'device.list'  ");
    EXPECT_EQ(response->getJsonId(), QJsonValue("n"));
}

TEST_F(RpcServerTest, ReturnedErrorsAndSuccess)
{
    useProbes = true;
    work = [](RpcRequest*, RpcResponse* response) {
        response->setResultValue(new RpcValue(1.23456));
        return RpcMethodError();
    };
    QuinmarkRpcServer server(false, false, fakes());
    ASSERT_TRUE(server.init());
    // Starts as an error, so isOk() below can only hold if the call assigned a new outcome.
    RpcMethodError result(-1);
    // The id is above 4294967295 and would not survive a 32-bit integer. The result 1.23456 is
    // written with three decimals, as 1.235.
    auto response = call(server, R"({"jsonrpc":"2.0","id":12345678901,"method":"device.ping"})", &result);
    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(response->serializeToJson(QJsonDocument::Compact),
        QString(R"({"id":12345678901,"jsonrpc":"2.0","result":1.235})"));

    work = [](RpcRequest*, RpcResponse*) { return RpcMethodError(-32000, "device busy"); };
    response = call(server, R"({"jsonrpc":"2.0","id":1,"method":"device.log"})", &result);
    // The method's own code -32000 is replaced by -32603, while its message is kept.
    EXPECT_EQ(result.getErrorCode(), -32603);
    EXPECT_EQ(result.getErrorMessage(), "device busy");

    // With neither request nor response there is nowhere to write an error, yet nothing may be
    // thrown.
    EXPECT_NO_THROW(server.handleRequest(nullptr, nullptr));
    RpcResponse orphan;
    EXPECT_EQ(server.handleRequest(nullptr, &orphan).getErrorCode(), -32603);
}

TEST_F(RpcServerTest, RunsWithoutDatabaseOrUsbUniverseInstalled)
{
    tarvesk::test::LogCapture log;
    // None of the callbacks is set. Start-up still succeeds without a USB item, and the lack of a
    // database only shows as an error on the first request.
    QuinmarkRpcServer server(false, false, QuinmarkRpcServer::Dependencies());
    ASSERT_TRUE(server.init());
    EXPECT_EQ(server.usbUniverse(), nullptr);
    RpcMethodError result;
    call(server, R"({"jsonrpc":"2.0","id":1,"method":"system.listMethods"})", &result);
    EXPECT_EQ(result.getErrorCode(), -32603);
    EXPECT_TRUE(result.getErrorMessage().contains("An instance of AbstractDatabase* must be provided"));
}

} // namespace
