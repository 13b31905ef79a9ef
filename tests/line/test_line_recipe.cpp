// Recipes and varno-line's command line, read in process: what is refused, with which words,
// and the set-back's recipe text at the limit.
#include "line/changeover.h"
#include "line/options.h"
#include "line/recipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds one sensor's entry with all fifteen parameters. `extra` goes in just before the closing
// brace, so it must begin with a comma; tests use it to add a second or unknown key.
std::string block(const std::string& sensor, const std::string& extra = {}) {
    return "\"" + sensor + "\": {\"threshold\": 90, \"hysteresis\": 140, \"power\": 20, \"pmod\": 0, "
           "\"hold\": 7, \"trigger\": 0, \"backlim\": 11, \"regcnt\": 21, \"average\": 3, "
           "\"deadtimemode\": 1, \"deadtime\": 6, \"outmode\": 1, \"trshmod\": 0, \"deltatrsh\": 25, "
           "\"frei15\": 9" + extra + "}";
}

// Wraps comma-joined sensor entries in the recipe object. A name of 65 'x' passed here is how the
// name-length refusal is reached.
std::string recipe(const std::string& sensors, const std::string& name = "product-b") {
    return "{\"recipe\": \"" + name + "\", \"sensors\": {" + sensors + "}}";
}

TEST(LineRecipe, AGoodRecipeIsReadByNameIntoBlocks) {
    line::Recipe r;
    std::string e;
    ASSERT_TRUE(line::ParseRecipe(recipe(block("s1") + "," + block("s2")), r, e)) << e;
    EXPECT_EQ(r.name, "product-b");
    ASSERT_EQ(r.sensors.size(), 2u);
    // The values follow block()'s key order, threshold first and frei15 last, so Block equality
    // checks that each key landed in its own place.
    const line::Block want{90, 140, 20, 0, 7, 0, 11, 21, 3, 1, 6, 1, 0, 25, 9};
    EXPECT_EQ(r.sensors["s1"], want);
    // Written back and read again, it is the same recipe.
    line::Recipe again;
    // RecipeJson's output must parse back to equal sensors and name, so writing a recipe loses
    // nothing ParseRecipe reads.
    ASSERT_TRUE(line::ParseRecipe(line::RecipeJson(r), again, e)) << e;
    EXPECT_EQ(again.sensors, r.sensors);
    EXPECT_EQ(again.name, r.name);
}

TEST(LineRecipe, WhatIsRefusedIsNamed) {
    struct Case {
        std::string json, words;
    };
    // Each message is matched as a substring, so a case only pins the words it lists. The replace
    // cases cut the exact key text out, 11 characters for "power": 20 and 9 for "hold": 7, and put
    // an out-of-range or fractional value in its place.
    const std::vector<Case> cases = {
        {recipe(block("s1", ", \"power\": 21")), "the key \"sensors.s1.power\" is given twice"},
        {recipe(block("s1") + "," + block("s1")), "the key \"sensors.s1\" is given twice"},
        {recipe(block("s1", ", \"colour\": 1")), "sensor s1: unknown parameter \"colour\""},
        {recipe(block("s1")).replace(recipe(block("s1")).find("\"power\": 20"), 11, "\"power\": 300"),
         "sensor s1: parameter power is 300, not a whole number from 0 to 255"},
        {recipe(block("s1")).replace(recipe(block("s1")).find("\"hold\": 7"), 9, "\"hold\": 7.5"),
         "sensor s1: parameter hold is 7.5"},
        {recipe(block("s 1")), "sensor \"s 1\": not a sensor id"},
        {recipe(block("s1"), std::string(65, 'x')), "\"recipe\" must be a name of 1 to 64 characters"},
        {"{\"recipe\": \"x\", \"sensors\": {}}", "\"sensors\" must be an object with at least one sensor"},
        {"[1, 2]", "not a recipe"},
        {"{\"recipe\": \"x\", \"sensors\": {", "not JSON"},
        {"{\"recipe\": \"x\", \"sensors\": {}, \"extra\": 1}", "unknown key \"extra\""},
    };
    // Every case must both be refused and name its reason. `e` is fresh each time, so a message
    // cannot carry over from an earlier case.
    for (const Case& c : cases) {
        line::Recipe r;
        std::string e;
        EXPECT_FALSE(line::ParseRecipe(c.json, r, e)) << c.json;
        EXPECT_NE(e.find(c.words), std::string::npos) << "got: " << e << "\nfor: " << c.json;
    }
}

