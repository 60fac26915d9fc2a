/*
 * Starts the real server binary and checks what a user or client sees of it: exit codes, terminal
 * output, HTTP replies and the log file. Tests of the command line launch a process and wait for
 * its end, while those built on the RunningService fixture get a served port first and talk to it
 * over loopback. Many tests walk a table of cases in which an empty or null field means that
 * nothing is set or checked. The log is written by another process, so a test that expects a line
 * or file to appear there polls for it instead of reading once.
 */
#include "http_test_client.h"
#include "service_process.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using qmtest::HttpReply;
using qmtest::HttpTestClient;
using qmtest::ServiceProcess;

namespace {

const std::string JsonRpc = "application/json-rpc";

// Text that is not a JSON object gives an empty object here, so later lookups read as 0 or as an
// empty string. A check for a non-zero code therefore also fails on a reply that is no JSON at
// all.
QJsonObject jsonOf(const HttpReply& reply)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

// A service running in daemon mode on a free loopback port.
class RunningService : public ::testing::Test
{
protected:
    // The fixture is built anew for each test, so a test has its own process, folder, port and
    // log, and a request made in one leaves no log lines for the next. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override
    {
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServing(port, {"-d"})) << service.standardError().toStdString();
    }

    // Opens a connection of its own for each call, so a reply after which the server hangs up
    // cannot disturb the next post.
    HttpReply post(const std::string& body, const std::string& contentType = JsonRpc)
    {
        HttpTestClient client(port);
        return client.request("POST", "/", {{"Content-Type", contentType}}, body);
    }

    // Its destructor kills the process, so tests need not stop the service themselves.
    ServiceProcess service;
    int port = 0;
};

} // namespace

// Runs the binary once per row. It uses launch and not startServing because these runs are
// expected to end by themselves, and startServing would report such an end as a failure.
TEST(CommandLine, TestModeAndBadArgumentsEndWithTheirCodes)
{
    const struct
    {
        QStringList arguments;
        // A row's {} makes a null QVariant, which differs from false or 0: those two are real
        // values and are written to the settings file.
        QVariant httpEnabled; // null: not set
        QVariant httpPort;
        int code;
        // Compared whole, so "" means that nothing at all may be printed. That is how the rows
        // with a bad argument show that they end before the version is written.
        const char* standardOutput;
        // An empty text is contained in whatever was printed, so "" leaves standard error
        // unchecked.
        const char* standardError; // must be contained
    } cases[] = {
        {{"--test"}, {}, {}, 0, "2.66.8-beta.1\n", ""},
        {{"-t", "-d"}, {}, {}, 0, "2.66.8-beta.1\n", ""},
        {{"--test"}, false, {}, 1, "2.66.8-beta.1\n", ""},
        {{"-d"}, false, {}, 1, "", ""}, // HTTP switched off: no event loop either
        {{"--test"}, {}, 0, 1, "2.66.8-beta.1\n", "network/http_port"},
        {{"--test"}, {}, 65536, 1, "2.66.8-beta.1\n", "network/http_port"},
        {{"--test"}, {}, "abc", 1, "2.66.8-beta.1\n", "network/http_port"},
        {{"-p", "abc", "--test"}, {}, {}, 1, "", "Invalid integer value \"abc\" for -p/--port"},
        {{"-p", "70000", "--test"}, {}, {}, 1, "", "between 1 and 65535"},
        {{"--port", "0", "--test"}, {}, {}, 1, "", "between 1 and 65535"},
        {{"-p", "-5", "--test"}, {}, {}, 1, "", "between 1 and 65535"},
        {{"--no-such-option"}, {}, {}, 1, "", "no-such-option"},
        {{"--port"}, {}, {}, 1, "", "Missing value after '--port'"},
        {{"-w", "maybe", "--test"}, {}, {}, 1, "", "Invalid log-on value \"maybe\""},
        {{"-w", "no", "--test"}, {}, {}, 1, "", "Invalid log-on value \"no\""},
        {{"-d", "extra", "--test"}, {}, {}, 1, "", "Unexpected argument \"extra\""},
    };
    for (const auto& c : cases) {
        // A new object per row brings a new folder, so a setting written for one row cannot reach
        // the next.
        ServiceProcess service;
        // Settings have to be on disk before the launch below.
        if (!c.httpEnabled.isNull())
            service.setSetting("network/http_enabled", c.httpEnabled);
        if (!c.httpPort.isNull())
            service.setSetting("network/http_port", c.httpPort);
        // The log option goes first because the row {"--port"} must end the command line: with
        // "-l" behind it, the parser would have something to take as the port's value.
        const QStringList arguments = QStringList {"-l", service.logPath()} + c.arguments;
        const std::string label = c.arguments.join(' ').toStdString();
        ASSERT_TRUE(service.launch(arguments)) << label;
        // waitForExit gives -1 for a crash or a time-out, which matches neither 0 nor 1, so a
        // service that hangs or dies by a signal fails its row.
        EXPECT_EQ(service.waitForExit(), c.code) << label << "\n" << service.standardError().toStdString();
        EXPECT_EQ(service.standardOutput().toStdString(), c.standardOutput) << label;
        EXPECT_TRUE(service.standardError().contains(c.standardError))
            << label << ": " << service.standardError().toStdString();
        // Test mode discards every log message after the logger set-up.
        if (c.arguments.contains("--test") || c.arguments.contains("-t")) {
            // A log file that was never created reads as empty too, so this holds whether or not
            // the run made one.
            EXPECT_TRUE(service.log().isEmpty()) << label << ": " << service.log().toStdString();
        }
    }
}

