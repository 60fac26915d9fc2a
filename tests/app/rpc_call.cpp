/*
 * Sends a method name and its parameters as one JSON-RPC POST and returns the parsed reply.
 * rpcCallText does the exchange with a client that lives for that call; the other functions build
 * its parameter text or read its reply. A failure is not thrown, so callers look for "result" in
 * the object.
 */
#include "rpc_call.h"

#include "http_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qmtest {

QJsonObject rpcCall(int port, const std::string& method, const QJsonValue& params)
{
    // QJsonDocument takes only an object or an array at its top, so a plain number or string is
    // sent as null, just like the default value.
    const QByteArray text = params.isObject()
        ? QJsonDocument(params.toObject()).toJson(QJsonDocument::Compact)
        : params.isArray() ? QJsonDocument(params.toArray()).toJson(QJsonDocument::Compact)
                           : QByteArray("null");
    return rpcCallText(port, method, text.toStdString());
}

QJsonObject rpcCallText(int port, const std::string& method, const std::string& params)
{
    HttpTestClient client(port);
    // The HTTP status is not looked at; a body that does not parse gives an empty object.
    const HttpReply reply = client.request(
        "POST", "/", {{"Content-Type", "application/json-rpc"}}, rpcBody(method, "1", params));
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

QJsonObject daliSend(int port, int universe, int first, int second, bool awaited)
{
    return rpcCallText(port, "dali.send",
        QStringLiteral(R"({"universe_id": %1, "bytes": [%2, %3], "expect_answer": %4})")
            .arg(universe)
            .arg(first)
            .arg(second)
            .arg(awaited ? "true" : "false")
            .toStdString())
        .value("result")
        .toObject();
}

QJsonObject searchStep(int port, int universe, const char* stepName)
{
    const std::string params = R"({"universe_id": )" + std::to_string(universe)
        + R"(, "search_method": "step", "search_step_name": ")" + stepName + R"("})";
    return rpcCallText(port, "universe.search", params);
}

int commissionOneGear(int port, int universe)
{
    if (!searchStep(port, universe, "initialise_all").contains("result"))
        return 0;
    int device = 0;
    // With one gear the first request returns it and the second returns nothing, which ends the
    // loop. An error reply also counts as nothing found, and eight requests are the limit.
    for (int request = 0; request < 8; ++request) {
        const QJsonArray found = searchStep(port, universe, "search_single").value("result").toArray();
        if (found.isEmpty())
            break;
        device = found.first().toObject().value("device_id").toInt();
    }
    return searchStep(port, universe, "end_search").contains("result") ? device : 0;
}

} // namespace qmtest