TEST(LineRecipe, ASetBackAlwaysFitsTheRecipeLimit) {
    // The suffix " (set back)" is 11 characters, so a name of up to 53 characters keeps it whole
    // and reaches at most 64.
    EXPECT_EQ(line::SetBackName("product-b"), "product-b (set back)");
    const std::string at53(53, 'n'), at54(54, 'n');
    EXPECT_EQ(line::SetBackName(at53), at53 + " (set back)");
    // At 54 characters the name no longer fits: 52 are kept, plus one ellipsis character and the
    // 11-character suffix, making 64.
    const std::string cut = line::SetBackName(at54);
    EXPECT_EQ(cut, std::string(52, 'n') + "\u2026 (set back)");
    // Counted in characters, not bytes: 64 of them at most, whatever the script.
    std::string umlauts;
    // Each "ä" is two bytes in UTF-8 but one character, so a byte count would cut here where a
    // character count must not.
    for (int i = 0; i < 64; ++i) umlauts += "\u00e4";
    const QString made = QString::fromStdString(line::SetBackName(umlauts));
    // Counted as UTF-32 code points, the result is exactly 64, and the suffix survives the cut.
    EXPECT_EQ(made.toStdU32String().size(), 64u);
    EXPECT_TRUE(made.endsWith(" (set back)"));
}

TEST(LineOptions, TheCommandLineIsCheckedBeforeAnythingIsSent) {
    struct Case {
        std::vector<const char*> argv;
        std::string error; // "" : accepted
    };
    const std::vector<Case> cases = {
        {{"varno-line", "apply", "r.json", "--to", "ram"}, ""},
        {{"varno-line", "apply", "r.json"}, "apply wants --to ram or --to eeprom"},
        {{"varno-line", "apply", "r.json", "--to", "flash"}, "--to wants ram or eeprom"},
        {{"varno-line", "yield", "s1", "0"}, "yield wants SECONDS from 1 to 3600"},
        {{"varno-line", "yield", "s1", "3601"}, "yield wants SECONDS from 1 to 3600"},
        {{"varno-line", "resume", "s/1"}, "is no sensor id"},
        {{"varno-line", "status", "--by", "anna"}, "--by goes with apply"},
        {{"varno-line", "save", "f.json", "--sensors", "s1,,s2"}, "--sensors wants sensor ids"},
        {{"varno-line", "--broker", "http://x", "status"}, "--broker wants mqtt://host[:port]"},
        {{"varno-line", "--prefix", "a/#", "status"}, "--prefix wants a topic level"},
        {{"varno-line", "--password-file", "p", "status"}, "--password-file goes with --username"},
        {{"varno-line", "--cafile", "ca.pem", "status"}, "go with an mqtts:// broker"},
        {{"varno-line", "teach", "--to", "eeprom", "--sensors", "s1,s2", "--seconds", "60",
          "--by", "anna", "--json"}, ""},
        {{"varno-line", "teach"}, "teach wants --to ram or --to eeprom"},
        {{"varno-line", "teach", "s1", "--to", "ram"}, "teach takes no arguments"},
        {{"varno-line", "teach", "--to", "ram", "--seconds", "2"}, "--seconds wants 3 to 60, not \"2\""},
        {{"varno-line", "teach", "--to", "ram", "--seconds", "61"}, "--seconds wants 3 to 60"},
        {{"varno-line", "teach", "--to", "ram", "--seconds", "010"}, "--seconds wants 3 to 60"},
        {{"varno-line", "teach", "--to", "ram", "--seconds", "1e1"}, "--seconds wants 3 to 60"},
        {{"varno-line", "teach", "--to", "ram", "--sensors", "s1,"}, "--sensors wants sensor ids"},
        {{"varno-line", "teach", "--to", "ram", "--dry-run"}, "--dry-run goes with apply"},
        {{"varno-line", "apply", "r.json", "--to", "ram", "--seconds", "10"}, "--seconds goes with teach"},
        {{"varno-line", "diff", "r.json", "--sensors", "s1"}, "--sensors goes with save and teach"},
        {{"varno-line", "status", "--wait", "0.5"}, ""},
        {{"varno-line", "apply", "r.json", "--to", "ram", "--wait", "120"}, ""},
        {{"varno-line", "status", "--wait", "0.4"}, "--wait wants seconds from 0.5 to 120, not \"0.4\""},
        {{"varno-line", "status", "--wait", "120.5"}, "--wait wants seconds from 0.5 to 120"},
        {{"varno-line", "status", "--wait", "1e1"}, "--wait wants seconds from 0.5 to 120"},
        {{"varno-line", "status", "--wait", "1."}, "--wait wants seconds from 0.5 to 120"},
        {{"varno-line", "status", "--wait", "1.2.3"}, "--wait wants seconds from 0.5 to 120"},
        {{"varno-line", "status", "--wait", "-3"}, "--wait wants seconds from 0.5 to 120"},
        {{"varno-line", "yield", "s1", "60", "--wait", "3"}, "--wait goes with status, save, diff, apply and teach"},
        {{"varno-line", "--broker", "mqtt://a:1883", "--broker", "mqtt://b:1884", "--mqtt", "3.1.1", "status"}, ""},
        {{"varno-line", "--mqtt", "4", "status"}, "--mqtt"},
    };
    // A case passes only when acceptance matches an empty expected error. Refusals must also
    // contain the expected words, so "010", "1e1" and "1." must be refused as malformed numbers,
    // not read loosely.
    for (const Case& c : cases) {
        line::Options o;
        std::string e;
        const bool ok = line::ParseArgs(int(c.argv.size()), c.argv.data(), o, e);
        EXPECT_EQ(ok, c.error.empty()) << c.argv[1] << ": " << e;
        if (!c.error.empty()) {
            EXPECT_NE(e.find(c.error), std::string::npos) << "got: " << e;
        }
    }
}

