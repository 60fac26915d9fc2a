#include "fake_product_database.h"
#include "log_capture.h"
#include "log/qdebug_logger.h"
#include "network/http_request.h"
#include "network/http_response.h"
#include "service/http_service_request_handler.h"
#include "service/qdebug_logger_http_request_handler.h"
#include "service/quinmark_rpc_server.h"
#include "service/service_request.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvesk;
using service::HttpServiceRequestHandler;

namespace {

// Records which path it served; can be made to block until released.
class PathHandler : public service::ServiceRequest
{
public:
    explicit PathHandler(QByteArray name, bool needsLock = true)
        : name(std::move(name))
        , needsLock(needsLock)
    { }
    bool needsRequestLock() const override { return needsLock; }
    void handleRequest(network::HttpRequest* request, network::HttpResponse* response) override
    {
        // The order matters to the locking tests: `entered` is signalled before the handler
        // blocks, so a test that has acquired it knows that the request is inside and still
        // holding its place.
        ++active;
        entered.release();
        if (blocking)
            release.acquire();
        // A plain string without a lock of its own; the tests read it after the request has
        // returned on their own thread.
        seenPath = request->getURL().path();
        response->setData(name);
        response->setStatusCode(200);
        --active;
    }
    QByteArray name;
    bool needsLock;
    QString seenPath;
    // Set this before starting the thread that sends the request: it is not atomic, and the
    // handler reads it once on entry.
    bool blocking = false;
    std::atomic<int> active {0};
    QSemaphore entered;
    // One permit lets one blocked request finish. A test that sets `blocking` must release it
    // before joining the thread, or the join never returns.
    QSemaphore release;
};

std::shared_ptr<service::QuinmarkRpcServer> makeRpcServer(bool apiMode)
{
    service::QuinmarkRpcServer::Dependencies dependencies;
    dependencies.database = [] { return std::make_shared<test::FakeProductDatabase>(); };
    auto server = std::make_shared<service::QuinmarkRpcServer>(apiMode, false, dependencies);
    // A fatal assertion cannot be used here, since it returns without a value and this function
    // returns the server.
    EXPECT_TRUE(server->init());
    return server;
}

class ServiceHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The debug page is registered first, though its key sorts after "/data"; the routing test
        // uses this to show that registration order does not decide.
        handler.registerServiceHandler("/debug", debugPage);
        handler.registerServiceHandler("/data", dataFiles);
    }

    std::unique_ptr<network::HttpResponse> post(const QString& contentType, const QByteArray& body)
    {
        // A null `contentType` sends no header at all, which is a different case from an empty
        // header value.
        network::HttpRequest request("POST", "/");
        if (!contentType.isNull())
            request.addHeaderItem("Content-Type", contentType);
        request.appendUploadData(body.constData(), body.size());
        // This overload of handleRequest returns a raw pointer that the caller owns; wrapping it
        // at once frees it even when an assertion ends the test early.
        return std::unique_ptr<network::HttpResponse>(handler.handleRequest(&request));
    }

    std::unique_ptr<network::HttpResponse> get(const QString& path, const QString& method = "GET")
    {
        network::HttpRequest request(method, path);
        return std::unique_ptr<network::HttpResponse>(handler.handleRequest(&request));
    }

    static QJsonObject json(const network::HttpResponse& response)
    {
        // Text that is not valid JSON gives an empty object, so later value checks fail instead of
        // crashing.
        return QJsonDocument::fromJson(response.getData()).object();
    }

    std::shared_ptr<PathHandler> debugPage = std::make_shared<PathHandler>("debug");
    std::shared_ptr<PathHandler> dataFiles = std::make_shared<PathHandler>("data");
    HttpServiceRequestHandler handler {makeRpcServer(false), false, 0};
};

} // namespace

