// The teach-in's JSON.
#include "sensor/teach_json.h"

#include "text/json_object.h"

namespace sensor::teach {

// Each key is always written, so readers find a stable shape: a side not seen becomes null rather
// than being left out, and the nested objects are built apart and spliced in whole with raw.
std::string LevelsJson(const Levels& l) {
    text::JsonObject o;
    o.num("samples", l.samples).num("events", l.events).str("source", l.source);
    if (l.clearSeen)
        o.raw("clear", text::JsonObject()
                           .real("norm", l.clearNorm, 1)
                           .real("noise", l.clearNoise, 2)
                           .real("dat0", l.clearDat0, 1)
                           .done());
    else
        o.null("clear");
    if (l.targetsSeen)
        o.raw("targets", text::JsonObject()
                             .real("max", l.targetMax, 1)
                             .real("typical", l.targetTypical, 1)
                             .real("min", l.targetMin, 1)
                             .done());
    else
        o.null("targets");
    // A split of 0 means the records formed one cluster, so it is written as null; any other split
    // is cast to a whole level.
    if (l.split > 0)
        o.num("split", static_cast<long long>(l.split));
    else
        o.null("split");
    return o.done();
}

std::string SidesJson(const Reserve& r) {
    text::JsonObject sides;
    // The target side has a value only when targets were seen, while clear and intensity always
    // do.
    if (r.targetKnown)
        sides.real("target", r.target, 1);
    else
        sides.null("target");
    return sides.real("clear", r.clear, 1).real("intensity", r.intensity, 1).done();
}

std::string ReserveJson(const Reserve& r) {
    // The bare literal is valid JSON, so ProposalJson can splice it with raw like any object.
    if (!r.known) return "null";
    return text::JsonObject()
        .real("reserve", r.reserve, 1)
        .str("state", r.state)
        .str("short", r.shortSide)
        .raw("sides", SidesJson(r))
        .done();
}

std::string SettingJson(const Setting& s) {
    return text::JsonObject()
        .num("threshold", s.threshold)
        .num("hysteresis", s.hysteresis)
        .num("backlim", s.backlim)
        .str("trshmod", s.dynamic ? "DYN" : "FIX")
        .num("deltatrsh", s.deltatrsh)
        .done();
}

std::string ProposalJson(const Proposal& p) {
    // A refusal carries only its reason, with no setting or reserve.
    if (!p.ok) return text::JsonObject().boolean("ok", false).str("reason", p.reason).done();
    return text::JsonObject()
        .boolean("ok", true)
        .raw("setting", SettingJson(p.setting))
        .raw("reserve", ReserveJson(p.reserve))
        .done();
}

} // namespace sensor::teach