TEST(LineOptions, TeachTakesItsSensorsTargetAndTime) {
    const std::vector<const char*> argv = {"varno-line", "teach", "--sensors", "s2,s1", "--to",
                                           "eeprom", "--seconds", "3", "--by", "anna"};
    line::Options o;
    std::string e;
    // --sensors keeps the order given ("s2,s1"), not a sorted one.
    ASSERT_TRUE(line::ParseArgs(int(argv.size()), argv.data(), o, e)) << e;
    EXPECT_EQ(o.command, line::Command::Teach);
    EXPECT_EQ(o.only, (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(o.target, 2); // EEPROM
    EXPECT_EQ(o.seconds, 3);
    EXPECT_EQ(o.by, "anna");
    const std::vector<const char*> plain = {"varno-line", "teach", "--to", "ram"};
    // The same Options is parsed again without the flags. The default of 10 seconds and an empty
    // `only` show that a parse does not keep values from the previous one.
    ASSERT_TRUE(line::ParseArgs(int(plain.size()), plain.data(), o, e)) << e;
    EXPECT_EQ(o.seconds, 10);
    EXPECT_TRUE(o.only.empty());
}

TEST(LineOptions, TheWaitForTheHelloIsThreeSecondsUnlessGiven) {
    const std::vector<const char*> plain = {"varno-line", "status"};
    line::Options o;
    std::string e;
    ASSERT_TRUE(line::ParseArgs(int(plain.size()), plain.data(), o, e)) << e;
    // With no --wait, the wait is exactly 3.0 seconds.
    EXPECT_EQ(o.wait, 3.0);
    const std::vector<const char*> given = {"varno-line", "save", "f.json", "--wait", "12.25"};
    ASSERT_TRUE(line::ParseArgs(int(given.size()), given.data(), o, e)) << e;
    EXPECT_EQ(o.wait, 12.25);
    // Several brokers, tried in turn, and the version pinned: as the gateway takes them.
    const std::vector<const char*> cluster = {"varno-line", "--broker", "mqtt://a:1883",
                                              "--broker", "mqtt://b:1884,mqtt://c", "--mqtt",
                                              "3.1.1", "status"};
    ASSERT_TRUE(line::ParseArgs(int(cluster.size()), cluster.data(), o, e)) << e;
    ASSERT_EQ(o.broker.brokers.size(), 3u);
    EXPECT_EQ(o.broker.brokers[1].host, "b");
    EXPECT_EQ(o.broker.brokers[1].port, 1884);
    EXPECT_EQ(o.broker.mqttVersion, mqtt::Version::V311);
}

TEST(LineOptions, BrokerFilesAreCheckedAsTheGatewayChecksThem) {
    const std::vector<const char*> argv = {"varno-line", "--broker", "mqtts://127.0.0.1",
                                           "--cafile", "/dev/null", "status"};
    line::Options o;
    std::string e;
    // ParseArgs accepts the --cafile path without looking at it. The file is checked only in
    // BrokerFrom, and /dev/null exists but is not a regular file.
    ASSERT_TRUE(line::ParseArgs(int(argv.size()), argv.data(), o, e)) << e;
    mqtt::Settings s;
    EXPECT_FALSE(line::BrokerFrom(o, s, e));
    EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
}

} // namespace