TEST_F(ServiceHandlerTest, ContentTypesDecideWhetherAPostIsRead)
{
    const QByteArray call = R"({"jsonrpc": "2.0", "id": 7, "method": "system.listMethods"})";
    // The match is exact in case, and parameters after a semicolon are ignored. A refused type
    // gets a bare 403 with no JSON-RPC error in it.
    const struct
    {
        const char* contentType;
        int status;
    } cases[] = {
        {"application/json-rpc", 200},
        {"application/json-rpc; charset=utf-8", 200},
        {"application/x-www-form-urlencoded", 200},
        {"application/json", 403},
        {"text/plain", 403},
        {"APPLICATION/JSON-RPC", 403},
        {nullptr, 403},
    };
    for (const auto& c : cases) {
        const auto response = post(c.contentType ? QString(c.contentType) : QString(), call);
        EXPECT_EQ(response->getStatusCode(), c.status) << (c.contentType ? c.contentType : "(none)");
        if (c.status == 403) {
            EXPECT_TRUE(response->getData().isEmpty());
            EXPECT_TRUE(response->getHeaderItem("Content-Type").isEmpty());
        } else {
            EXPECT_EQ(response->getHeaderItem("Content-Type"), "application/json-rpc");
        }
    }
}

TEST_F(ServiceHandlerTest, EnvelopesMapToHttpStatusAndErrorCodes)
{
    // Text that cannot be parsed gives 500 with -32700, and valid JSON that is no proper request
    // gives 400 with -32600. An array is refused even if its one element would be a good call.
    // Errors from the method call itself are checked just for a negative code and the echoed id.
    const struct
    {
        const char* body;
        int status;
        int code; // 0: a result; 1: any error the RPC server chose
    } cases[] = {
        {R"({"jsonrpc": "2.0", "id": 7, "method": "system.listMethods"})", 200, 0},
        {"", 500, -32700},
        {R"({"jsonrpc": "2.0", "id": 1, "method": )", 500, -32700},
        {"{}", 400, -32600},
        {R"([{"jsonrpc": "2.0", "id": 1, "method": "system.listMethods"}])", 400, -32600},
        {R"({"id": 1, "method": "system.listMethods"})", 400, -32600},
        {R"({"jsonrpc": "2.0", "id": 1, "method": "no.such.method"})", 500, 1},
        {R"({"jsonrpc": "2.0", "id": 1, "method": "device.ping"})", 500, 1},
        // Text the framework's parser takes, and leaks on, is no JSON.
        {R"({"jsonrpc":"2.0","id":1,"x\q":0,"method":"system.listMethods","params":{"a":{"b":[1]},"a":{"c":[2]}}})",
            500, -32700},
        {"{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"system.listMethods\xff\"}", 500, -32700},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        const auto response = post("application/json-rpc", c.body);
        EXPECT_EQ(response->getStatusCode(), c.status) << c.body;
        const QJsonObject reply = json(*response);
        EXPECT_EQ(reply.value("jsonrpc").toString(), "2.0") << c.body;
        if (c.code == 0) {
            EXPECT_TRUE(reply.value("result").isArray()) << c.body;
            EXPECT_EQ(reply.value("id").toInt(), 7);
        } else if (c.code == 1) {
            EXPECT_LT(reply.value("error").toObject().value("code").toInt(), 0) << c.body;
            EXPECT_EQ(reply.value("id").toInt(), 1) << c.body;
        } else {
            EXPECT_EQ(reply.value("error").toObject().value("code").toInt(), c.code) << c.body;
        }
    }
    // With no body there is no id to echo, so the reply carries null.
    const QJsonObject empty = json(*post("application/json-rpc", ""));
    EXPECT_EQ(empty.value("error").toObject().value("message").toString(), "");
    EXPECT_TRUE(empty.value("id").isNull());
    // A 400 is the client's fault: a warning, not a critical line of the service's.
    int invalid = 0;
    for (const test::LogCapture::Entry& entry : log.entries()) {
        if (entry.message.contains("JSON RPC invalid request error")) {
            ++invalid;
            EXPECT_EQ(entry.type, QtWarningMsg);
        }
    }
    // The three rows with status 400 make up this count: the empty object, the array and the call
    // without "jsonrpc".
    EXPECT_EQ(invalid, 3);
}

