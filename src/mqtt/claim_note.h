// The gateway's claim on its topics, part of the broker contract: the claim's name, the
// note in its file (who holds the topics and the port, and on which broker), and the
// advice a program refused that port gives from it: the gateway named, with how to ask
// it for the port or stop it. Programs that open ports (varno, varno-cli) install the
// advice in the seam; the seam itself knows nothing of gateways.
#pragma once

#include <string>

namespace mqtt::contract {

struct GatewayClaim {
    long pid = 0;
    std::string portName, sensor, topics, device; // topics: "<prefix>/<sensor>/"
    std::string brokerHost;
    int brokerPort = 0;
};

// The name a gateway claims: one gateway per topic root and broker on a machine.
std::string GatewayClaimName(const std::string& host, int port, const std::string& topics);
// The claim's note: fields of plain words only (never the password).
std::string GatewayClaimNote(const GatewayClaim& c);
// What to tell the operator when the gateway with `pid` holds `path`; "" when no running
// gateway with that pid claims that device.
std::string GatewayHoldingAdvice(const std::string& path, const std::string& pid);
// Installs GatewayHoldingAdvice as the seam's busy-port advice.
void InstallBusyPortAdvice();

} // namespace mqtt::contract
