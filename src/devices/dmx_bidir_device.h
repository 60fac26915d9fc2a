#pragma once

#include "devices/dmx_device.h"
#include "interfaces/dali_interface.h"

#include <functional>
#include <memory>

namespace tarvesk::proto {
class DmxPacket;
class RdmPacket;
class WystrelPacket;
} // namespace tarvesk::proto

namespace tarvesk::itf {
class DaliInterface;
class DmxInterface;
class WystrelDaliInterface;
} // namespace tarvesk::itf

namespace tarvesk::devices {

class DmxDeviceRawBraskInterface;

// A driver on a DMX line that answers back. Found by RDM discovery (by its
// RDM UID, described through RDM parameter messages and, when it also speaks
// Wystrel, through its memory) or by the Wystrel search (by its 32-bit UID,
// local id and skip count, described through its memory alone); it keeps
// that origin for its life. Memory is reached through the "presmonde" raw
// interface (the Wystrel parameter space) and the four Nordhune interfaces.
class DmxBidirDevice : public DmxDevice
{
    Q_OBJECT
    Q_PROPERTY(tarvesk::itf::DaliInterface* daliInterface READ getWystrelDaliInterface)

public:
    // The RDM manufacturer id and device id this service sends RDM requests from.
    static const QString ControllerUid;
    // Parameter 170 of the driver's parameter list tells the product apart.
    static constexpr unsigned short MaxCurrentParameter = 170;
    // Bounds of the parameter list walk: steps, and answerless repeats of one step.
    static constexpr int MaxWalkSteps = 256;
    static constexpr int MaxSilentRepeats = 3;
    // An exchange of reading the device that failed is asked again up to this
    // many times in a row, as a failed exchange of the searches is.
    static constexpr int MaxRetries = 3;

    // A driver found by RDM discovery, by its UID text ("7e2b:00000042").
    DmxBidirDevice(core::Universe* universe, QString uid);
    // A driver found by the Wystrel search.
    DmxBidirDevice(core::Universe* universe, int uid, int localId, int skipCount);
    ~DmxBidirDevice() override;

    // 8 lower-case hexadecimal digits of the 32-bit UID, unsigned.
    static QString wystrelUidText(quint32 uid);

    int initializeDeviceInfo(service::AbstractDatabase* database) override;
    void initializeInterfaces() override;
    core::InterfaceType getInterfaceType() const override;
    int productInterfaceType() const override;
    Q_INVOKABLE QString readUniqueIdString() override;
    Q_INVOKABLE int writeUniqueIdString(QString uidStr) override;
    Q_INVOKABLE int getParamCallback(tarvesk::core::Parameter* param) override;
    int readProductIdentifiers() override;
    unsigned getProductIdAddress() const override;
    unsigned getVersionAddress() const override { return 0; }
    core::NetworkResolution getVersionResolution() const override { return core::ITF_RES_WORD; }
    bool hasSubversion() const override { return false; }
    unsigned getOemIdAddress() const override;
    core::NetworkResolution getOemIdResolution() const override { return core::ITF_RES_WORD; }

    bool hasWystrel() const { return _wystrel; }
    int getUid() const { return _uid; }
    int getLocalId() const { return _localId; }
    int getSkipCount() const { return _skipCount; }
    itf::DaliInterface* getWystrelDaliInterface() const;

    // One exchange; a bus status. On success with an answer, *answer gets a
    // new packet that the caller deletes.
    int sendWystrel(proto::WystrelPacket* packet, proto::WystrelPacket** answer);
    int sendRdm(proto::RdmPacket* packet, proto::RdmPacket** answer);

    bool WY_findFirst();
    // true when the exchange succeeded; number and value change only when an answer came.
    bool WY_findNext(
        unsigned short previous, unsigned short& number, unsigned short& value, bool* answered = nullptr);
    // The value of parameter 170 from the driver's parameter list, or -1.
    int findMaxCurrent();

    core::Parameter* createIntParameter(QString identifier, QString displayName, unsigned int value);
    core::Parameter* createStringParameter(QString identifier, QString displayName, QString value);
    // The sensor's parameter, described by its SENSOR_DEFINITION. status (when
    // given) gets the definition's read: 0, a clean "none" of the responder
    // (-11 silent twice, -14 NACK: the parameter stays without unit and
    // scale), or the failure that kept the definition unread.
    core::Parameter* createSensorParameter(int sensorIndex, int* status = nullptr);

private:
    // One frame out on the line with the break time of its protocol; the answer, if any, in received.
    int exchange(proto::DmxPacket* packet, int breakTime, std::unique_ptr<proto::DmxPacket>& received);

    itf::DmxInterface* dmx() const;
    // The GUID probe, asked again while its exchange fails or its answer
    // cannot be read: 0 once the box's records settled it (the Wystrel flag
    // set when a readable answer came), else the last attempt's status.
    int probeWystrel();
    int initializeRdmInfo();
    // GET of the PID (with an optional data byte). 0 with a checked ACK in
    // answer, the send's status, or -11 when no usable answer came.
    int rdmGet(quint16 pid, std::unique_ptr<proto::RdmPacket>& answer, int dataByte = -1);
    // GET of the PID (with an optional data byte) while the device is read,
    // asked again while the exchange fails or the answer cannot be read (as a
    // failed search exchange is; `readable`, when given, says whether an ACK
    // carries what was asked), and once more when the responder stays silent:
    // 0 with an ACK in answer; -11 where the box reported no answer twice,
    // -14 for a clean answer without data (NACK); else the last attempt's status.
    int rdmAsk(quint16 pid, std::unique_ptr<proto::RdmPacket>& answer, int dataByte = -1,
        const std::function<bool(const proto::RdmPacket&)>& readable = {});
    // Runs `once` again while it ends unsettled (a failed exchange, an answer
    // that cannot be read), up to MaxRetries more times: the first settled
    // status, or the last one, logged as `what` of this device.
    int askAgain(const QString& what, const std::function<int(bool& settled)>& once);
    // askAgain, and the whole of it once more when it settles on silence
    // (-11): one answer lost on the line is no proof that nobody speaks.
    int askAgainOnSilence(const QString& what, const std::function<int(bool& settled)>& once);
    // The status of rdmAsk says the responder answered clean without data.
    static bool answeredClean(int status);
    int rdmText(quint16 pid, QString& text);
    // One find-first or find-next exchange: the send's status; `answered`
    // when a frame came back (number and value then set).
    int findFirst();
    int findNext(unsigned short previous, unsigned short& number, unsigned short& value, bool& answered);
    // 0 with the value of the wanted entry; -4 when the driver's list does
    // not give it (it ends, or stays unanswered); else the status of an
    // exchange that kept failing.
    int walkTo(unsigned short wanted, unsigned short& value);
    // 0, or the failure that kept the product from being told.
    int recogniseProduct();
    bool isOwnProduct(unsigned oemLimit) const;

    bool _rdm;
    int _uid = 0;
    int _localId = 0;
    int _skipCount = 0;
    DmxDeviceRawBraskInterface* _brask = nullptr; // held in the raw interface table
    bool _wystrel = false;
    std::unique_ptr<itf::WystrelDaliInterface> _dali;
};

} // namespace tarvesk::devices
