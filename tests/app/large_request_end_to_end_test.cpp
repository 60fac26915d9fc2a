#include "http_test_client.h"
#include "service_process.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using qmtest::HttpReply;
using qmtest::HttpTestClient;
using qmtest::ServiceProcess;

namespace {

QJsonObject errorOf(const HttpReply& reply)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object().value("error").toObject();
}

// A "system.listMethods" call whose parameter "pad" is an array of `count`
// copies of `element`.
std::string arrayCall(int count, const std::string& element)
{
    std::string array;
    array.reserve(size_t(count) * (element.size() + 1));
    for (int i = 0; i < count; ++i)
        array += (i ? "," : "") + element;
    return qmtest::rpcBody("system.listMethods", "5", R"({"pad": [)" + array + "]}");
}

HttpReply post(int port, const std::string& body)
{
    HttpTestClient client(port);
    return client.request("POST", "/", {{"Content-Type", "application/json-rpc"}}, body);
}

} // namespace

// A body of 512 KiB holding a quarter of a million numbers would take over
// 25 MB once read: it is refused with a JSON-RPC error saying why, and the
// service goes on serving; as many numbers written long enough that their
// text is larger are read and reach the method as before.
TEST(LargeRequest, ArrayBeyondTheBoundIsRefusedWithAReasonAndTheServiceServesOn)
{
    const int port = qmtest::freeLoopbackPort();
    ServiceProcess service;
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})"))
        << service.standardError().toStdString();

    const HttpReply refused = post(port, arrayCall(250000, "1"));
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(errorOf(refused).value("code").toInt(), -32600) << refused.body;
    const QString why = errorOf(refused).value("message").toString();
    EXPECT_TRUE(why.startsWith("Request too large to read: its 250006 JSON values")) << why.toStdString();
    EXPECT_TRUE(why.contains("16 times its")) << why.toStdString();

    const HttpReply next = post(port, qmtest::rpcBody("system.listMethods"));
    EXPECT_EQ(next.status, 200) << next.body;

    // 40,000 numbers of eleven characters: inside the bound, so the method
    // itself answers (it takes no parameters).
    const HttpReply read = post(port, arrayCall(40000, "12345.67891"));
    EXPECT_EQ(read.status, 500) << read.body;
    EXPECT_EQ(errorOf(read).value("code").toInt(), -32602) << read.body;
    EXPECT_TRUE(errorOf(read).value("message").toString().contains("does not accept parameters"))
        << read.body;
    EXPECT_TRUE(service.isRunning());
}
