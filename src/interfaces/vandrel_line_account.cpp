#include "interfaces/vandrel_line_account.h"

namespace tarvesk::itf {

quint64 VandrelLineAccount::recordsReported() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _records;
}

void VandrelLineAccount::lostUnreported(quint64 recordsBefore)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // A record that came meanwhile (also after the wait gave up, before its
    // sender said so) shows the box reporting: the next loss is waited for.
    if (_records == recordsBefore)
        _silent = true;
}

bool VandrelLineAccount::silentSinceLoss() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _silent;
}

bool VandrelLineAccount::takeRecord(const proto::RawPacket&)
{
    std::lock_guard<std::mutex> locker(_mutex);
    ++_records;
    _silent = false;
    return false;
}

void VandrelLineAccount::feedEnded(int status)
{
    if (status == 0)
        return; // polling only restarted
    std::lock_guard<std::mutex> locker(_mutex);
    _silent = false;
}

} // namespace tarvesk::itf
