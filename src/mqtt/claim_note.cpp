// The gateway's claim note, written by the gateway and read by whoever finds its port busy.
#include "mqtt/claim_note.h"

#include "runtime/claims.h"

#include <QFileInfo>
#include <QString>

namespace mqtt::contract {

namespace {

// This prefix both names a claim and selects the notes GatewayHoldingAdvice reads.
const char* const claimPrefix = "varno-gateway";

} // namespace

// With host "h", port 1883 and topics "t/", this gives "varno-gateway:h:1883/t/".
std::string GatewayClaimName(const std::string& host, int port, const std::string& topics) {
    return std::string(claimPrefix) + ":" + host + ":" + std::to_string(port) + "/" + topics;
}

// These field names are the keys GatewayHoldingAdvice looks up; device is omitted when empty, and
// such a note never yields advice.
std::string GatewayClaimNote(const GatewayClaim& c) {
    return "pid " + std::to_string(c.pid) + ", port " + c.portName + ", sensor " + c.sensor +
           ", topics " + c.topics + (c.device.empty() ? "" : ", device " + c.device) +
           ", broker-host " + c.brokerHost + ", broker-port " + std::to_string(c.brokerPort);
}

std::string GatewayHoldingAdvice(const std::string& path, const std::string& pid) {
    const QString mine = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    // The path must resolve to an existing file; otherwise there is no advice.
    if (mine.isEmpty()) return {};
    for (const std::string& note : runtime::ClaimedNotes(claimPrefix)) {
        auto f = runtime::NoteFields(note);
        // A note counts only if its pid matches, every field used below is present, and its device
        // resolves to the same file, so a symlink to the port still matches.
        if (f["pid"] != pid || f["device"].empty() || f["sensor"].empty() ||
            f["topics"].empty() || f["broker-host"].empty() || f["broker-port"].empty() ||
            QFileInfo(QString::fromStdString(f["device"])).canonicalFilePath() != mine)
            continue;
        // "cmd/yield" is appended directly to topics, so topics must end with its separator.
        return path + ": busy: varno-gateway holds it for the sensor " + f["sensor"] +
               " (pid " + pid +
               "). Ask it to give the port away for a while (an operator account):\n"
               "  mosquitto_pub -h " +
               f["broker-host"] + " -p " + f["broker-port"] + " -t '" + f["topics"] +
               "cmd/yield' -m '{\"seconds\": 300}'\nor stop it: sudo systemctl stop "
               "varno-gateway@" +
               f["sensor"];
    }
    return {};
}

void InstallBusyPortAdvice() {
    runtime::SetBusyPortAdvice(GatewayHoldingAdvice);
}

} // namespace mqtt::contract
