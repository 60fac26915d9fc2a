#include "network/early_reply.h"

#include "network/http_response.h"

#include <QList>

#include <gtest/gtest.h>

using tarvesk::network::EarlyReply;
using tarvesk::network::HttpResponse;

// A reply sent before the body has ended is a whole HTTP/1.1 message that
// says the connection closes (once, though a response says keep-alive by
// default) and how long its body is, so that the client can read it.
TEST(EarlyReply, IsAWholeMessageThatSaysTheConnectionCloses)
{
    HttpResponse reply;
    reply.setStatusCode(413);
    reply.setContentType(QStringLiteral("text/plain"));
    reply.setData("Request body too large.");
    const QByteArray bytes = EarlyReply::bytesOf(reply, nullptr);

    const int headEnd = bytes.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    EXPECT_EQ(bytes.mid(headEnd + 4), "Request body too large.");
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    EXPECT_TRUE(lines.first().startsWith("HTTP/1.1 413 ")) << lines.first().constData();
    QList<QByteArray> connection;
    QList<QByteArray> length;
    for (const QByteArray& line : lines) {
        const QByteArray header = line.trimmed();
        if (header.toLower().startsWith("connection:"))
            connection << header.mid(11).trimmed();
        if (header.toLower().startsWith("content-length:"))
            length << header.mid(15).trimmed();
    }
    EXPECT_EQ(connection, QList<QByteArray> {"close"});
    EXPECT_EQ(length, QList<QByteArray> {QByteArray::number(23)});
    EXPECT_TRUE(bytes.contains("\r\nContent-Type: text/plain\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nAccess-Control-Allow-Origin: *\r\n"));
}