// A bench file named by a relative path is looked for in the folder the
// service starts in, and one that cannot be read is named, once, by the
// absolute path it was looked for at.
TEST(CommandLine, AnUnreadableBenchIsNamedOnceByItsAbsolutePath)
{
    // The bench file is never written, so reading it must fail. The working directory is the
    // service's own folder, which makes the expected absolute path known: folder plus
    // "/mybench.json".
    ServiceProcess service;
    service.setWorkingDirectory(service.folder());
    service.environment().insert("QM_SIM_BENCH", "mybench.json");
    ASSERT_TRUE(service.launch({"-d"}));
    EXPECT_EQ(service.waitForExit(), 1);
    const QString terminal = service.standardError();
    const QString expected = "cannot read bench file " + service.folder() + "/mybench.json";
    // Counts occurrences instead of using contains, so a second report of the same path fails the
    // test.
    EXPECT_EQ(terminal.count(expected), 1) << terminal.toStdString();
}

// scripts/run.sh builds in the checkout but starts the service where the user
// stands, with the arguments and environment as given: run here on a copy of
// the script whose installer, cmake and service are stand-ins that tell where
// they ran.
TEST(RunScript, StartsTheServiceInTheFolderItWasStartedFrom)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString checkout = root.filePath("checkout");
    const QString user = root.filePath("user");
    const auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    };
    // The script under test is the one in the source tree, found through QM_SOURCE_DIR. It is
    // copied so that its idea of the checkout becomes the temporary one.
    QFile script(QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR")) + "/scripts/run.sh");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    write(checkout + "/scripts/run.sh", script.readAll());
    write(checkout + "/scripts/install-deps.sh", "pwd > \"$QM_TRACE/install\"\n");
    // Appends with ">>" because cmake is expected to run more than once: each run adds one line,
    // and the count of lines is checked below.
    write(root.filePath("bin/cmake"), "#!/bin/sh\npwd >> \"$QM_TRACE/cmake\"\n");
    write(checkout + "/build/release/quinmark-server",
        "#!/bin/sh\npwd > \"$QM_TRACE/service\"\necho \"$QM_SIM_BENCH $*\" >> \"$QM_TRACE/service\"\n");
    QDir().mkpath(user);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", root.filePath("bin") + ":" + env.value("PATH"));
    env.insert("QM_TRACE", root.path());
    env.insert("QM_SIM_BENCH", "mybench.json");
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(user);
    // The script is named relative to the user's folder, so the test also covers a script path
    // that no longer resolves once the working directory changes.
    run.start("bash", {"../checkout/scripts/run.sh", "-l", "mylog.txt", "-d"});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // A trace that was not written reads as an empty string, so a step that never ran fails its
    // comparison below.
    const auto read = [&](const char* name) {
        QFile file(root.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The temporary folder may itself lie behind a symbolic link, so the expected folders are put
    // into canonical form.
    const QString realCheckout = QFileInfo(checkout).canonicalFilePath();
    EXPECT_EQ(read("install").trimmed(), realCheckout);
    // Two equal lines stand for two cmake runs, both in the checkout.
    EXPECT_EQ(read("cmake"), realCheckout + "\n" + realCheckout + "\n");
    // The first line is the folder the service ran in, the second its bench variable and
    // arguments. The bench name and log name must arrive as relative as they were given.
    EXPECT_EQ(read("service"), QFileInfo(user).canonicalFilePath() + "\nmybench.json -l mylog.txt -d\n");
}

TEST(CommandLine, HelpAndVersionAreAnsweredByTheParser)
{
    ServiceProcess service;
    ASSERT_TRUE(service.launch({"--version"}));
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_TRUE(service.standardOutput().contains("2.66.8 (beta.1)"));

    // The same object is launched again. QProcess truncates the output files on each start, so the
    // text read below is the help alone, without the version before it.
    ASSERT_TRUE(service.launch({"--help"}));
    EXPECT_EQ(service.waitForExit(), 0);
    for (const char* text : {"--port <port>", "--log-on <log-on>", "--logpath <log-path>", "--daemon",
             "--test", "The port number of the quinmark server."})
        EXPECT_TRUE(service.standardOutput().contains(text)) << text;
}

// Sends a table of method and path pairs and checks status, body text and headers for each. HTTP
// method names are case-sensitive, which is why "get" is expected to be turned away like PUT and
// DELETE.
TEST_F(RunningService, RoutesAndMethodsGetTheirStatusAndHeaders)
{
    // The web pages are served only if the build has produced their package, so the rows that need
    // it expect 200 with it and 404 without. The test thus holds for a build with or without the
    // package.
    const bool packageBuilt = QFile::exists(QString::fromLocal8Bit(qgetenv("QM_BUILD_DIR")) + "/data.1");
    // The absolute form of a target, as a client talking to a proxy sends it.
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const struct
    {
        const char* method;
        std::string path;
        int status;
        // True for replies that carry the server name and the common access-control headers.
        // OPTIONS and the 406 refusals go without the server name, and OPTIONS has access-control
        // values of its own, checked further down.
        bool defaultHeaders;
        const char* body; // must be contained; "" for no check
    } cases[] = {
        {"OPTIONS", "/", 200, false, "OPTIONS method."},
        {"OPTIONS", "/debug", 200, false, "OPTIONS method."},
        {"PUT", "/", 406, false, "Go away."},
        {"DELETE", "/debug", 406, false, "Go away."},
        {"get", "/", 406, false, "Go away."},
        {"GET", "/favicon.ico", 404, true, ""},
        {"GET", "/data/no/such/file.html", 404, true, ""},
        {"GET", "/", packageBuilt ? 200 : 404, true, packageBuilt ? "<html" : ""},
        {"HEAD", "/", packageBuilt ? 200 : 404, true, ""},
        {"GET", "/data/css/log.css", packageBuilt ? 200 : 404, true, ""},
        {"GET", "/debug", 200, true, "<title>* DEBUG LOGGER *</title>"},
        {"GET", "/debug/info", 200, true, "<!DOCTYPE html>"},
        {"HEAD", "/debug", 200, true, ""},
        // The log pages are those four paths; one that merely holds "/debug" is not found.
        {"GET", "/debug/", 404, true, ""},
        {"GET", "/debug/INFO", 404, true, ""},
        {"GET", "/debug/info/x", 404, true, ""},
        {"GET", "/x/debug", 404, true, ""},
        {"GET", "//debug", 404, true, ""},
        {"GET", "//debug/info", 404, true, ""},
        {"GET", "/debug%00/../x", 404, true, ""},
        {"GET", "/debug/x/../info", 404, true, ""},
        {"HEAD", "/debug/", 404, true, ""},
        // The absolute form names the same paths; a fragment is never part of the path.
        {"GET", origin + "/debug", 200, true, "<title>* DEBUG LOGGER *</title>"},
        {"GET", "HTTP://localhost/debug/info", 200, true, "<!DOCTYPE html>"},
        {"GET", origin + "//debug", 404, true, ""},
        {"GET", origin, packageBuilt ? 200 : 404, true, packageBuilt ? "<html" : ""},
        {"GET", "/debug#x", 200, true, "<title>* DEBUG LOGGER *</title>"},
        {"GET", origin + "/debug/info#top", 200, true, "<!DOCTYPE html>"},
        {"GET", "/debug/#x", 404, true, ""},
    };
    HttpTestClient client(port); // one keep-alive connection for all
    for (const auto& c : cases) {
        const HttpReply reply = client.request(c.method, c.path);
        const std::string label = std::string(c.method) + " " + c.path;
        // The rows share one connection, so a lost reply leaves the rows after it nothing to rely
        // on. That is why this stops the test while the checks below only record a failure.
        ASSERT_TRUE(reply.ok) << label;
        EXPECT_EQ(reply.status, c.status) << label;
        EXPECT_NE(reply.body.find(c.body), std::string::npos) << label << ": " << reply.body;
        // Compares two truth values, so the row fails both when an expected server name is missing
        // and when one turns up where none belongs.
        EXPECT_EQ(reply.header("server") == "Quinmark", c.defaultHeaders) << label;
        if (c.defaultHeaders) {
            EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << label;
            EXPECT_EQ(reply.header("access-control-allow-headers"),
                "Origin, X-Requested-With, Content-Type, Accept");
        }
        // Wrapped in std::string because the method is a char pointer: a plain == would compare
        // addresses and not the letters.
        if (std::string(c.method) == "OPTIONS") {
            EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
            EXPECT_EQ(reply.header("access-control-allow-headers"), "content-type");
            EXPECT_EQ(reply.header("access-control-allow-methods"), "POST,GET,OPTIONS");
        }
        // A HEAD row has the status of its GET twin but must bring no body.
        if (std::string(c.method) == "HEAD") {
            EXPECT_TRUE(reply.body.empty());
        }
    }
}

// Two gates are checked in order. An unaccepted content type ends in 403 with an empty body even
// though its JSON-RPC call is valid. An accepted one lets the body through to the parser, where
// broken JSON gives 500 with -32700 and JSON that is no valid single call gives 400 with -32600.
TEST_F(RunningService, PostsMapContentTypesAndEnvelopesToHttpStatus)
{
    const struct
    {
        std::string contentType;
        std::string body;
        int status;
        // 0 can serve as the mark for "no JSON" because the error codes expected here are all
        // negative.
        int code; // 0: no JSON body expected
    } cases[] = {
        {"application/json", qmtest::rpcBody("system.listMethods"), 403, 0},
        {"text/plain", qmtest::rpcBody("system.listMethods"), 403, 0},
        {"application/json-rpc", "", 500, -32700},
        {"application/json-rpc", "{\"jsonrpc\": \"2.0\", \"id\": 1, ", 500, -32700},
        {"application/json-rpc; charset=utf-8", "{}", 400, -32600},
        {"application/x-www-form-urlencoded", "{\"id\": 1, \"method\": \"system.listMethods\"}", 400, -32600},
        {"application/json-rpc", "[" + qmtest::rpcBody("system.listMethods") + "]", 400, -32600},
        {"application/json-rpc", "{\"jsonrpc\": \"2.0\", \"method\": \"system.listMethods\"}", 400, -32600},
    };
    for (const auto& c : cases) {
        const HttpReply reply = post(c.body, c.contentType);
        const std::string label = c.contentType + " " + c.body;
        ASSERT_TRUE(reply.ok) << label;
        EXPECT_EQ(reply.status, c.status) << label;
        EXPECT_EQ(reply.header("access-control-allow-origin"), "*") << label;
        if (c.code == 0) {
            EXPECT_TRUE(reply.body.empty()) << label;
            // The empty body has no content type or error code left to check.
            continue;
        }
        EXPECT_EQ(reply.header("content-type"), "application/json-rpc") << label;
        EXPECT_EQ(jsonOf(reply).value("error").toObject().value("code").toInt(), c.code) << label;
    }
    // A method that runs answers 200 with its result and the request's id.
    const HttpReply listed = post(qmtest::rpcBody("system.listMethods", "7"));
    EXPECT_EQ(listed.status, 200) << listed.body;
    // The id argument of rpcBody is raw JSON text, so "7" is sent as a number. Had it come back as
    // a string, toInt would give 0 and fail.
    EXPECT_EQ(jsonOf(listed).value("id").toInt(), 7);
    EXPECT_TRUE(jsonOf(listed).value("result").toArray().contains("system.listMethods")) << listed.body;
    // A method that fails (here: unknown) is a 500 carrying the server's error.
    const HttpReply failed = post(qmtest::rpcBody("no.such.method", "\"x\""));
    EXPECT_EQ(failed.status, 500);
    // A missing error object reads as 0, so asking for a value below 0 also proves that the error
    // is there.
    EXPECT_LT(jsonOf(failed).value("error").toObject().value("code").toInt(), 0);
    // This id was sent with its quotes, as a JSON string, and has to come back as one.
    EXPECT_EQ(jsonOf(failed).value("id").toString(), "x");
}

// HTTP/1.1 lets a request say where its body ends one way only; a request
// that says it two ways, or by a transfer coding other than chunked alone, is
// refused at once (before its body is read), its connection closed, and its
// method not run.
TEST_F(RunningService, RequestsFramingTheirBodyTwoWaysAreRefusedWith400)
{
    // The rows share this one valid call and differ in their framing headers, so a 400 can only be
    // due to the framing.
    const std::string body = qmtest::rpcBody("system.listMethods");
    const std::string size = std::to_string(body.size());
    // The same call as a single chunk: its length in hexadecimal, the body, then the zero-length
    // chunk that ends the message. A body of 60 bytes would start with "3c".
    const std::string chunked = [&] {
        char head[16];
        std::snprintf(head, sizeof head, "%zx\r\n", body.size());
        return head + body + "\r\n0\r\n\r\n";
    }();
    // Ends after a header line and without the blank line, so that each row can add its framing
    // headers before the header block is closed.
    const std::string start = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json-rpc\r\n";
    const struct
    {
        const char* shape;
        std::string headers;
        std::string body;
        int status;
    } cases[] = {
        {"two different lengths", "Content-Length: " + size + "\r\nContent-Length: 5\r\n", body, 400},
        {"two different lengths, the shorter first", "Content-Length: 5\r\nContent-Length: " + size + "\r\n",
            body, 400},
        {"a list of two lengths", "Content-Length: " + size + ", 5\r\n", body, 400},
        {"chunked with a length", "Transfer-Encoding: chunked\r\nContent-Length: " + size + "\r\n", chunked,
            400},
        {"a length with chunked", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
        {"chunked with a length in other letter cases",
            "transfer-encoding: chunked\r\ncontent-length: " + size + "\r\n", chunked, 400},
        {"identity", "Transfer-Encoding: identity\r\n", body, 400},
        {"gzip", "Transfer-Encoding: gzip\r\n", body, 400},
        {"chunked, then identity", "Transfer-Encoding: chunked, identity\r\n", chunked, 400},
        {"identity, then chunked", "Transfer-Encoding: identity, chunked\r\n", chunked, 400},
        {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked,
            400},
        {"an empty coding", "Transfer-Encoding:\r\n", body, 400},
        // Framed one way: served.
        {"the same length twice", "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n", body,
            200},
        {"chunked only", "Transfer-Encoding: chunked\r\n", chunked, 200},
        {"chunked in capitals", "Transfer-Encoding: CHUNKED\r\n", chunked, 200},
        {"one length", "Content-Length: " + size + "\r\n", body, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // Each row needs its own connection, because a refused request must end with the
        // connection closed.
        HttpTestClient client(port);
        // Sent as raw bytes so that the framing headers on the wire are exactly the row's, doubled
        // or contradictory ones included.
        ASSERT_TRUE(client.sendRaw(start + c.headers + "\r\n" + c.body));
        const HttpReply reply = client.readReply(false);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 400) {
            // The result of the call would list its own name, so its absence shows that the method
            // was not run.
            EXPECT_FALSE(reply.body.find("system.listMethods") != std::string::npos) << reply.body;
            // The service's own refusal is plain text (libmicrohttpd refuses
            // a malformed length itself, with a page of its own).
            if (reply.body.find("<html>") == std::string::npos) {
                EXPECT_EQ(reply.header("content-type"), "text/plain") << reply.body;
            }
            // With the end of the body in dispute, bytes still on the connection could be taken
            // for the start of another request, so it must not be kept open.
            EXPECT_TRUE(client.peerClosed());
        } else {
            // The counterpart of the check above: a correctly framed call must really run, not
            // merely answer 200.
            EXPECT_NE(reply.body.find("system.listMethods"), std::string::npos) << reply.body;
        }
    }
}

TEST_F(RunningService, DebugPageEscapesPlantedMarkup)
{
    // A refused content type is logged with the client's text in it.
    ASSERT_EQ(post(qmtest::rpcBody("x"), "<script>alert('planted')</script>").status, 403);
    // The line may reach the log file after the 403 has been answered, and the page can only show
    // what is already logged.
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return service.log().contains("alert('planted')"); }, 10000));
    HttpTestClient client(port);
    const HttpReply page = client.request("GET", "/debug");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // Holds for the whole page, so a script element added to the page itself would fail this test
    // as well.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    // Angle brackets must come out as entities while the single quotes stay as they are. This also
    // proves that the entry was shown and not just dropped.
    EXPECT_NE(page.body.find("&lt;script&gt;alert('planted')&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/data/css/log.css\""), std::string::npos);
}

