#include "network/request_target.h"

namespace tarvesk::network {

namespace {

// Length of "http://" or "https://" (any case) at the start of the target; 0 when none.
int absoluteFormPrefix(const QString& target)
{
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (target.startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    }
    return 0;
}

} // namespace

QString RequestTarget::path(const QString& target)
{
    QString path = target;
    if (const int prefix = absoluteFormPrefix(path)) {
        // The authority runs up to the path; a target naming only a host asks for "/".
        const int slash = path.indexOf(QLatin1Char('/'), prefix);
        path = slash < 0 ? QStringLiteral("/") : path.mid(slash);
    }
    if (const int fragment = path.indexOf(QLatin1Char('#')); fragment >= 0)
        path.truncate(fragment);
    return path;
}

} // namespace tarvesk::network
