#pragma once

#include "sim_lib_usb.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tarvesk::sim {

// Reads a bench file: the simulated boxes and what is on their buses.
//
//   {
//     "timing": "instant" | "bus",                  optional, default "instant"
//     "boxes": [
//       {
//         "release": "0x2014",                       USB bcdDevice, default 0x2014
//         "firmware": 21, "subversion": 12,          registers 0 and 1
//         "capabilities": "0x20",                    register 3, default 0
//         "serial": 1001,                            registers 6 and 7
//         "manufacturer": "...", "product": "...",   USB strings
//         "serial_text": "...",                      optional USB serial string
//         "vendor_id": "0x04D8", "product_id": "0xFF00",
//         "registers": {"4": 0, "48": 2},            further firmware registers (48: the Dorvane
//                                                    mode on release 0x2014, 0 off, 1 dv1_host,
//                                                    2 dv1_device, 3 dv2_host, 4 dv2_device)
//         "dorvane_ram": {"16": 4},                  words of the box's Dorvane controller by byte
//                                                    address (16: the mode on older releases, bits
//                                                    0x45: 0x04 dv1_device, 0x05 dv1_host, 0x40
//                                                    dv2_device, 0x41 dv2_host)
//         "status_block": [1, 2, 3],                 up to 63 bytes
//         "dali": [{"model": "name", ...}],          bus models by name
//         "dmx": [...], "dorvane": [...],
//         "monitor_hold_back": {"one_in": 20,       optional: after one request in 20 (drawn
//           "min_ms": 1, "max_ms": 300, "seed": 7}    with the seed) the host's next monitor pass
//                                                    comes 1 (min_ms) to 300 ms late, as on a busy
//                                                    host: request threads go on meanwhile
//         "drop_records": {"after": 10,               optional: the box's first 10 records (0 if
//           "count": 200}                            left out) reach the monitor stream, the 200
//                                                    after them are lost, as on a box whose record
//                                                    buffer overflowed
//         "fail_polls": {"after": 0, "count": 1}     optional: the box's first 0 monitor polls (0 if
//                                                    left out) work, the 1 after them fail with an
//                                                    I/O error (a disturbed cable) before they
//                                                    reach the box, whose records stay; with
//                                                    "for_ms": 300 instead of "count", the polls
//                                                    of the 300 ms from the first failing one fail
//                                                    (1 to 600000; one of the two is required)
//         "fail_replies": {"command": "0x0A",       optional: the box's replies are lost for a
//           "after": 2, "for_ms": 300}               while: it answers its first 2 requests of
//                                                    command 0x0A (any request, polls too, if
//                                                    "command" is left out; "after" 0 if left out);
//                                                    from the reply to the next one on, every bulk
//                                                    IN read fails with an I/O error for 300 ms
//                                                    (1 to 600000), though the box acted on each
//                                                    request (a poll's records go with its reply)
//         "dmx_recorded_after_line": true            optional, default false: the box records each
//                                                    DMX frame once the line has carried it (break,
//                                                    mark after break, slots, in real time, one
//                                                    frame after the other), after the DALI records
//                                                    made meanwhile, as the hardware does
//         "stream_tail": [1, 0, 0, 0, 0, 2, 88]     optional, up to 2048 bytes: what the box's
//                                                    monitor stream holds when the service first
//                                                    opens it, as it is: the rest of a record whose
//                                                    beginning an earlier run of the host took
//       }
//     ]
//   }
//
// Bus models (their keys at the top of their headers):
//   "dali":    "dali_gear"                                    sim/dali/sim_dali_gear_bench.h
//              "dali_master" (another master on the bus)      sim/dali/sim_dali_master.h
//                  every period, or just ahead of the box's frames, or back
//                  to back so that the bus is never free for the box's frames
//   "dmx":     "wystrel_driver", "rdm_responder"              sim/dmx/sim_dmx_bench.h
//   "dorvane": "dorvane_driver", "dorvane_legacy_driver",     sim/dorvane/sim_dorvane_bench.h
//              "dv1_slave", "dv2_slave"
//
// A "wystrel_driver" or "dorvane_driver" may carry a "bootloader" (its flash,
// modules and datastore words; keys in sim/drivers/sim_driver_bench.h). The
// box's bootloader report (spam and status from firmware 18, start and stop
// from 20) acts on the driver on its Dorvane port; older boxes refuse it.
//
// In a device mode (dv1_device, dv2_device) the driver on the Dorvane port
// answers the box's Dorvane requests and its parameter report; in a host mode
// (dv1_host, dv2_host) the slave modules answer its SPI frames. Bit 0x02 of
// register 4 is set while no driver is connected in a device mode.
//
// Record times. The time field of every record a box puts into its monitor
// stream is the real (steady clock) time since the previous record it put
// there, in 0.104 ms ticks, the remainder below a tick carried on and a longer
// gap than the field holds read as 0xFFFF (SimRecordClock); with "instant" and
// "bus" timing alike ("bus" timing's simulated bus time and frame counts are
// kept apart, for benchmarks). A record is stamped with the time it was made,
// also when the host fetches it late ("monitor_hold_back"). One the box keeps
// out of the stream for a while (a gear's "answer_after_ms", records delayed by
// a test) counts as made when it enters the stream; one the box drops
// ("drop_records") leaves no gap: its time goes into the next record's field.
// A DMX frame recorded after the line ("dmx_recorded_after_line") is stamped
// when it is recorded. The records one request or poll makes at once carry no
// time between them.
//
// DALI settling. A box with a monitor stream puts the host's DALI forward
// frame on the bus only once the bus has been quiet for that frame's settling
// time since another master's last frame or answer: bytes 8 and 9 of the
// extended request, in 0.104 ms ticks, or 13.5 ms for a request without them.
// A frame that must wait is queued, and the requests after it queue behind it
// in order; it goes on the bus at the first poll or request at which its time
// has come, its records stamped with that time, and the gear act on it then.
// Another master's frames that come meanwhile go on the bus first and push its
// time back; one whose frames come back to back ("back_to_back") keeps it
// queued for as long as that master is on the bus. Another master starts its
// frames (at a poll, ahead of the box's frame or after it) only once the bus
// has been quiet for 22 Te and a record tick since the end of the box's own
// last frame and its answer or time-out, as the records' times show them. Every frame keeps the
// wire for its time there, its echo made as it ends; the box's own frames
// leave no settling time after them (the next of ours follows at once), so a
// bench without another master waits only for the wire. Boxes
// without a monitor stream (answers fetched with the DALI status and data
// requests) send at once.
//
// Numbers are JSON numbers or texts ("0x2014", "21"). Every key is checked: an
// unknown key, a value out of range or an unknown bus model is an error that
// names the place, never a silent default.
class SimBench
{
public:
    static std::shared_ptr<SimLibUsb> loadFile(const QString& path, QString* error);
    static std::shared_ptr<SimLibUsb> loadJson(const QByteArray& json, QString* error);
};

} // namespace tarvesk::sim