// A second start on the same log file: it tells its terminal why it ends,
// and writes none of its lines, of its start-up neither, into the log of the
// service that holds the port.
TEST_F(RunningService, ASecondInstanceOnTheSamePortEndsWithOne)
{
    // Reads the log file anew on each call, so the count before and after the second start can be
    // compared.
    const auto startUpLines = [&] { return service.log().count("QM server: API mode"); };
    ASSERT_EQ(startUpLines(), 1);
    ServiceProcess second;
    // The second service has its own folder and output files but is given the first one's port and
    // log path, so both would write to the same file.
    ASSERT_TRUE(second.launch({"-d", "-p", QString::number(port), "-l", service.logPath()}));
    EXPECT_EQ(second.waitForExit(), 1);
    // What README tells a reader who starts the service twice.
    const QString terminal = second.standardError();
    // The reasons are looked for on the second one's terminal, as the shared log must not contain
    // them.
    EXPECT_TRUE(terminal.contains(QString("Failed to bind to port %1: Address already in use").arg(port)))
        << terminal.toStdString();
    EXPECT_TRUE(terminal.contains(QString("Application will stop as port  %1  is already in use!").arg(port)))
        << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("Couldn't start Http server")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("QM server: API mode")) << terminal.toStdString();
    // Still 1: the start-up line of the second service was seen on its terminal just above, but
    // must not have been added here.
    EXPECT_EQ(startUpLines(), 1) << service.log().toStdString();
    HttpTestClient client(port); // the first one still serves
    const HttpReply errors = client.request("GET", "/debug/error");
    EXPECT_EQ(errors.status, 200);
    EXPECT_EQ(errors.body.find("Couldn't start Http server"), std::string::npos) << errors.body;
    EXPECT_EQ(errors.body.find("FATAL"), std::string::npos) << errors.body;
    const HttpReply warnings = client.request("GET", "/debug/warning");
    EXPECT_EQ(warnings.body.find("Failed to bind"), std::string::npos) << warnings.body;
    EXPECT_FALSE(service.log().contains("already in use")) << service.log().toStdString();
}

