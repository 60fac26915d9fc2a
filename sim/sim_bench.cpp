/*
 * Turns a JSON bench description into a SimLibUsb filled with simulated boxes, or into a null
 * pointer and one error text. loadFile hands the file's bytes to loadJson, which checks the root
 * keys and the timing and calls readBox for the entries of the list. readBox fills a SimBoxConfig,
 * builds the box from it, and only then applies registers, byte lists, faults and bus models. One
 * Reader travels through all these steps and holds the shared failure state: helpers report to it,
 * and their callers test it or an empty result. A bench that fails part-way is dropped whole.
 */
#include "sim_bench.h"

#include "sim_bus_model_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <libusb.h>

#include <optional>
#include <random>

namespace tarvesk::sim {

namespace {

// Collects the first error with the place it was found.
class Reader
{
public:
    // The text is not owned and must outlive the reader. It may be null: failed() still works
    // then, only the message is lost.
    explicit Reader(QString* error)
        : _error(error)
    { }

    bool failed() const { return _failed; }

    // Returns false in every case, so a bool function can report and leave in one statement. An
    // empty place, used for the root of the document, adds no prefix to the message.
    bool fail(const QString& place, const QString& what)
    {
        // Later errors do not replace the first one, so callers may read several values in a row
        // and test for failure once at the end.
        if (!_failed && _error)
            *_error = place.isEmpty() ? what : place + QStringLiteral(": ") + what;
        _failed = true;
        return false;
    }

    // Reads a JSON number or a text holding one; both ends of the range are allowed. A missing key
    // arrives here as an undefined value and ends in "a number is expected", which is how required
    // keys such as "one_in" are enforced without a check of their own.
    std::optional<qint64> number(const QJsonValue& value, const QString& place, qint64 min, qint64 max)
    {
        qint64 result = 0;
        if (value.isDouble()) {
            const double d = value.toDouble();
            // JSON numbers are held as doubles, so a fraction shows as a change on the way through
            // qint64 and back: 2.5 becomes 2 and is refused, 2.0 passes.
            if (d != static_cast<double>(static_cast<qint64>(d))) {
                fail(place, QStringLiteral("%1 is not a whole number").arg(d));
                return std::nullopt;
            }
            result = static_cast<qint64>(d);
        } else if (value.isString()) {
            bool ok = false;
            const QString text = value.toString().trimmed();
            // The prefix is cut off and the rest read in base 16, so "0x14" gives 20. Without the
            // prefix the base is fixed at 10, so "010" gives 10.
            result = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                ? text.mid(2).toLongLong(&ok, 16)
                : text.toLongLong(&ok, 10);
            if (!ok) {
                fail(place, QStringLiteral("\"%1\" is not a number").arg(value.toString()));
                return std::nullopt;
            }
        } else {
            fail(place, QStringLiteral("a number is expected"));
            return std::nullopt;
        }
        // Checked after both forms have become one integer, so -1 and "-1" are refused alike where
        // min is 0.
        if (result < min || result > max) {
            fail(place, QStringLiteral("%1 is outside %2..%3").arg(result).arg(min).arg(max));
            return std::nullopt;
        }
        return result;
    }