// The reply's id is the request's id text, digit for digit: a double would
// turn 1.50 into 1.5, 1e3 into 1000 and the long number into 1.2345678901234568e+29.
TEST_F(ServiceHandlerTest, ReplyIdIsTheRequestIdTextUnchanged)
{
    // Several of these do not survive a numeric type: -9007199254740993 is one past the whole
    // numbers a double holds exactly, and 18446744073709551616 is one more than an unsigned 64-bit
    // integer holds. The strings test the same rule for escapes: "a\/b" must not come back as
    // "a/b".
    const char* ids[] = {"7", "1.50", "-0", "0.0", "1e3", "1E+3", "-2.5e-7", "123456789012345678901234567890",
        "-123456789012345678901234567890.000", "9223372036854775807", "-9007199254740993",
        "18446744073709551616", R"("abc")", R"("a\/b")", R"("\u00e4\n")", R"("0")"};
    // The top-level members of an indented reply stand on lines of their own.
    const QRegularExpression idLine(QStringLiteral("\n    \"id\": ([^\n]*),\n"));
    for (const char* id : ids) {
        // Both a result and an error reply are checked, as each has to carry the id text through.
        for (const char* method : {"system.listMethods", "no.such.method"}) {
            const QByteArray body
                = QStringLiteral(R"({"jsonrpc": "2.0", "id": %1, "method": "%2"})").arg(id, method).toUtf8();
            const auto response = post("application/json-rpc", body);
            const QRegularExpressionMatch match = idLine.match(QString::fromUtf8(response->getData()));
            ASSERT_TRUE(match.hasMatch()) << response->getData().toStdString();
            EXPECT_EQ(match.captured(1), QString(id)) << method;
            // The QByteArray makes this a comparison of text; two plain char pointers would be
            // compared by address.
            EXPECT_NE(json(*response).value(QByteArray(method) == "no.such.method" ? "error" : "result"),
                QJsonValue(QJsonValue::Undefined))
                << id;
        }
    }
}

TEST_F(ServiceHandlerTest, RepliesAreIndentedUtf8)
{
    const QByteArray call = "{\"jsonrpc\": \"2.0\", \"id\": \"\xc3\xa4\xe2\x82\xac\", \"method\": \"x.y\"}";
    const auto response = post("application/json-rpc", call);
    EXPECT_TRUE(response->getData().contains("\n    \"error\": {"));
    EXPECT_EQ(json(*response).value("id").toString(), QString::fromUtf8("\xc3\xa4\xe2\x82\xac"));
    EXPECT_TRUE(response->getData().contains("\xe2\x82\xac"));
}

TEST_F(ServiceHandlerTest, GetRoutesByFirstKeyContainedInThePath)
{
    // A key may stand anywhere in the path, as in "/x/debug", and its case counts, so "/DEBUG"
    // finds nothing. "/debug/data/x" contains both keys and goes to "/data". An empty path and "/"
    // are replaced by the start page before a handler sees them.
    const struct
    {
        const char* path;
        const char* method;
        int status;
        const char* servedBy;
        const char* seenPath;
    } cases[] = {
        {"/", "GET", 200, "data", "/data/html/index.html"},
        {"", "GET", 200, "data", "/data/html/index.html"},
        {"/", "HEAD", 200, "data", "/data/html/index.html"},
        {"/data/css/log.css", "GET", 200, "data", "/data/css/log.css"},
        {"/debug/data/x", "GET", 200, "data", "/debug/data/x"},
        {"/x/debug", "GET", 200, "debug", "/x/debug"},
        {"/debug/info", "GET", 200, "debug", "/debug/info"},
        {"/favicon.ico", "GET", 404, "", ""},
        {"/DEBUG", "GET", 404, "", ""},
    };
    for (const auto& c : cases) {
        // The handlers are shared by all rows, so a path left from an earlier row could otherwise
        // pass for this one.
        dataFiles->seenPath.clear();
        debugPage->seenPath.clear();
        const auto response = get(c.path, c.method);
        EXPECT_EQ(response->getStatusCode(), c.status) << c.path;
        EXPECT_EQ(response->getData(), QByteArray(c.servedBy)) << c.path;
        // In the 404 rows `servedBy` is empty, so this takes the debug page's path, which must
        // still be blank.
        const QString seen = QByteArray(c.servedBy) == "data" ? dataFiles->seenPath : debugPage->seenPath;
        EXPECT_EQ(seen, QString(c.seenPath)) << c.path;
    }
}

