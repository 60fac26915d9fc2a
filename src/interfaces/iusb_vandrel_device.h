#pragma once

#include <functional>
#include <memory>

struct libusb_device_handle;

namespace tarvesk::proto {
class PacketMutex;
}

namespace tarvesk::itf {

class IVandrelRecordSink;
class VandrelLineAccount;

// What the bus interfaces of a Vandrel USB interface need of the device they
// belong to, beyond the core Device: its open USB handle and its data monitor.
// The Vandrel device implements it; a bus interface finds it on its parent device.
class IUsbVandrelDevice
{
public:
    virtual ~IUsbVandrelDevice() = default;

    // The open USB handle, or null when the device is closed.
    virtual libusb_device_handle* getDeviceHandle() const = 0;
    // Whether a data monitor polls the interface's record stream (firmware 13 on).
    virtual bool hasDataMonitor() const = 0;
    // Installs the hand-over of a waiting sender in the data monitor, or removes
    // it with null; once removal has returned the monitor no longer touches it.
    virtual void installPacketMutex(proto::PacketMutex* packetMutex) = 0;
    // The status of its data monitor's failed polls while they make an outage
    // (UsbVandrelDataMonitor::pollOutage), else 0.
    virtual int pollOutage() const { return 0; }
    // pollOutage as a poll begun now finds it (UsbVandrelDataMonitor::pollOutageNow):
    // may wait for that poll. Never with a lock a record sink takes.
    virtual int pollOutageNow() { return pollOutage(); }
    // Restarts the monitor's polling with a new interval, on the monitor's thread.
    virtual void restartMonitor(int intervalMs) = 0;
    // Offers every record of the monitor stream to the sink before a waiting
    // sender sees it, from now on and for the monitors made later. Once detach
    // has returned no monitor touches the sink.
    virtual void attachRecordSink(IVandrelRecordSink* sink) = 0;
    virtual void detachRecordSink(IVandrelRecordSink* sink) = 0;
    // The box's one account of its records (see VandrelLineAccount), shared by
    // the sinks that read it; the box feeds it, ahead of every other sink.
    virtual std::shared_ptr<VandrelLineAccount> lineAccount() = 0;
    // Tells every attached record sink something (the DMX sender its frames'
    // indices), on the calling thread.
    virtual void tellRecordSinks(const std::function<void(IVandrelRecordSink&)>& tell) { (void)tell; }
};

} // namespace tarvesk::itf