    // Makes a misspelt optional key an error; the readers below treat an absent key as "keep the
    // default" and would not notice it. A new key therefore has to be added to its caller's list
    // as well as read.
    bool onlyKeys(const QJsonObject& object, const QString& place, const QStringList& known)
    {
        for (const QString& key : object.keys()) {
            if (!known.contains(key))
                return fail(place, QStringLiteral("unknown key \"%1\"").arg(key));
        }
        return true;
    }

private:
    QString* _error;
    // Set by fail() and not cleared again: a Reader serves one load.
    bool _failed = false;
};

// Reads an optional number from 0 to max. An absent key leaves the target at its default, and so
// does a bad value, which shows only in reader.failed(). The cast to T does not check anything, so
// max must fit the target's type.
template <typename T>
void readNumber(Reader& reader, const QJsonObject& object, const QString& key, const QString& place,
    T* target, qint64 max)
{
    if (!object.contains(key))
        return;
    if (auto value = reader.number(object.value(key), place + QLatin1Char('.') + key, 0, max))
        *target = static_cast<T>(*value);
}

// Leaves the target untouched if the key is absent, which counts as success. The result may be
// ignored, as readBox does, because a failure is also remembered by the reader.
bool readText(
    Reader& reader, const QJsonObject& object, const QString& key, const QString& place, QString* target)
{
    if (!object.contains(key))
        return true;
    if (!object.value(key).isString())
        return reader.fail(place + QLatin1Char('.') + key, QStringLiteral("a text is expected"));
    *target = object.value(key).toString();
    return true;
}

// Hands the pairs of an optional object to `store` one by one as they are read. Pairs ahead of a
// bad one have been stored by then, which does no harm because the caller gives up the whole box.
void readValueMap(Reader& reader, const QJsonObject& object, const QString& key, const QString& place,
    const std::function<void(int, quint16)>& store)
{
    if (!object.contains(key))
        return;
    const QString mapPlace = place + QLatin1Char('.') + key;
    if (!object.value(key).isObject()) {
        reader.fail(mapPlace, QStringLiteral("an object of number: value is expected"));
        return;
    }
    const QJsonObject map = object.value(key).toObject();
    for (auto it = map.constBegin(); it != map.constEnd() && !reader.failed(); ++it) {
        // Object keys are texts in JSON. Wrapped as a value, the key takes the text branch of
        // number(), so "16" and "0x10" both mean address 16.
        const auto address = reader.number(QJsonValue(it.key()), mapPlace, 0, 0xFFFF);
        if (!address)
            return;
        const auto value = reader.number(it.value(), mapPlace + QLatin1Char('.') + it.key(), 0, 0xFFFF);
        if (!value)
            return;
        store(static_cast<int>(*address), static_cast<quint16>(*value));
    }
}

// Creates the models listed under one bus key through the registry and gives them to the box in
// the order of the list. The bus is passed along with the name, so a lookup is made for the bus
// whose key the entry stands under.
void readBusModels(Reader& reader, const QJsonObject& object, const QString& key, SimBusModel::Bus bus,
    const QString& place, SimVandrelBox& box)
{
    if (!object.contains(key))
        return;
    const QString busPlace = place + QLatin1Char('.') + key;
    if (!object.value(key).isArray()) {
        reader.fail(busPlace, QStringLiteral("a list of bus models is expected"));
        return;
    }
    const QJsonArray entries = object.value(key).toArray();
    for (int i = 0; i < entries.size() && !reader.failed(); ++i) {
        const QString entryPlace = QStringLiteral("%1[%2]").arg(busPlace).arg(i);
        const QJsonObject entry = entries.at(i).toObject();
        // toObject() gives an empty object for anything that is not one, so the type of the entry
        // itself has to be asked as well to tell the two apart.
        if (!entries.at(i).isObject() || !entry.value(QStringLiteral("model")).isString()) {
            reader.fail(entryPlace, QStringLiteral("an object with a \"model\" name is expected"));
            return;
        }
        QString reason;
        // The whole entry goes along, not just the name, since the keys beside "model" are
        // settings for the model. A null result comes with its reason, which is reported with the
        // place of the entry, such as boxes[0].dali[1].
        auto model = SimBusModelRegistry::instance().create(
            bus, entry.value(QStringLiteral("model")).toString(), entry, &reason);
        if (!model) {
            reader.fail(entryPlace, reason);
            return;
        }
        box.addBusModel(std::move(model));
    }
}

// "monitor_hold_back": {"one_in": n, "min_ms": l, "max_ms": m, "seed": s}: after
// one request in n (drawn at random), the host's next monitor pass comes l (default 1)
// to m ms late.
void readMonitorHoldBack(Reader& reader, const QJsonObject& object, const QString& place, SimVandrelBox& box)
{
    const QString key = QStringLiteral("monitor_hold_back");
    if (!object.contains(key))
        return;
    const QString holdPlace = place + QLatin1Char('.') + key;
    const QJsonObject hold = object.value(key).toObject();
    if (!object.value(key).isObject()) {
        reader.fail(holdPlace, QStringLiteral("an object is expected"));
        return;
    }
    if (!reader.onlyKeys(hold, holdPlace, {"one_in", "min_ms", "max_ms", "seed"}))
        return;
    const auto oneIn = reader.number(hold.value(QStringLiteral("one_in")), holdPlace + ".one_in", 1, 1000000);
    // Read ahead of "min_ms" because it is the upper limit for it: with a max_ms of 300, a min_ms
    // of 301 is refused. If max_ms itself is bad, 5000 stands in so that reading can go on; the
    // error already noted is the one reported.
    const auto maxMs = reader.number(hold.value(QStringLiteral("max_ms")), holdPlace + ".max_ms", 1, 5000);
    const auto minMs = hold.contains(QStringLiteral("min_ms"))
        ? reader.number(hold.value(QStringLiteral("min_ms")), holdPlace + ".min_ms", 1, maxMs.value_or(5000))
        : std::optional<qint64>(1);
    const auto seed = hold.contains(QStringLiteral("seed"))
        ? reader.number(hold.value(QStringLiteral("seed")), holdPlace + ".seed", 0, 0xFFFFFFFF)
        : std::optional<qint64>(1);
    // The four values were read without a test in between, so this one must come before any of
    // them is dereferenced.
    if (!oneIn || !minMs || !maxMs || !seed)
        return;
    // Shared rather than captured by value: copies of the callback then draw from one sequence
    // instead of each repeating it from the seed. Without a "seed" key the seed is 1, so runs are
    // repeatable by default.
    auto random = std::make_shared<std::mt19937>(quint32(*seed));
    const int n = int(*oneIn);
    const int l = int(*minMs);
    const int m = int(*maxMs);
    box.editFaults([random, n, l, m](SimFaults& faults) {
        faults.setPollHoldBack([random, n, l, m](const QByteArray&) {
            // With one_in 20 the draw is 1 to 20 and only a 1 holds the pass back; 2 to 20 return
            // 0, no delay. With one_in 1 the draw can only be 1, so each request holds it back.
            if (std::uniform_int_distribution<int>(1, n)(*random) != 1)
                return 0;
            return std::uniform_int_distribution<int>(l, m)(*random);
        });
    });
}

// The object under a fault `key` of a box, its keys among `known`; nothing
// where the key is absent or the reader failed. `keyPlace`: where it is.
std::optional<QJsonObject> faultEntry(Reader& reader, const QJsonObject& object, const QString& place,
    const QString& key, const QStringList& known, QString& keyPlace)
{
    if (!object.contains(key))
        return std::nullopt;
    // Filled in before the checks, because the callers build the places of their own values from
    // it.
    keyPlace = place + QLatin1Char('.') + key;
    if (!object.value(key).isObject()) {
        reader.fail(keyPlace, QStringLiteral("an object is expected"));
        return std::nullopt;
    }
    const QJsonObject entry = object.value(key).toObject();
    // An empty result here looks the same to the caller as an absent key. The caller just returns
    // in both cases, and readBox finds the failure in the reader at its end.
    if (!reader.onlyKeys(entry, keyPlace, known))
        return std::nullopt;
    return entry;
}

// A number under `name` in [min, max], `absent` where the entry leaves it out.
std::optional<qint64> numberOr(Reader& reader, const QJsonObject& entry, const QString& keyPlace, const QString& name,
    qint64 min, qint64 max, qint64 absent)
{
    if (!entry.contains(name))
        return absent;
    return reader.number(entry.value(name), keyPlace + QLatin1Char('.') + name, min, max);
}

// "drop_records": {"after": a, "count": n}: the box's first a records reach the
// stream, the n after them are lost.
void readDropRecords(Reader& reader, const QJsonObject& object, const QString& place, SimVandrelBox& box)
{
    QString dropPlace;
    const auto drop
        = faultEntry(reader, object, place, QStringLiteral("drop_records"), {"after", "count"}, dropPlace);
    if (!drop)
        return;
    // "count" has no default: leaving it out is an error, while a missing "after" means 0, so the
    // loss starts with the first record.
    const auto count = reader.number(drop->value(QStringLiteral("count")), dropPlace + ".count", 1, 1000000);
    const auto after = numberOr(reader, *drop, dropPlace, QStringLiteral("after"), 0, 1000000, 0);
    if (!count || !after)
        return;
    box.editFaults([a = int(*after), n = int(*count)](SimFaults& faults) { faults.dropRecordsAfter(a, n); });
}

// "fail_polls": {"after": a, "count": n} or {"after": a, "for_ms": m}: the
// box's first a monitor polls (0 if left out) work; the n after them, or
// those of the m ms from the first failing one, fail with an I/O error before
// they reach it.
void readFailPolls(Reader& reader, const QJsonObject& object, const QString& place, SimVandrelBox& box)
{
    QString failPlace;
    const auto fail
        = faultEntry(reader, object, place, QStringLiteral("fail_polls"), {"after", "count", "for_ms"}, failPlace);
    if (!fail)
        return;
    const bool forAWhile = fail->contains(QStringLiteral("for_ms"));
    // With both keys present it would be unclear which one ends the failure. With neither, the
    // read of "count" below fails, so exactly one of them is needed.
    if (forAWhile && fail->contains(QStringLiteral("count"))) {
        reader.fail(failPlace, QStringLiteral("\"count\" and \"for_ms\" exclude each other"));
        return;
    }
    // Holds milliseconds or a number of polls, depending on forAWhile; the flag must travel with
    // it into the lambda below, which picks the matching fault.
    const auto count = forAWhile
        ? reader.number(fail->value(QStringLiteral("for_ms")), failPlace + ".for_ms", 1, 600000)
        : reader.number(fail->value(QStringLiteral("count")), failPlace + ".count", 1, 1000000);
    const auto after = numberOr(reader, *fail, failPlace, QStringLiteral("after"), 0, 1000000, 0);
    if (!count || !after)
        return;
    box.editFaults([a = int(*after), n = int(*count), forAWhile](SimFaults& faults) {
        if (forAWhile)
            faults.failPollsFor(a, LIBUSB_ERROR_IO, n);
        else
            faults.failPollsAfter(a, LIBUSB_ERROR_IO, n);
    });
}

// "fail_replies": {"command": c, "after": a, "for_ms": m}: the box answers its
// first a requests of command c (any request, polls too, if left out; 0 if
// "after" is left out); from the reply to the one after them on, its replies
// are lost for m ms: every bulk IN read fails with an I/O error, though the
// box acted on the request.
void readFailReplies(Reader& reader, const QJsonObject& object, const QString& place, SimVandrelBox& box)
{
    QString failPlace;
    const auto fail = faultEntry(
        reader, object, place, QStringLiteral("fail_replies"), {"command", "after", "for_ms"}, failPlace);
    if (!fail)
        return;
    const auto ms = reader.number(fail->value(QStringLiteral("for_ms")), failPlace + ".for_ms", 1, 600000);
    const auto after = numberOr(reader, *fail, failPlace, QStringLiteral("after"), 0, 1000000, 0);
    // -1 lies outside the 0 to 0xFF a file can give, so it cannot be mistaken for a real command
    // and stands for any request.
    const auto command = numberOr(reader, *fail, failPlace, QStringLiteral("command"), 0, 0xFF, -1);
    if (!ms || !after || !command)
        return;
    box.editFaults([c = int(*command), a = int(*after), m = int(*ms)](SimFaults& faults) {
        faults.failRepliesFor(c, a, LIBUSB_ERROR_IO, m);
    });
}

// A list of at most `most` bytes under `key`; nothing (the reader failed) for anything else.
std::optional<QByteArray> readBytes(
    Reader& reader, const QJsonObject& object, const QString& key, const QString& place, int most)
{
    const QString listPlace = place + QLatin1Char('.') + key;
    const QJsonArray bytes = object.value(key).toArray();
    // toArray() gives an empty list for a value of another type, so isArray() is needed to refuse
    // it. A list that is really empty is accepted.
    if (!object.value(key).isArray() || bytes.size() > most) {
        reader.fail(listPlace, QStringLiteral("a list of at most %1 bytes is expected").arg(most));
        return std::nullopt;
    }
    QByteArray read;
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = reader.number(bytes.at(i), QStringLiteral("%1[%2]").arg(listPlace).arg(i), 0, 0xFF);
        if (!byte)
            return std::nullopt;
        read.append(char(*byte));
    }
    return read;
}

// Builds one box from its entry. The result is null exactly when the reader has failed, so the
// caller needs no other test. `place` is the path put before the messages, such as boxes[0].
std::shared_ptr<SimVandrelBox> readBox(Reader& reader, const QJsonValue& value, const QString& place)
{
    if (!value.isObject()) {
        reader.fail(place, QStringLiteral("an object is expected"));
        return nullptr;
    }
    const QJsonObject object = value.toObject();
    // Tested before anything is read, so an unknown key is reported ahead of a bad value elsewhere
    // in the box.
    if (!reader.onlyKeys(object, place,
            {"release", "firmware", "subversion", "capabilities", "serial", "manufacturer", "product",
                "serial_text", "vendor_id", "product_id", "registers", "dorvane_ram", "status_block", "dali",
                "dmx", "dorvane", "monitor_hold_back", "drop_records", "fail_polls", "fail_replies",
                "dmx_recorded_after_line", "stream_tail"})) {
        return nullptr;
    }
    SimBoxConfig config;
    readNumber(reader, object, QStringLiteral("release"), place, &config.release, 0xFFFF);
    readNumber(reader, object, QStringLiteral("firmware"), place, &config.firmwareVersion, 0xFF);
    readNumber(reader, object, QStringLiteral("subversion"), place, &config.subversion, 0xFF);
    readNumber(reader, object, QStringLiteral("capabilities"), place, &config.capabilities, 0xFF);
    readNumber(reader, object, QStringLiteral("serial"), place, &config.serial, 0xFFFFFFFF);
    readNumber(reader, object, QStringLiteral("vendor_id"), place, &config.vendorId, 0xFFFF);
    readNumber(reader, object, QStringLiteral("product_id"), place, &config.productId, 0xFFFF);
    readText(reader, object, QStringLiteral("manufacturer"), place, &config.manufacturer);
    readText(reader, object, QStringLiteral("product"), place, &config.product);
    readText(reader, object, QStringLiteral("serial_text"), place, &config.serialText);
    // The reads above do not stop at an error, so this is where they are tested, before a box is
    // built from a half-filled config.
    if (reader.failed())
        return nullptr;

    // The config has to be complete here because the box is constructed from it. What follows is
    // set on the finished box through its own methods.
    auto box = std::make_shared<SimVandrelBox>(config);
    readValueMap(reader, object, QStringLiteral("registers"), place,
        [&box](int address, quint16 v) { box->setRegister(address, v); });
    readValueMap(reader, object, QStringLiteral("dorvane_ram"), place,
        [&box](int address, quint16 v) { box->dorvaneController().setRamWord(address, v); });
    if (object.contains(QStringLiteral("status_block"))) {
        const std::optional<QByteArray> block
            = readBytes(reader, object, QStringLiteral("status_block"), place, 63);
        if (!block)
            return nullptr;
        box->setStatusBlock(*block);
    }
    if (object.contains(QStringLiteral("stream_tail"))) {
        const std::optional<QByteArray> tail
            = readBytes(reader, object, QStringLiteral("stream_tail"), place, 2048);
        if (!tail)
            return nullptr;
        // The bytes enter the stream while the box is being loaded, before any bus model is added
        // to it.
        box->pushStreamBytes(*tail);
    }
    const QString afterLine = QStringLiteral("dmx_recorded_after_line");
    if (object.contains(afterLine)) {
        if (!object.value(afterLine).isBool()) {
            reader.fail(place + QLatin1Char('.') + afterLine, QStringLiteral("true or false is expected"));
            return nullptr;
        }
        box->setDmxRecordedAfterLine(object.value(afterLine).toBool());
    }
    // These readers return nothing. After a failure the later ones may still run, but the first
    // error stays and the last line of this function drops the box.
    readMonitorHoldBack(reader, object, place, *box);
    readDropRecords(reader, object, place, *box);
    readFailPolls(reader, object, place, *box);
    readFailReplies(reader, object, place, *box);
    readBusModels(reader, object, QStringLiteral("dali"), SimBusModel::Dali, place, *box);
    readBusModels(reader, object, QStringLiteral("dmx"), SimBusModel::Dmx, place, *box);
    readBusModels(reader, object, QStringLiteral("dorvane"), SimBusModel::Dorvane, place, *box);
    return reader.failed() ? nullptr : box;
}

} // namespace

