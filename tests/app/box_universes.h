#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace qmtest {

// The universes of one interface type ("dali", "dmx") behind the two boxes of
// a bench, as a "usb" search of the service on 127.0.0.1:port finds them: the
// newer box's (firmware 21, with time-out events) and the older one's.
struct BoxUniverses
{
    int boxes = 0; // boxes found
    int eventBox = 0;
    int quietBox = 0;
};

BoxUniverses searchBoxUniverses(int port, const QString& interfaceType);
// The same for two interface types from one search (each search opens the boxes anew).
void searchBoxUniverses(int port, const QString& firstType, BoxUniverses& first, const QString& secondType,
    BoxUniverses& second);

// A bench of those two boxes (serials 1 and 2, firmware 21 and 15), each with
// the DALI bus models `dali` and the further keys `keys` ("monitor_hold_back",
// "drop_records", ...).
QJsonObject twoBoxBench(const QJsonArray& dali, const QJsonObject& keys = {});

// The repository's default simulated bench (sim/benches/default.json, found
// through QM_SOURCE_DIR), and its newer box (the DMX line, the Dorvane port,
// the DALI gear) made a box of the given firmware: below 16 with the older
// box's release, subversion and serial.
QJsonObject defaultBench();
QJsonObject defaultBoxOfFirmware(int firmware);

} // namespace qmtest
