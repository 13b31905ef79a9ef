// The live record's layout: bytes 0 to 2 DAT0, DAT1, NORM; 3/4, 5/6 and 7/8 the edge
// position, the IN0 period and the active window, low byte first; 9 the working threshold.
#include "sensor/reading.h"

namespace sensor {

namespace {

enum Byte { Dat0, Dat1, Norm, EdgeL, EdgeH, In0L, In0H, In1L, In1H, TrshWork };
static_assert(TrshWork == RecordLen - 1);

unsigned word(const unsigned char* r, int low) {
    return r[low] + 256u * r[low + 1];
}

// What a field can hold follows from its width in the record: a byte, a 16-bit word, or
// a whole percentage of one word in another (an edge beyond the period is more than 100).
constexpr long long ByteMax = 0xFF, WordMax = 0xFFFF, PercentMax = 100 * WordMax;

constexpr Field fields[] = {
    {"dat0", "Light at receiver DAT0", "sensor's unit", "DAT0", 0, ByteMax},
    {"dat1", "Light at receiver DAT1", "sensor's unit", "DAT1", 0, ByteMax},
    {"norm", "Normalised signal DAT0 * 255 / (DAT0 + DAT1)", "NORM", "NORM", 0, ByteMax},
    {"edge", "Where the edge lies in the IN0 period", "sensor's time unit", "EDGE", 0, WordMax},
    {"in0", "The IN0 period, from one positive edge at IN0 to the next", "sensor's time unit",
     "IN0", 0, WordMax},
    {"in1", "The active window's length", "sensor's time unit", "IN1", 0, WordMax},
    {"trsh", "The threshold the sensor works with now", "NORM", "TRSH", 0, ByteMax},
    {"edge_pct", "The edge's position in percent of the IN0 period (none without one)", "%",
     "EDGE %", 0, PercentMax},
    {"win_pct", "The active window in percent of the IN0 period (none without one)", "%", "WIN %",
     0, PercentMax},
};

} // namespace

Reading Decode(const unsigned char* r) {
    Reading d;
    d.dat0 = r[Dat0];
    d.dat1 = r[Dat1];
    d.norm = r[Norm];
    d.edge = word(r, EdgeL);
    d.in0 = word(r, In0L);
    d.in1 = word(r, In1L);
    d.trsh = r[TrshWork];
    if (d.in0 != 0) {
        d.edgePct = (100u * d.edge) / d.in0;
        d.winPct = (100u * d.in1) / d.in0;
    }
    return d;
}

const Field* RecordFields(int& count) {
    count = int(sizeof fields / sizeof fields[0]);
    return fields;
}

} // namespace sensor