// Adds the file's name to whatever goes wrong. A null `error` is allowed; the null result alone
// then tells of the failure.
std::shared_ptr<SimLibUsb> SimBench::loadFile(const QString& path, QString* error)
{
    // Named by its absolute path: a relative one says nothing of the folder
    // it was looked for in.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read bench file %1: %2").arg(absolute, file.errorString());
        return nullptr;
    }
    // A text of its own, so the caller's `error` is written only on failure and gets the path put
    // in front of the reason.
    QString reason;
    auto libUsb = loadJson(file.readAll(), &reason);
    if (!libUsb && error)
        *error = QStringLiteral("bench file %1: %2").arg(absolute, reason);
    return libUsb;
}

// Builds the whole bench or nothing: the first bad box ends the load, and the boxes already added
// go with the SimLibUsb that held them.
std::shared_ptr<SimLibUsb> SimBench::loadJson(const QByteArray& json, QString* error)
{
    Reader reader(error);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reader.fail(QString(),
            QStringLiteral("not JSON (%1 at offset %2)")
                .arg(parseError.errorString())
                .arg(parseError.offset));
        return nullptr;
    }
    if (!document.isObject()) {
        reader.fail(QString(), QStringLiteral("an object with \"boxes\" is expected"));
        return nullptr;
    }
    const QJsonObject root = document.object();
    if (!reader.onlyKeys(root, QString(), {"timing", "boxes"}))
        return nullptr;

    SimTiming timing = SimTiming::Instant;
    // An absent key is read as the text "instant", so the default passes through the same
    // comparison as a value from the file.
    const QString timingText = root.value(QStringLiteral("timing")).toString(QStringLiteral("instant"));
    if (timingText == QLatin1String("bus")) {
        timing = SimTiming::BusTime;
    } else if (timingText != QLatin1String("instant")) {
        reader.fail(QStringLiteral("timing"), QStringLiteral("\"instant\" or \"bus\" is expected"));
        return nullptr;
    }
    // The list is required, but it may be empty; the result is then a bench without boxes.
    if (!root.value(QStringLiteral("boxes")).isArray()) {
        reader.fail(QStringLiteral("boxes"), QStringLiteral("a list of boxes is expected"));
        return nullptr;
    }

    auto libUsb = std::make_shared<SimLibUsb>(timing);
    const QJsonArray boxes = root.value(QStringLiteral("boxes")).toArray();
    for (int i = 0; i < boxes.size(); ++i) {
        // The index in the place counts from 0, so an error in the second box is reported under
        // boxes[1].
        auto box = readBox(reader, boxes.at(i), QStringLiteral("boxes[%1]").arg(i));
        if (!box)
            return nullptr;
        libUsb->addBox(std::move(box));
    }
    return libUsb;
}

} // namespace tarvesk::sim
