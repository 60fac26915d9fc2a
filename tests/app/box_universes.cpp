/*
 * Turns the service's USB search reply into universe ids for tests, and builds simulated benches.
 * Both searchBoxUniverses forms send a single search and let universesOf sort the ids by box
 * version. The bench builders only return JSON; the caller has to hand it to the service.
 */
#include "box_universes.h"

#include "rpc_call.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace qmtest {

namespace {

BoxUniverses universesOf(const QJsonArray& boxes, const QString& interfaceType)
{
    BoxUniverses found;
    found.boxes = boxes.size();
    for (const QJsonValue& box : boxes) {
        for (const QJsonValue& child : box.toObject().value("child_universes").toArray()) {
            // Version 21 fills eventBox, any other version quietBox. A later match overwrites an
            // earlier one, and 0 remains where none matched.
            if (child.toObject().value("interface_type").toString() == interfaceType)
                (box.toObject().value("version").toInt() == 21 ? found.eventBox : found.quietBox)
                    = child.toObject().value("universe_id").toInt();
        }
    }
    return found;
}

QJsonArray searchUsb(int port)
{
    return rpcCallText(port, "universe.search", R"({"interface_type": "usb"})").value("result").toArray();
}

} // namespace

QJsonObject twoBoxBench(const QJsonArray& dali, const QJsonObject& keys)
{
    QJsonArray boxes;
    for (const auto& [serial, firmware] : {std::pair {1, 21}, std::pair {2, 15}}) {
        // Starting from a copy of keys means a serial, firmware or dali given there is overwritten
        // below.
        QJsonObject box = keys;
        box.insert("serial", serial);
        box.insert("firmware", firmware);
        box.insert("dali", dali);
        boxes.append(box);
    }
    return QJsonObject {{"boxes", boxes}};
}

BoxUniverses searchBoxUniverses(int port, const QString& interfaceType)
{
    return universesOf(searchUsb(port), interfaceType);
}

void searchBoxUniverses(int port, const QString& firstType, BoxUniverses& first, const QString& secondType,
    BoxUniverses& second)
{
    const QJsonArray boxes = searchUsb(port);
    first = universesOf(boxes, firstType);
    second = universesOf(boxes, secondType);
}

QJsonObject defaultBench()
{
    QFile file(QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR")) + "/sim/benches/default.json");
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject defaultBoxOfFirmware(int firmware)
{
    // If the bench could not be read, at(0) is undefined and the box holds only the keys inserted
    // here.
    QJsonObject box = defaultBench().value("boxes").toArray().at(0).toObject();
    box.insert("firmware", firmware);
    if (firmware < 16) {
        box.insert("release", "0x1810");
        box.insert("subversion", 6);
        box.insert("serial", 1002);
    }
    return box;
}

} // namespace qmtest