// With different ports in the setting and in the -p option, the setting has to win.
TEST(Settings, HttpPortSettingChoosesTheServedPortAndLogsIt)
{
    ServiceProcess service;
    const int commandLinePort = qmtest::freeLoopbackPort();
    const int settingPort = qmtest::freeLoopbackPort();
    // The two ports are picked one after the other with nothing holding the first, so they could
    // be the same, and the test would then prove nothing.
    ASSERT_NE(commandLinePort, settingPort);
    service.setSetting("network/http_port", settingPort);
    // startServing puts "-p" with the setting's port before these extra arguments, so the command
    // line names both ports, the other one last.
    ASSERT_TRUE(service.startServing(settingPort, {"-d", "-p", QString::number(commandLinePort)}))
        << service.standardError().toStdString();
    EXPECT_FALSE(qmtest::portAcceptsConnections(commandLinePort));
    // The double blanks belong to the logged text and have to match exactly.
    const QString started = QString("HTTP started at port  %1 . running status:  true").arg(settingPort);
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return service.log().contains(started); }, 10000))
        << service.log().toStdString();
}

// Covers the values that are accepted, in either letter case and with the empty one counting as
// off. Words such as "no" and "maybe" are refused at start, as the command line table checks.
TEST(Settings, LogOnValueSwitchesTheLogFile)
{
    const struct
    {
        const char* value;
        bool logFile;
    } cases[] = {{"false", false}, {"FALSE", false}, {"0", false}, {"", false}, {"true", true}, {"1", true}};
    for (const auto& c : cases) {
        ServiceProcess service;
        const int port = qmtest::freeLoopbackPort();
        // A log path is still passed by startServing, so the -w value alone decides whether the
        // file appears.
        ASSERT_TRUE(service.startServing(port, {"-d", "-w", c.value})) << c.value;
        HttpTestClient client(port);
        // Without a log file the debug page has nothing to show.
        EXPECT_EQ(client.request("GET", "/debug").status, c.logFile ? 200 : 404) << c.value;
        EXPECT_EQ(QFile::exists(service.logPath()), c.logFile) << c.value;
    }
}