TEST(ServiceHandlerApiMode, StartPageIsTheApiIndex)
{
    // Built here and not taken from the fixture, whose RPC server is created with API mode off.
    HttpServiceRequestHandler handler(makeRpcServer(true), false, 0);
    auto data = std::make_shared<PathHandler>("data");
    handler.registerServiceHandler("/data", data);
    network::HttpRequest request("GET", "/");
    std::unique_ptr<network::HttpResponse> response(handler.handleRequest(&request));
    EXPECT_EQ(data->seenPath, "/data/html/api/index.html");
}

TEST_F(ServiceHandlerTest, RequestsRunOneAtATime)
{
    debugPage->blocking = true;
    std::thread slow([&] { get("/debug"); });
    // Waits until the slow request is inside its handler; without this the second request could
    // win the race and run first.
    debugPage->entered.acquire();

    std::atomic<bool> fastDone {false};
    std::thread fast([&] {
        get("/data/x");
        fastDone = true;
    });
    // The second request must not enter while the first holds the handler.
    EXPECT_FALSE(dataFiles->entered.tryAcquire(1, 200));
    EXPECT_FALSE(fastDone);
    // The checks before this do not end the test on failure, so the release and both joins are
    // always reached. Leaving with a joinable std::thread would terminate the process.
    debugPage->release.release();
    slow.join();
    fast.join();
    EXPECT_TRUE(fastDone);
}

// Only the shared work waits for the request that holds the handler: the
// method of a POST and a path handler that needs the lock. Refusing a
// content type, parsing and answering a broken envelope, and a path handler
// that needs no lock (the log page) run beside it.
TEST_F(ServiceHandlerTest, OnlySharedWorkWaitsForTheLock)
{
    EXPECT_FALSE(service::QDebugLoggerHttpRequestHandler().needsRequestLock());
    // The second argument turns the lock off for this handler; it is the one difference from the
    // two that the fixture registers.
    auto logPage = std::make_shared<PathHandler>("log", false);
    handler.registerServiceHandler("/log", logPage);

    dataFiles->blocking = true;
    std::thread holder([&] { get("/data/x"); });
    // From here the holder occupies the request lock until `release` is signalled, so whatever
    // returns below did so without that lock.
    dataFiles->entered.acquire();

    std::atomic<bool> methodDone {false};
    std::unique_ptr<network::HttpResponse> methodReply;
    // The reply is written on this thread and read by the test after the join; `methodDone` is
    // atomic because it is read while the thread may still run.
    std::thread method([&] {
        methodReply
            = post("application/json-rpc", R"({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods"})");
        methodDone = true;
    });

    // These calls run on the test's own thread: if one of them needed the lock, the test would
    // hang here instead of failing.
    EXPECT_EQ(get("/log")->getData(), "log");
    const auto broken = post("application/json-rpc", R"({"jsonrpc": "2.0", "id": 1, "method")");
    EXPECT_EQ(broken->getStatusCode(), 500);
    EXPECT_EQ(json(*broken).value("error").toObject().value("code").toInt(), -32700);
    const auto noId = post("application/json-rpc", R"({"jsonrpc": "2.0", "method": "system.listMethods"})");
    EXPECT_EQ(noId->getStatusCode(), 400);
    EXPECT_EQ(post("application/json", "{}")->getStatusCode(), 403);
    EXPECT_FALSE(methodDone); // the method itself still waits

    dataFiles->release.release();
    holder.join();
    method.join();
    // The fatal check comes after both joins, because returning earlier would destroy a running
    // thread object.
    ASSERT_TRUE(methodReply);
    EXPECT_EQ(methodReply->getStatusCode(), 200);
    EXPECT_TRUE(json(*methodReply).value("result").isArray());
}

