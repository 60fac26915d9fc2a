/*
 * Turns one HTTP request into one response. A POST body is parsed as a JSON-RPC envelope, run by
 * the RPC server and answered with a JSON reply, while GET and HEAD are passed to a registered
 * path handler, and other methods get 405. Work that requests share runs under the lock from
 * requestLock(), and large POST bodies additionally hold largeBodyMutex from parsing to the
 * finished reply. Path handlers must be registered before requests arrive, because the map is read
 * without a lock.
 */
#include "service/http_service_request_handler.h"

#include "log/logging_categories.h"
#include "network/http_request.h"
#include "network/http_response.h"
#include "service/quinmark_rpc_server.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"
#include "service/service_request.h"

#include <QDebug>

namespace tarvesk::service {

// rpcServer may be null: a POST is then answered with an internal error, and "/" leads to the
// start page of the non-API mode.
HttpServiceRequestHandler::HttpServiceRequestHandler(
    std::shared_ptr<QuinmarkRpcServer> rpcServer, bool withoutLock, int debugLevel)
    : debugLevel(debugLevel)
    , withoutLock(withoutLock)
    , rpcServer(std::move(rpcServer))
{ }

// A second registration under the same path replaces the first handler.
void HttpServiceRequestHandler::registerServiceHandler(
    const std::string& path, std::shared_ptr<ServiceRequest> handler)
{
    qCDebug(loggerGlog()).noquote() << QStringLiteral("Registering service handler for URL path \"%1\".")
                                           .arg(QString::fromStdString(path));
    serviceHandlers[path] = std::move(handler);
}

// Without locking, the returned object is tied to the mutex but does not own it, so its destructor
// unlocks nothing and callers need not tell the two cases apart.
std::unique_lock<std::mutex> HttpServiceRequestHandler::requestLock()
{
    return withoutLock ? std::unique_lock<std::mutex>(mutex, std::defer_lock)
                       : std::unique_lock<std::mutex>(mutex);
}

network::HttpResponse* HttpServiceRequestHandler::handleRequest(network::HttpRequest* request)
{
    if (debugLevel >= 2)
        request->debugPrint();
    // Nothing here deletes the response; it leaves as a raw pointer for the caller.
    auto* response = new network::HttpResponse;
    const QString method = request->getMethod();
    if (method == QLatin1String("POST")) {
        handleHttpPost(request, response);
        // Its values are freed by now; the memory of a large one goes back
        // to the system after the reply (HttpRequest), not into this thread's keep.
        if (request->getUploadData().size() >= network::HttpRequest::ReleaseMemoryBodySize)
            RpcValue::releaseKeptBlocks();
    } else if (method == QLatin1String("GET") || method == QLatin1String("HEAD"))
        handleHttpGet(request, response);
    else
        response->setStatusCode(405);
    if (debugLevel >= 2)
        response->debugPrint();
    return response;
}

// Past the content type check each path through this method, failures included, ends in a JSON-RPC
// reply; the HTTP status only repeats the outcome. A refused content type gets a bare 403.
void HttpServiceRequestHandler::handleHttpPost(
    const network::HttpRequest* request, network::HttpResponse* response)
{
    // Searched for rather than compared, so that parameters may follow: "application/json-rpc;
    // charset=utf-8" passes.
    const QString contentType = request->getHeaderItem(QStringLiteral("Content-Type"));
    if (!contentType.contains(QLatin1String("application/json-rpc"))
        && !contentType.contains(QLatin1String("application/x-www-form-urlencoded"))) {
        qCCritical(loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral(
                   "JSON RPC internal server error: Content-Type \"%1\" not accepted as POST request")
                   .arg(contentType);
        response->setStatusCode(403);
        return;
    }
    response->setContentType(QStringLiteral("application/json-rpc"));

    QByteArray body = request->getUploadData();
    // Only the bytes before the first NUL count as the request: "{"a":1}", a NUL and "xyz" are 11
    // bytes and shrink to 7. A body that starts with NUL becomes empty and gets the parse error
    // below.
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    // Declared at function level so that the lock spans the parse, the call and the writing of the
    // reply. It also stands before rpcResponse, whose values are therefore freed before the next
    // large request gets in.
    std::unique_lock<std::mutex> largeBody(largeBodyMutex, std::defer_lock);
    if (body.size() >= network::HttpRequest::ReleaseMemoryBodySize && !withoutLock)
        largeBody.lock();

    RpcResponse rpcResponse;

    if (body.isEmpty()) {
        rpcResponse.error(RPC_ERROR_PARSE, QString());
        response->setStatusCode(500);
    } else {
        RpcRequest rpcRequest {QString()};
        if (!rpcRequest.parseJsonRpcUtf8(body)) {
            // Envelope faults are answered without an id: it may not have been read.
            switch (rpcRequest.getErrorCode()) {
            case RPC_ERROR_INVALID_REQUEST:
                // The client's fault, not the service's: a warning.
                qCWarning(loggerGlog()) << GLOG_PREFIX << "JSON RPC invalid request error";
                rpcResponse.error(RPC_ERROR_INVALID_REQUEST, rpcRequest.getErrorString());
                response->setStatusCode(400);
                break;
            case RPC_ERROR_PARSE:
                qCCritical(loggerGlog()) << GLOG_PREFIX << "JSON RPC request parse error";
                rpcResponse.error(RPC_ERROR_PARSE, rpcRequest.getErrorString());
                response->setStatusCode(500);
                break;
            // Error codes without a case of their own reach the client as an internal error, but
            // keep the request's error text.
            default:
                qCCritical(loggerGlog()) << GLOG_PREFIX << "JSON RPC internal server error";
                rpcResponse.error(RPC_ERROR_INTERNAL, rpcRequest.getErrorString());
                response->setStatusCode(500);
                break;
            }
        } else {
            if (debugLevel >= 1)
                qCDebug(loggerGlog()).noquote()
                    << QStringLiteral("[ *** JSON RPC method \"%1\" ***").arg(rpcRequest.getMethodName());
            // Preset to an error, so that without an RPC server the code falls into the error
            // branch below.
            RpcMethodError result(RPC_ERROR_INTERNAL, QStringLiteral("No RPC server installed"));
            if (rpcServer) {
                const auto lock = requestLock();
                result = rpcServer->handleRequest(&rpcRequest, &rpcResponse);
            }
            if (result.isError()) {
                // The envelope was parsed, so the error can carry the request's id and the client
                // can match it to its call.
                rpcResponse.setIdFrom(rpcRequest);
                rpcResponse.error(result.getErrorCode(), result.getErrorMessage());
                response->setStatusCode(500);
            } else {
                response->setStatusCode(200);
            }
            if (debugLevel >= 1)
                qCDebug(loggerGlog()) << "*** ]";
        }
    }
    response->setData(rpcResponse.serializeToUtf8(QJsonDocument::Indented));
}

void HttpServiceRequestHandler::handleHttpGet(network::HttpRequest* request, network::HttpResponse* response)
{
    if (debugLevel >= 1)
        qCDebug(loggerGlog()).noquote()
            << QStringLiteral("Handling HTTP GET request: %1").arg(request->getURL().toString());
    // Decoded before matching, so an escaped path finds the same handler: "/%64ata/x" is looked up
    // as "/data/x".
    QString path = request->getURL().path(QUrl::FullyDecoded);
    if (path.isEmpty() || path == QLatin1String("/")) {
        const bool apiMode = rpcServer && rpcServer->isApiMode();
        path
            = apiMode ? QStringLiteral("/data/html/api/index.html") : QStringLiteral("/data/html/index.html");
        // Written back into the request because the path handler is given the request, not the
        // local path.
        request->setUrlPath(path);
    }
    const std::string bytes = path.toStdString();
    // The first key found anywhere in the path wins, and the map runs in byte order. With "/data"
    // and "/debug" registered, "/debug/data" holds both and goes to the "/data" handler. A new key
    // that is part of another path can therefore take over its requests.
    for (const auto& [key, handler] : serviceHandlers) {
        if (bytes.find(key) != std::string::npos) {
            // Stays empty, and owns no mutex, for a handler that needs no lock; otherwise it holds
            // the mutex until the handler has returned.
            std::unique_lock<std::mutex> lock;
            if (handler->needsRequestLock())
                lock = requestLock();
            handler->handleRequest(request, response);
            return;
        }
    }
    qCWarning(loggerGlog()) << "No file request handler installed to perfom http GET request: " << path;
    response->setStatusCode(404);
}

} // namespace tarvesk::service
