#pragma once

#include "network/body_budget.h"
#include "network/large_body_memory.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <memory>

struct MHD_PostProcessor;

namespace tarvesk::network {

class HttpSession;

// One HTTP request as libmicrohttpd delivers it: created on the first call of
// the access handler and deleted when libmicrohttpd reports it completed.
class HttpRequest
{
public:
    // Bodies larger than this are refused with 413 instead of being buffered.
    static constexpr qint64 MaxBodySize = 16 * 1024 * 1024;
    // A body of this size or more is large: handled one at a time, and the
    // memory it leaves is given back once large bodies stop coming
    // (LargeBodyMemory).
    static constexpr qint64 ReleaseMemoryBodySize = 256 * 1024;

    HttpRequest(const QString& method, const QString& url);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    void setSession(std::shared_ptr<HttpSession> session);
    std::shared_ptr<HttpSession> getSession() const { return session; }
    QString getMethod() const { return method; }

    // Why a body is not taken: over MaxBodySize, no room in the budget of all
    // bodies, or memory that could not be had for it.
    enum class BodyRefusal { None, TooLarge, NoRoom, NoMemory };

    // The budget the body takes its room from as it arrives (a POST's, set
    // before any of it comes).
    void setBodyRoom(BodyBudget::Reservation room);
    BodyBudget::Reservation& bodyRoom() { return room; }
    // Room for the first `arrived` bytes of the body, waiting for it while
    // the body has waited less than `patience` in all (this wait and the
    // ones before it); false when the budget has none for them by then.
    // The buffer grows with the room. Throws std::bad_alloc when it cannot
    // be had.
    bool makeBodyRoom(qint64 arrived, std::chrono::milliseconds patience);
    // Within the room taken: the buffer grows to it (throws std::bad_alloc
    // when that cannot be had).
    void appendUploadData(const char* data, unsigned long size);
    QByteArray getUploadData() const { return uploadData; }
    // Drops the body and gives its room back once it was handled.
    void releaseBody();
    // Marks the body as refused: what was buffered is dropped, its room given
    // back, and further chunks are discarded.
    void refuseBody(BodyRefusal why = BodyRefusal::TooLarge);
    bool isBodyRefused() const { return bodyRefusal != BodyRefusal::None; }
    // The reply went out before the body ended, and the connection closes.
    void setAnsweredEarly() { answeredEarly = true; }
    bool isAnsweredEarly() const { return answeredEarly; }
    // The reply went out before the body was read: the connection closes
    // after it with the body (or part of it) unread.
    void setBodyLeftUnread() { bodyLeftUnread = true; }
    bool isBodyLeftUnread() const { return bodyLeftUnread; }
    // Counts body bytes as they arrive, kept or dropped (of any method);
    // returns all counted so far.
    qint64 countBodyBytes(qint64 size) { return arrivedBytes += size; }
    // Whether the body is large (ReleaseMemoryBodySize or more) once `needed`
    // bytes of it are buffered, and was not before: told once per request.
    bool becomesLarge(qint64 needed);
    bool isLarge() const { return large; }
    // The books of the large body in the memory kept for large bodies.
    void setLargeBody(LargeBodyMemory::Body* body) { largeBody = body; }
    LargeBodyMemory::Body* getLargeBody() const { return largeBody; }
    BodyRefusal whyBodyRefused() const { return bodyRefusal; }

    QString getHeaderItem(const QString& name) const;
    void addHeaderItem(const QString& name, const QString& value);
    void addQueryItem(const QString& key, const QString& value);
    QUrl getURL() const { return parsedUrl(); }
    void setUrlPath(const QString& path);

    bool setPostRequestIterator(MHD_PostProcessor* processor);
    MHD_PostProcessor* getPostProcessor() const { return postProcessor; }

    void debugPrint() const;

private:
    QUrl& parsedUrl() const;

    QString method;
    QString urlText;
    mutable QUrl url; // parsed from urlText on first use
    mutable bool urlParsed = false;
    QUrlQuery query;
    MHD_PostProcessor* postProcessor = nullptr; // never used: the body is collected raw
    BodyBudget::Reservation room; // given back once uploadData is gone: declared before it
    QByteArray uploadData;
    QHash<QString, QString> headers;
    std::shared_ptr<HttpSession> session;
    BodyRefusal bodyRefusal = BodyRefusal::None;
    bool answeredEarly = false;
    bool bodyLeftUnread = false;
    bool large = false;
    LargeBodyMemory::Body* largeBody = nullptr;
    qint64 arrivedBytes = 0; // body bytes that arrived, also those never buffered
};

} // namespace tarvesk::network