// A client's text never starts a log line of its own: a method name holding a
// line end and a made-up "FATAL" line stays inside the lines that name it, and
// the debug page's error view shows nothing of it.
TEST(ServiceHandlerLog, ClientTextCannotForgeLogLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logPath = dir.filePath("log/debug.txt");
    // The logger is process-wide, so it also catches messages from outside this handler; the end
    // of the test has to undo it.
    service::QDebugLogger::install(true, logPath);
    HttpServiceRequestHandler handler(makeRpcServer(false), false, 1);
    handler.registerServiceHandler("/debug", std::make_shared<service::QDebugLoggerHttpRequestHandler>());

    // Shaped like a complete log entry, with a word at its end that the checks below search for.
    const QString forged = QStringLiteral("FATAL || 01.01.2000 00:00:00 || forged (1) || pwned");
    const QString lineEnds[] = {"\n", "\r\n", "\r", "\n\n"};
    for (const QString& lineEnd : lineEnds) {
        const QJsonObject call {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "x" + lineEnd + forged}};
        network::HttpRequest request("POST", "/");
        request.addHeaderItem("Content-Type", "application/json-rpc");
        // In the JSON text the line end is written as an escape, so the request is valid; the real
        // line break appears again once the server has decoded the method name.
        const QByteArray body = QJsonDocument(call).toJson();
        request.appendUploadData(body.constData(), body.size());
        std::unique_ptr<network::HttpResponse> response(handler.handleRequest(&request));
        EXPECT_EQ(response->getStatusCode(), 500);
    }

    // Opened without text mode, so a carriage return in the file would reach the next check
    // unchanged.
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_FALSE(log.contains('\r'));
    int naming = 0;
    // Splitting at real line ends means that a forged entry would begin a piece of its own, with
    // "FATAL" at its start.
    for (const QByteArray& line : log.split('\n')) {
        if (!line.contains("pwned"))
            continue;
        ++naming;
        // The accepted forms hold a backslash and a letter in place of the line end, one form for
        // each entry of `lineEnds`; for "\r\n" the log has to show x\r\nFATAL as visible
        // characters.
        EXPECT_TRUE(line.contains("x\\nFATAL || 01.01.2000") || line.contains("x\\r\\nFATAL || 01.01.2000")
            || line.contains("x\\rFATAL || 01.01.2000") || line.contains("x\\n\\nFATAL || 01.01.2000"))
            << line.toStdString();
        EXPECT_FALSE(line.startsWith("FATAL || 01.01.2000")) << line.toStdString();
    }
    EXPECT_GE(naming, 4); // every request is named in the log at least once

    // The error view must not contain the text at all, while the full page may show it inside a
    // line. There it must not follow a <br>, which would make it look like an entry of its own.
    for (const char* path : {"/debug/error", "/debug"}) {
        network::HttpRequest request("GET", path);
        std::unique_ptr<network::HttpResponse> page(handler.handleRequest(&request));
        ASSERT_EQ(page->getStatusCode(), 200);
        const QString text = QString::fromUtf8(page->getData());
        if (QByteArray(path) == "/debug/error") {
            EXPECT_FALSE(text.contains("pwned")) << text.toStdString();
        }
        EXPECT_FALSE(text.contains("<br>FATAL || 01.01.2000")) << text.toStdString();
    }
    // File writing stops before the temporary folder is removed at the end of the scope; then Qt's
    // default message handler is restored for the tests that follow.
    service::QDebugLogger::setEnableWriteToFile(false);
    qInstallMessageHandler(nullptr);
}
