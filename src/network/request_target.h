#pragma once

#include <QString>

namespace tarvesk::network {

// The path a request line names, as libmicrohttpd hands it over (decoded, the
// query kept apart). HTTP/1.1 servers must take the absolute form
// "http://host:port/path" (what a client talking to a proxy sends) as well as
// the usual "/path"; a fragment ("#...") belongs to the client and is never a
// part of the path.
class RequestTarget
{
public:
    // The path of the target: the scheme and authority of the absolute form
    // dropped, the fragment cut off. Anything else is taken whole as a path, so
    // that "//debug" stays a path and never names a host.
    static QString path(const QString& target);
};

} // namespace tarvesk::network
