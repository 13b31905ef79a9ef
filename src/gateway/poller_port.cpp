// The gateway's sensor side, its port: opened (or found busy or gone, and waited for), lost,
// given away on request for a time and taken back.
#include "poller.h"

#include "gateway/payloads.h"
#include "runtime/runtime.h"
#include "text/isotime.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

namespace gateway {

void Poller::portEvent(int port, int event) {
    if (port != link_.Port()) return;
    if (event == runtime::PORT_LOST && open_ && !running_)
        lost(sensor::Result::Fail(sensor::Result::PortLost, 0));
    else if (event == runtime::PORT_BACK && !open_ && !running_ &&
             state_ != SensorState::Yielded)
        schedule(0);
}

void Poller::connectSensor() {
    const sensor::Result r = link_.Open();
    if (!r) {
        // A device that is there but may not be opened stays so: retrying cannot mend it.
        const QFileInfo device(runtime::PortDeviceName(link_.Port()));
        if (device.exists() && (!device.isReadable() || !device.isWritable())) {
            if (onFatal) onFatal(ExitConfig, r.text());
            return;
        }
        // Another program holds it: not lost, and waited for all the same.
        const SensorState s = runtime::PortOpenFailureKind(link_.Port()) ==
                                      runtime::OpenFailureKind::Busy
                                  ? SensorState::PortBusy
                                  : SensorState::PortLost;
        if (state_ != s)
            qCWarning(lcGateway, "varno-gateway: %s: %s (waiting for it)", portName_.c_str(),
                      r.text().c_str());
        setState(s);
        return;
    }
    open_ = true;
    probe();
}

void Poller::lost(const sensor::Result& r) {
    link_.StopLive();
    link_.DropHeld();
    link_.Close();
    open_ = false;
    // The device that comes back may be another sensor: nothing of this one is known.
    ramKnown_ = eepromKnown_ = false;
    if (state_ != SensorState::PortLost)
        qCWarning(lcGateway, "varno-gateway: %s: %s", portName_.c_str(), r.text().c_str());
    setState(SensorState::PortLost);
}

// Gives the port away for c.seconds: the link closed, no live cycles and nothing buffered
// until the time is up or cmd/resume comes.
std::string Poller::cmdYield(const Command& c) {
    link_.StopLive();
    link_.DropHeld();
    if (open_) link_.Close();
    open_ = false;
    yieldedUntil_ =
        text::IsoTime(std::chrono::system_clock::now() + std::chrono::seconds(c.seconds));
    // What waited behind the yield is answered, never dropped: nothing of it reached the line.
    std::deque<Command> waiting;
    waiting.swap(queue_);
    for (const Command& q : waiting)
        onReply(q, failure(q, ExitConfig,
                           "yielded: the port " + portName_ + " was given away until " +
                               yieldedUntil_ + " before this command ran; nothing was sent"));
    yieldTimer_->start(c.seconds * 1000);
    qCInfo(lcGateway, "varno-gateway: %s yielded for %d s, until %s", portName_.c_str(),
           c.seconds, yieldedUntil_.c_str());
    setState(SensorState::Yielded);
    return ReplyHead(c.hasId, c.id, c.name, portName_)
        .boolean("ok", true)
        .num("seconds", c.seconds)
        .str("until", yieldedUntil_)
        .done();
}

void Poller::takeBack() {
    if (state_ != SensorState::Yielded) return;
    yieldTimer_->stop();
    yieldedUntil_.clear();
    qCInfo(lcGateway, "varno-gateway: %s: taking the port back", portName_.c_str());
    setState(SensorState::Starting);
    if (!running_) schedule(0);
}

} // namespace gateway
