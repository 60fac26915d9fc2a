#include "qt_printers.h"
#include "service/rpc_array.h"
#include "service/rpc_conversion_bound.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_value.h"

#include <gtest/gtest.h>

using namespace tarvesk::service;

namespace {

const QByteArray kHead = R"({"jsonrpc":"2.0","id":1,"method":"device.flash.write","params":{"bytes":[)";

// A request of exactly `size` bytes whose parameter "bytes" holds `count`
// copies of `element`, padded with the string parameter "pad".
QByteArray request(int size, int count, const QByteArray& element)
{
    QByteArray array;
    for (int i = 0; i < count; ++i)
        array += (i ? "," : "") + element;
    QByteArray text = kHead + array + R"(],"pad":")";
    const QByteArray tail = "\"}}";
    text += QByteArray(qMax(0, size - text.size() - tail.size()), 'x') + tail;
    return text;
}

// What the text holds besides the array's elements (numbers): the top
// object, "params" and the array; the values of "jsonrpc", "id", "method",
// "params", "bytes" and "pad", three of them strings; six keys.
tarvesk::core::JsonTextCounts countsOf(int count)
{
    tarvesk::core::JsonTextCounts counts;
    counts.values = 7 + count;
    counts.containers = 3;
    counts.strings = 3;
    counts.members = 6;
    return counts;
}

TEST(RpcConversionBound, IsSixteenTimesTheBodyAndNeverLessThanFor64KiB)
{
    EXPECT_EQ(RpcConversionBound::limit(16 << 20), qint64(256) << 20);
    EXPECT_EQ(RpcConversionBound::limit(1 << 20), 16 << 20);
    EXPECT_EQ(RpcConversionBound::limit(100), 1 << 20);
    EXPECT_EQ(RpcConversionBound::limit(64 << 10), 1 << 20);
}

// A request whose values would cost more than the bound is refused before
// anything of it is built; one just inside is read whole.
TEST(RpcConversionBound, RequestBeyondItIsRefusedUnreadAndOneJustInsideIsRead)
{
    const int size = 64 << 10;
    int inside = 0;
    while (RpcConversionBound::estimate(size, countsOf(inside + 1)) <= RpcConversionBound::limit(size))
        ++inside;
    ASSERT_LT(request(size, inside + 1, "7").size(), size + 1) << "the padding must leave room";

    RpcRequest served;
    ASSERT_TRUE(served.parseJsonRpcUtf8(request(size, inside, "7"))) << served.getErrorString().toStdString();
    ASSERT_NE(served.getParam("bytes"), nullptr);
    EXPECT_EQ(served.getParam("bytes")->getArrayValue()->childCount(), inside);
    EXPECT_EQ(served.getParam("bytes")->getArrayValue()->child(inside - 1)->getDoubleValue(), 7.0);

    RpcRequest refused;
    EXPECT_FALSE(refused.parseJsonRpcUtf8(request(size, inside + 1, "7")));
    EXPECT_EQ(refused.getErrorCode(), -32600);
    EXPECT_TRUE(refused.getErrorString().startsWith(
        QStringLiteral("Request too large to read: its %1 JSON values").arg(7 + inside + 1)))
        << refused.getErrorString().toStdString();
    EXPECT_TRUE(refused.getErrorString().contains("16 times its 65536 bytes"))
        << refused.getErrorString().toStdString();
    EXPECT_EQ(refused.getJsonId(), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(refused.getParam("bytes"), nullptr);
}

TEST(RpcConversionBound, OrdinaryRequestsAreReadAndDenseArraysRefused)
{
    const struct
    {
        const char* label;
        QByteArray text;
        bool read;
    } cases[] = {
        // A whole lightshape profile of single-digit bytes: the small-body floor.
        {"180 bytes", request(0, 180, "0"), true},
        {"256 KiB of six-digit numbers", request(256 << 10, (256 << 10) / 12, "123456.789"), true},
        {"256 KiB of one-digit numbers", request(256 << 10, (256 << 10) / 2 - 100, "0"), false},
        {"256 KiB of empty objects", request(256 << 10, (256 << 10) / 3 - 100, "{}"), false},
        {"256 KiB of one long string", request(256 << 10, 0, "0"), true},
    };
    for (const auto& c : cases) {
        RpcRequest parsed;
        EXPECT_EQ(parsed.parseJsonRpcUtf8(c.text), c.read)
            << c.label << ": " << parsed.getErrorString().toStdString();
        if (!c.read) {
            EXPECT_EQ(parsed.getErrorCode(), -32600) << c.label;
        }
    }
}

// A parameter given as JSON text is read under the same bound.
TEST(RpcConversionBound, JsonTextOfAParameterIsBoundAlike)
{
    QByteArray dense = "[0";
    for (int i = 0; i < 20000; ++i)
        dense += ",0";
    dense += "]";
    RpcValue value("kept");
    EXPECT_FALSE(value.fromJson(QString::fromUtf8(dense)));
    EXPECT_EQ(value.getStringValue(), QString("kept"));

    EXPECT_TRUE(value.fromJson(QString::fromUtf8(request(0, 300, "0"))));
    EXPECT_EQ(value.getObjectValue()
                  ->child("params")
                  ->getObjectValue()
                  ->child("bytes")
                  ->getArrayValue()
                  ->childCount(),
        300);
}

} // namespace
