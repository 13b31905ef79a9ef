// The exit codes every program on the sensor layer ends with (varno-cli, varno-gateway,
// varno-line), and that a gateway's replies carry: one meaning, one number.
#pragma once

namespace sensor::exits {

constexpr int Done = 0;
constexpr int NoAnswer = 1; // a sensor did not answer (or wrongly), is not online, or refused
constexpr int Usage = 2;    // a wrong command line or command
constexpr int Mismatch = 3; // a write's read-back differs
constexpr int File = 4;     // a file, port, broker or configuration error
constexpr int RollbackFailed = 5; // a changeover failed and some sensors could not be set back

} // namespace sensor::exits