TEST(Desktop, TrayModeWithoutADesktopRunsHeadless)
{
    ServiceProcess service;
    // The constructor sets an offscreen platform when none is given, which would hide the case
    // tested here. All three variables must go for the service to find no display.
    service.environment().remove("QT_QPA_PLATFORM");
    service.environment().remove("DISPLAY");
    service.environment().remove("WAYLAND_DISPLAY");
    const int port = qmtest::freeLoopbackPort();
    // No "-d" is passed, unlike in the other tests that serve, so this is the start without daemon
    // mode.
    ASSERT_TRUE(service.startServing(port)) << service.standardError().toStdString();
    HttpTestClient client(port);
    EXPECT_EQ(client.request("GET", "/debug").status, 200);
}

TEST(Settings, DefaultLogFileIsInTheServicesDataFolder)
{
    // The same folder in every pass of the restart loop: the first pass already
    // knows the service's name.
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    // Uses launch because startServing would pass "-l" and so replace the default path under test.
    // The wait for the port is therefore done by hand.
    ASSERT_TRUE(service.launch({"-d", "-p", QString::number(port)}));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return qmtest::portAcceptsConnections(port); }, 60000));
    // The constructor points XDG_DATA_HOME at the "data" folder, so the default path falls inside
    // the test's own folder and not in the user's home.
    const QString expected = service.folder() + "/data/Tarvesk/Quinmark Server/log/debug.txt";
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return QFile::exists(expected); }, 10000));
    HttpTestClient client(port);
    EXPECT_EQ(client.request("GET", "/debug").status, 200);
}
