// varno-gateway's parts without a broker: options and the config file, the commands'
// checks, the outbox's order and bounds, the payloads.
#include "sensor/params.h"
#include "sensor/reading.h"
#include "text/json.h"
#include "gateway/commands.h"
#include "gateway/options.h"
#include "gateway/outbox.h"
#include "gateway/payloads.h"
#include "mqtt/contract.h"
#include "recording/record.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace gateway;

namespace {

// Puts "varno-gateway" in front as argv[0], because ParseArgs reads its arguments the way main
// receives them. The pointers in argv point into the local copy of args, which is not changed
// again before ParseArgs returns. The result is ParseArgs's exit code, and a failure reason, if
// any, is written to error.
int parse(std::vector<std::string> args, Options& o, std::string& error) {
    args.insert(args.begin(), "varno-gateway");
    std::vector<const char*> argv;
    for (auto& a : args)
        argv.push_back(a.c_str());
    return ParseArgs(int(argv.size()), argv.data(), o, error);
}

// Parses text into a JSON object. If the text is not valid JSON or not an object, Qt gives an
// empty object, which is what the ASSERT_FALSE(o.isEmpty()) checks below depend on.
QJsonObject json(const std::string& s) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(s)).object();
}

} // namespace

// ---- options ----------------------------------------------------------------------------

TEST(GatewayOptions, DefaultsAsDocumented) {
    Options o;
    std::string e;
    // ExitDone is the code for a parse that raised no complaint, so a bare command line passes
    // with every field left at its default.
    ASSERT_EQ(parse({}, o, e), ExitDone) << e;
    EXPECT_EQ(o.port, "1");
    EXPECT_EQ(o.host, "localhost");
    EXPECT_EQ(o.brokerPort, 1883);
    EXPECT_FALSE(o.tls);
    EXPECT_EQ(o.prefix, "varno");
    EXPECT_EQ(o.allowWrite, WriteAllow::None);
    EXPECT_EQ(o.keepalive, 10);
    EXPECT_EQ(o.buffer, 36000);
}

TEST(GatewayOptions, BrokerUrls) {
    Options o;
    std::string e;
    // The mqtts scheme turns TLS on, and the authority is split into host and port.
    ASSERT_EQ(parse({"--broker", "mqtts://broker.plant:9000"}, o, e), ExitDone) << e;
    EXPECT_TRUE(o.tls);
    EXPECT_EQ(o.host, "broker.plant");
    EXPECT_EQ(o.brokerPort, 9000);
    // The --broker=value form is accepted too. An mqtts URL with no port falls back to 8883, the
    // usual MQTT-over-TLS port.
    ASSERT_EQ(parse({"--broker=mqtts://b"}, o, e), ExitDone) << e;
    EXPECT_EQ(o.brokerPort, 8883);
    // An IPv6 literal goes in brackets in the URL, but the brackets are stripped from the stored
    // host.
    ASSERT_EQ(parse({"--broker", "mqtt://[::1]:1884"}, o, e), ExitDone) << e;
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.brokerPort, 1884);
    // Each of these is refused for a different reason: an unknown scheme, an empty host, port 0 or
    // 70000 (outside 1 to 65535), an empty port, user info, or a path. The error has to name
    // --broker, so the reason points at the option.
    for (const char* bad : {"http://x", "mqtt://", "mqtt://h:0", "mqtt://h:70000",
                            "mqtt://h:", "mqtt://user:pw@h", "tcp://h:1883", "mqtt://h/x"}) {
        EXPECT_EQ(parse({"--broker", bad}, o, e), ExitUsage) << bad;
        EXPECT_NE(e.find("--broker"), std::string::npos) << e;
    }
}

// The nodes of a cluster: --broker again (or a list) adds, a config file's list is
// replaced by the command line's, never merged; --mqtt pins the version.
TEST(GatewayOptions, SeveralBrokersAndTheMqttVersion) {
    Options o;
    std::string e;
    // Brokers build up both from repeated --broker options and from comma lists inside one
    // argument, so these two arguments give three entries in order.
    ASSERT_EQ(parse({"--broker", "mqtt://a:1883", "--broker", "mqtts://b:8884,mqtt://[::1]"}, o, e),
              ExitDone)
        << e;
    ASSERT_EQ(o.brokers.size(), 3u);
    EXPECT_EQ(o.brokers[0].name(), "a:1883");
    EXPECT_FALSE(o.brokers[0].tls);
    EXPECT_EQ(o.brokers[1].name(), "b:8884");
    EXPECT_TRUE(o.brokers[1].tls);
    // An mqtt URL with no port gets 1883, and name() puts the IPv6 host back in brackets.
    EXPECT_EQ(o.brokers[2].name(), "[::1]:1883");
    // The single host and brokerPort fields take their values from the first broker in the list.
    EXPECT_EQ(o.host, "a"); // the first names the gateway's claim
    EXPECT_EQ(o.mqttVersion, mqtt::Version::Auto);
    mqtt::Settings b;
    // SettingsFrom copies the whole broker list into the client settings, not only the first
    // broker. It returns false and sets e on failure.
    ASSERT_TRUE(mqtt::SettingsFrom(o, b, e)) << e;
    EXPECT_EQ(b.brokers.size(), 3u);

    QTemporaryDir dir;
    const std::string conf = dir.filePath("gw.conf").toStdString();
    // The config file uses the option names without dashes. "mqtt 3.1.1" selects V311.
    std::ofstream(conf) << "broker mqtt://n1:1883\nbroker mqtt://n2:1883\nmqtt 3.1.1\n";
    ASSERT_EQ(parse({"--config", conf}, o, e), ExitDone) << e;
    ASSERT_EQ(o.brokers.size(), 2u);
    EXPECT_EQ(o.brokers[1].host, "n2");
    EXPECT_EQ(o.mqttVersion, mqtt::Version::V311);
    // Any --broker on the command line replaces the file's list rather than adding to it, so n1
    // and n2 are gone and only n3 is left. --mqtt 5 also beats the file's 3.1.1.
    ASSERT_EQ(parse({"--config", conf, "--broker", "mqtt://n3", "--mqtt", "5"}, o, e), ExitDone);
    ASSERT_EQ(o.brokers.size(), 1u);
    EXPECT_EQ(o.brokers[0].host, "n3");
    EXPECT_EQ(o.mqttVersion, mqtt::Version::V5);

    // Written by hand: spaces after the commas; the same broker twice is tried once.
    ASSERT_EQ(parse({"--broker", "mqtt://a:1883, mqtt://b:1883", "--broker", "mqtt://a:1883"}, o, e),
              ExitDone)
        << e;
    // Two, not three: the space after the comma is trimmed, and the repeated a:1883 is dropped.
    ASSERT_EQ(o.brokers.size(), 2u);
    EXPECT_EQ(o.brokers[1].name(), "b:1883");
    // An empty element from a trailing, doubled or leading comma, or one bad URL anywhere in the
    // list, fails the whole argument with a --broker error.
    for (const char* bad : {"mqtt://a,", "mqtt://a,,mqtt://b", ",mqtt://a", "mqtt://a,http://b"}) {
        EXPECT_EQ(parse({"--broker", bad}, o, e), ExitUsage) << bad;
        EXPECT_NE(e.find("--broker"), std::string::npos) << e;
    }
    // Only the spellings used above ("3.1.1", "5") appear as accepted. A near miss or an empty
    // value is a usage error.
    for (const char* bad : {"4", "3.1", "v5", ""}) EXPECT_EQ(parse({"--mqtt", bad}, o, e), ExitUsage) << bad;
}

TEST(GatewayOptions, UsageErrorsExitTwoWithTheReason) {
    Options o;
    std::string e;
    // Each case pairs an argument list with a piece of text that its error must contain. Only that
    // piece is checked, so the rest of the message can be reworded freely. Note that --password
    // itself is refused on the command line, and --cafile needs an mqtts broker.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "COM256"}, "--port"},
        {{"--allow-write", "all"}, "--allow-write wants none, ram or eeprom"},
        {{"--keepalive", "2"}, "--keepalive"},
        {{"--keepalive", "ten"}, "--keepalive"},
        {{"--buffer", "0"}, "--buffer"},
        {{"--sensor", "a/b"}, "--sensor"},
        {{"--sensor", "a+"}, "--sensor"},
        {{"--prefix", "a/#"}, "--prefix"},
        {{"--prefix", "a//b"}, "--prefix"},
        {{"--password", "secret"}, "never given on the command line"},
        {{"--password-file", "/etc/hostname"}, "--password-file goes with --username"},
        {{"--cafile", "/etc/hostname"}, "mqtts://"},
        {{"--broker", "mqtts://h", "--cert", "/etc/hostname"}, "--cert and --key go together"},
        {{"stray"}, "unexpected argument"},
    };
    // args[0] labels a failure, because every case has at least one argument.
    for (const auto& [args, why] : cases) {
        EXPECT_EQ(parse(args, o, e), ExitUsage) << args[0];
        EXPECT_NE(e.find(why), std::string::npos) << args[0] << ": " << e;
    }
}

TEST(GatewayOptions, AMissingFileIsAConfigurationError) {
    Options o;
    std::string e;
    // ExitConfig, not ExitUsage: the arguments are well formed, but a file they name cannot be
    // read. The error quotes the path so the operator can find it.
    EXPECT_EQ(parse({"--username", "gw", "--password-file", "/nonexistent/pw"}, o, e), ExitConfig);
    EXPECT_NE(e.find("/nonexistent/pw"), std::string::npos) << e;
    EXPECT_EQ(parse({"--config", "/nonexistent/gw.conf"}, o, e), ExitConfig);
    EXPECT_NE(e.find("/nonexistent/gw.conf"), std::string::npos) << e;
}

TEST(GatewayOptions, ConfigFileWithTheSameNamesTheCommandLineWins) {
    QTemporaryDir dir;
    const std::string conf = dir.filePath("gw.conf").toStdString();
    // This one file uses every accepted line form: a # comment line, "key value", "key = value",
    // "--key=value" with a trailing comment, a blank line, and a bare flag (trace) with no value.
    std::ofstream(conf) << "# line 3\n"
                           "port /dev/ttyUSB3\n"
                           "broker = mqtt://10.0.0.5:1884\n"
                           "--prefix=plant/line3   # a comment\n"
                           "\n"
                           "allow-write ram\n"
                           "keepalive 20\n"
                           "trace\n";
    Options o;
    std::string e;
    // The command line's keepalive 30 beats the file's 20. Every other value comes from the file.
    ASSERT_EQ(parse({"--config", conf, "--keepalive", "30"}, o, e), ExitDone) << e;
    EXPECT_EQ(o.port, "/dev/ttyUSB3");
    EXPECT_EQ(o.host, "10.0.0.5");
    EXPECT_EQ(o.brokerPort, 1884);
    EXPECT_EQ(o.prefix, "plant/line3");
    EXPECT_EQ(o.allowWrite, WriteAllow::Ram);
    EXPECT_EQ(o.keepalive, 30);
    EXPECT_TRUE(o.trace);

    // std::ofstream truncates by default, so each write here replaces the whole file. An unknown
    // key is a config error whose message gives both the line number (2) and the key.
    std::ofstream(conf) << "port /dev/ttyUSB3\nbogus 1\n";
    EXPECT_EQ(parse({"--config", conf}, o, e), ExitConfig);
    EXPECT_NE(e.find("line 2"), std::string::npos) << e;
    EXPECT_NE(e.find("bogus"), std::string::npos) << e;
    // A bad value for a known key is reported with its line and with the option in its dashed
    // form.
    std::ofstream(conf) << "allow-write everything\n";
    EXPECT_EQ(parse({"--config", conf}, o, e), ExitConfig);
    EXPECT_NE(e.find("line 1: --allow-write"), std::string::npos) << e;
    // A password in the config file is refused as well, with ExitConfig.
    std::ofstream(conf) << "password hunter2\n";
    EXPECT_EQ(parse({"--config", conf}, o, e), ExitConfig);
}

TEST(GatewayOptions, PasswordFileFirstLineOnly) {
    QTemporaryDir dir;
    const std::string f = dir.filePath("pw").toStdString();
    // Only the first line is taken, its CRLF ending is stripped, and the space inside the password
    // is kept.
    std::ofstream(f) << "s3cret word\r\nsecond line\n";
    std::string pw, e;
    ASSERT_TRUE(mqtt::ReadPasswordFile(f, pw, e)) << e;
    EXPECT_EQ(pw, "s3cret word");
}

TEST(GatewayOptions, SensorIdFromTheDevice) {
    EXPECT_EQ(SensorIdFor("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(SensorIdFor("/dev/pts/7"), "pts7");
    EXPECT_EQ(SensorIdFor("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
              "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(SensorIdFor("/tmp/x/line 3.sensor"), "line3sensor");
    EXPECT_TRUE(ValidSensorId("line3-left_2"));
    EXPECT_FALSE(ValidSensorId(""));
    EXPECT_FALSE(ValidSensorId("a b"));
}

// ---- commands ---------------------------------------------------------------------------

TEST(GatewayCommands, GoodCommandsAreRead) {
    Command c;
    std::string e;
    // The arguments are the command name, the payload, whether the message was retained, the
    // output Command and the error. "from":"eeprom" gives target 2, which matches ParamsPayload's
    // 2 meaning eeprom below.
    ASSERT_TRUE(ParseCommand("read", R"({"from":"eeprom","id":"r1","by":"anna"})", false, c, e))
        << e;
    EXPECT_EQ(c.kind, CommandKind::Read);
    EXPECT_EQ(c.target, 2);
    EXPECT_EQ(c.id, "r1");
    EXPECT_TRUE(c.hasId);
    EXPECT_EQ(c.by, "anna");
    // `c = Command{}` resets c inside the call, so nothing from the previous parse carries over.
    // With no "from", the target is 1, and with no "id", hasId is false.
    ASSERT_TRUE(ParseCommand("read", "{}", false, c = Command{}, e)) << e;
    EXPECT_EQ(c.target, 1);
    EXPECT_FALSE(c.hasId);
    // A write carries exactly 15 values, each from 0 to 255. "verify" is optional.
    ASSERT_TRUE(ParseCommand(
        "write", R"({"to":"ram","values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],"verify":true})",
        false, c = Command{}, e))
        << e;
    EXPECT_EQ(c.kind, CommandKind::Write);
    EXPECT_TRUE(c.verify);
    EXPECT_EQ(c.values[0], 1);
    EXPECT_EQ(c.values[14], 255);
    EXPECT_TRUE(ParseCommand("jumpbuf", "{}", false, c = Command{}, e)) << e;
    EXPECT_TRUE(ParseCommand("check", R"({"id":"c"})", false, c = Command{}, e)) << e;
}

TEST(GatewayCommands, EveryMalformedCommandIsRefusedWithItsReason) {
    // A valid 15-value array, so that each write case below fails only on the fault it names.
    const std::string v15 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"read", "", "empty"},
        {"read", "{", "invalid JSON"},
        {"read", "{\"from\":\"ram\",}", "invalid JSON"},
        {"read", "[]", "JSON object"},
        {"read", "42", "invalid JSON"},
        {"read", R"({"from":"flash"})", "\"from\" must be \"ram\" or \"eeprom\""},
        {"read", R"({"from":1})", "\"from\" must be"},
        {"read", R"({"to":"ram"})", "unknown key \"to\""},
        {"read", R"({"id":5})", "\"id\" must be a string"},
        {"read", R"({"by":"x","id":")" + std::string(65, 'a') + "\"}", "at most 64"},
        {"check", R"({"by":")" + std::string(65, 'b') + "\"}", "\"by\" must be at most 64"},
        {"jumpbuf", R"({"verify":true})", "unknown key \"verify\""},
        {"reboot", "{}", "unknown command \"reboot\""},
        {"write", R"({"values":)" + v15 + "}", "\"to\" is missing"},
        {"write", R"({"to":"ram"})", "\"values\" is missing"},
        {"write", R"({"to":"ram","values":"1 2 3"})", "\"values\" must be an array"},
        {"write", R"({"to":"ram","values":[1,2,3]})", "holds 3 numbers, not 15"},
        {"write", R"({"to":"ram","values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})",
         "holds 16 numbers, not 15"},
        {"write", R"({"to":"ram","values":[1,2,300,4,5,6,7,8,9,10,11,12,13,14,15]})",
         "values[2] (300) is not a whole number from 0 to 255"},
        {"write", R"({"to":"ram","values":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,-1]})",
         "values[14] (-1) is not a whole number"},
        {"write", R"({"to":"ram","values":[1.5,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
         "values[0] (1.5) is not a whole number"},
        {"write", R"({"to":"ram","values":[1,"2",3,4,5,6,7,8,9,10,11,12,13,14,15]})",
         "values[1] is not a number"},
        {"write", R"({"to":"ram","values":)" + v15 + R"(,"verify":"yes"})",
         "\"verify\" must be true or false"},
    };
    // Every case must fail and give its reason. c.name is set even on failure, so a refusal can
    // still say which command it answers.
    for (const auto& [name, payload, why] : cases) {
        Command c;
        std::string e;
        EXPECT_FALSE(ParseCommand(name, QByteArray::fromStdString(payload), false, c, e))
            << name << " " << payload;
        EXPECT_NE(e.find(why), std::string::npos) << payload << " -> " << e;
        EXPECT_EQ(c.name, name);
    }
}

TEST(GatewayCommands, OversizedAndRetainedAreRefusedButKeepTheirId) {
    Command c;
    std::string e;
    // A payload of more than 4096 bytes is refused for its size alone, even though it is valid
    // JSON.
    const std::string big = R"({"id":"big","by":")" + std::string(5000, 'x') + "\"}";
    EXPECT_FALSE(ParseCommand("check", QByteArray::fromStdString(big), false, c, e));
    EXPECT_NE(e.find("more than 4096"), std::string::npos) << e;
    c = Command{};
    // A retained command is refused, but its id is still read, so the refusal can carry that id.
    EXPECT_FALSE(ParseCommand("check", R"({"id":"old"})", true, c, e));
    EXPECT_NE(e.find("retained"), std::string::npos) << e;
    EXPECT_EQ(c.id, "old");
    EXPECT_TRUE(c.hasId);
}

// ---- outbox -----------------------------------------------------------------------------

TEST(GatewayOutbox, InOrderWithinTheWindowUntilAcknowledged) {
    // The third argument is the window of records handed to the client and not yet acknowledged:
    // only 3 of the 5 go out. The third field of each record marks it as live, the kind the bound
    // can drop.
    Outbox box(100, 10, 3);
    for (int i = 1; i <= 5; ++i)
        box.push({"live", std::to_string(i), true});
    std::vector<std::string> sent;
    int mid = 0;
    // The send callback returns the client's message id, here 1, 2, 3 and so on. A non-zero id
    // means the client took the record.
    auto send = [&](const Message& m) {
        sent.push_back(m.payload);
        return ++mid;
    };
    box.pump(send);
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(box.inflight(), 3u);
    // Acknowledging id 2 frees one place in the window, so 4 goes out while 1 and 3 are still
    // unacknowledged.
    box.acknowledged(2); // out of order is fine
    box.pump(send);
    EXPECT_EQ(sent.back(), "4");
    // waiting counts records in flight as well as queued ones: 1, 3 and 4 in flight plus 5 queued
    // makes 4.
    EXPECT_EQ(box.waiting(), 4u);
    // The connection ends: 1, 3 and 4 go again, in order, then 5.
    box.connectionLost();
    sent.clear();
    // Unacknowledged records go back in front of unsent ones, in their first order. The window of
    // 3 holds back 5 until the resent 1, 3 and 4 (ids 5, 6, 7) are acknowledged.
    box.pump(send);
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "3", "4"}));
    box.acknowledged(mid - 2);
    box.acknowledged(mid - 1);
    box.acknowledged(mid);
    box.pump(send);
    EXPECT_EQ(sent.back(), "5");
    // At this point mid is 8, the id that 5 was sent under. Once it is acknowledged, nothing is
    // left waiting.
    box.acknowledged(mid);
    EXPECT_EQ(box.waiting(), 0u);
    EXPECT_EQ(box.droppedLive(), 0);
}

TEST(GatewayOutbox, NothingIsHandedOverWhenTheClientRefuses) {
    Outbox box(100);
    box.push({"live", "1", true});
    // A 0 from the client means it refused the record. The record stays queued and is not counted
    // as in flight.
    box.pump([](const Message&) { return 0; });
    EXPECT_EQ(box.inflight(), 0u);
    EXPECT_EQ(box.waiting(), 1u);
}

TEST(GatewayOutbox, OldestLiveRecordsDroppedBeyondTheBoundOthersKept) {
    // The first argument bounds the live records waiting here, so six live pushes with a bound of
    // 3 drop 1, 2 and 3. The reply is not live: it is neither counted nor dropped, and it keeps
    // its place in front.
    Outbox box(3, 10, 64);
    box.push({"reply", "r", false});
    for (int i = 1; i <= 6; ++i)
        box.push({"live", std::to_string(i), true});
    EXPECT_EQ(box.droppedLive(), 3);
    EXPECT_EQ(box.liveWaiting(), 3);
    std::vector<std::string> sent;
    box.pump([&](const Message& m) {
        sent.push_back(m.payload);
        return int(sent.size());
    });
    EXPECT_EQ(sent, (std::vector<std::string>{"r", "4", "5", "6"}));
}

TEST(GatewayOutbox, ARecordHandedOverIsNotDroppedForTheBound) {
    // Bound 2. After the first pump, 1 and 2 are in flight under ids 1 and 2.
    Outbox box(2, 10, 64);
    box.push({"live", "1", true});
    box.push({"live", "2", true});
    int mid = 0;
    box.pump([&](const Message&) { return ++mid; });
    // 1 and 2 are with the client: the bound is on what waits here.
    box.push({"live", "3", true});
    box.push({"live", "4", true});
    EXPECT_EQ(box.droppedLive(), 0);
    box.push({"live", "5", true}); // 3, the oldest not handed over, goes
    EXPECT_EQ(box.droppedLive(), 1);
    // This acknowledges id 1, record "1". Record 2 stays in flight, and the window of 64 lets 4
    // and 5 go out under ids 3 and 4.
    box.acknowledged(1);
    std::vector<std::string> sent;
    box.pump([&](const Message& m) {
        sent.push_back(m.payload);
        return ++mid;
    });
    EXPECT_EQ(sent, (std::vector<std::string>{"4", "5"}));
    // The connection ends with 2, 4 and 5 unacknowledged: back in the buffer, which keeps
    // 2 records; the oldest goes.
    box.connectionLost();
    // 2, 4 and 5 return to the buffer as three live records, one over the bound of 2, so the
    // oldest (2) is dropped. That brings droppedLive to 2, counting 3 from earlier.
    EXPECT_EQ(box.droppedLive(), 2);
    sent.clear();
    box.pump([&](const Message& m) {
        sent.push_back(m.payload);
        return ++mid;
    });
    EXPECT_EQ(sent, (std::vector<std::string>{"4", "5"}));
}

// ---- payloads ---------------------------------------------------------------------------

TEST(GatewayPayloads, LiveCarriesTheRecordingsColumnsAndSeq) {
    // LivePayload takes the time text, t_s, the 10-byte record, the hysteresis (9, passed
    // separately) and seq (42). The percentages are shares of in0: edge 300 of 1000 gives 30, and
    // in1 500 of 1000 gives 50.
    const unsigned char rec[10] = {10, 20, 30, 0x2C, 0x01, 0xE8, 0x03, 0xF4, 0x01, 77};
    const std::string s = LivePayload("2026-12-07T13:45:01.123Z", 1.5, rec, 9, 42);
    const QJsonObject o = json(s);
    ASSERT_FALSE(o.isEmpty()) << s;
    // Every column of the recording's header, and seq.
    const QStringList header = QString(record::Header()).split(',');
    EXPECT_EQ(o.size(), header.size() + 1) << s;
    for (const QString& col : header)
        EXPECT_TRUE(o.contains(col)) << col.toStdString();
    EXPECT_EQ(o["time"].toString(), "2026-12-07T13:45:01.123Z");
    EXPECT_DOUBLE_EQ(o["t_s"].toDouble(), 1.5);
    EXPECT_EQ(o["edge"].toInt(), 300);
    EXPECT_EQ(o["in0"].toInt(), 1000);
    EXPECT_EQ(o["in1"].toInt(), 500);
    EXPECT_EQ(o["trsh"].toInt(), 77);
    EXPECT_EQ(o["hysteresis"].toInt(), 9);
    EXPECT_EQ(o["edge_pct"].toInt(), 30);
    EXPECT_EQ(o["win_pct"].toInt(), 50);
    EXPECT_EQ(o["seq"].toInt(), 42);
    // No IN0 period: no percentages.
    const unsigned char none[10] = {1, 2, 3, 4, 0, 0, 0, 5, 0, 6};
    // When in0 is 0, the two percentages are JSON null instead of a division by zero.
    const QJsonObject n = json(LivePayload("t", 0, none, 0, 1));
    EXPECT_TRUE(n["edge_pct"].isNull());
    EXPECT_TRUE(n["win_pct"].isNull());
}

TEST(GatewayPayloads, StatusAndParams) {
    const QJsonObject st =
        json(StatusPayload(10, "no-reply", "/dev/pts/3", "2026-01-01T00:00:00.000Z", {7, 2, 1}));
    EXPECT_EQ(st["state"].toString(), "no-reply");
    EXPECT_EQ(st["port"].toString(), "/dev/pts/3");
    EXPECT_EQ(st["since"].toString(), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(st["dropped"].toInt(), 7);
    EXPECT_EQ(st["dropped_replies"].toInt(), 2);
    EXPECT_EQ(st["refused"].toInt(), 1);
    EXPECT_EQ(st["keepalive"].toInt(), 10); // a watcher takes the gateway for gone after 3 of these
    // A port path that is not UTF-8 still gives valid JSON.
    const QJsonObject bad = json(StatusPayload(10, "online", "/dev/tty\xff", "T", {}));
    EXPECT_EQ(bad["port"].toString(), QString::fromUtf8("/dev/tty\xEF\xBF\xBD"));
    // Source 2 is named "eeprom". All 15 bytes appear both as the values array and as the named
    // object, with bytes 0 and 1 as threshold and hysteresis.
    const unsigned char block[15] = {100, 150, 23, 1, 5, 0, 9, 8, 7, 1, 4, 0, 1, 40, 37};
    const QJsonObject p = json(ParamsPayload(2, block, "T"));
    EXPECT_EQ(p["source"].toString(), "eeprom");
    ASSERT_EQ(p["values"].toArray().size(), 15);
    EXPECT_EQ(p["values"].toArray()[14].toInt(), 37);
    EXPECT_EQ(p["named"].toObject()["threshold"].toInt(), 100);
    EXPECT_EQ(p["named"].toObject()["hysteresis"].toInt(), 150);
    EXPECT_EQ(p["named"].toObject().size(), 15);
    EXPECT_EQ(p["time"].toString(), "T");
    EXPECT_EQ(text::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(GatewayPayloads, MetaNamesEveryParameterAndFieldFromTheTables) {
    auto json = [](const std::string& t) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(t)).object();
    };
    // The arguments are version, sensor id, port and the ram and eeprom write flags. The sensor
    // id's angle brackets come through unchanged. With only ram allowed, allow_write is ["ram"].
    const QJsonObject m = json(MetaPayload("3.0", "s<b>1", "/dev/ttyUSB0", true, false));
    EXPECT_EQ(m["sensor"].toString(), "s<b>1");
    EXPECT_EQ(m["allow_write"].toArray(), QJsonArray({"ram"}));
    const QJsonArray params = m["parameters"].toArray();
    ASSERT_EQ(params.size(), 15);
    // Each parameter entry takes its name from the sensor::Params table in byte order, with its
    // byte index and a max of 255.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(params[i].toObject()["name"].toString(), sensor::Params()[i].name);
        EXPECT_EQ(params[i].toObject()["byte"].toInt(), i);
        EXPECT_EQ(params[i].toObject()["max"].toInt(), 255);
    }
    EXPECT_EQ(params[2].toObject()["percent"].toObject()["code_at_0"].toInt(), 46);
    EXPECT_EQ(params[5].toObject()["choices"].toArray().size(), 4);
    // The live message's keys are the fields meta names, in the same order.
    const unsigned char rec[10] = {1, 2, 3, 4, 0, 5, 0, 6, 0, 7};
    const std::string live = LivePayload("t", 1, rec, 9, 1);
    // Each field's key must be found at or after the previous one, which proves that live lists
    // meta's record fields in meta's order. The size check after the loop rules out any extra keys
    // in live.
    std::size_t at = 0;
    for (const QJsonValue& f : m["record"].toArray()) {
        const std::string key = "\"" + f.toObject()["name"].toString().toStdString() + "\":";
        const std::size_t here = live.find(key);
        ASSERT_NE(here, std::string::npos) << key;
        EXPECT_GE(here, at) << key;
        at = here;
    }
    EXPECT_EQ(json(live).size(), m["record"].toArray().size());
    EXPECT_TRUE(json(MetaPayload("3.0", "s", "p", false, false))["allow_write"].toArray().isEmpty());
}


// meta is JSON for every --allow-write (a writes list that began with a comma once made
// the whole message unreadable), and carries the contract's state words, the panel's
// power percentages and the record's captions and ranges as their tables declare them.
TEST(GatewayPayloads, MetaIsJsonForEveryWriteAllowedAndCarriesTheTables) {
    // All four combinations of the ram and eeprom flags. Each must parse cleanly and list exactly
    // the allowed stores, in the order ram then eeprom.
    const struct {
        bool ram, eeprom;
        QJsonArray allow;
    } cases[] = {{false, false, {}},
                 {true, false, {"ram"}},
                 {true, true, {"ram", "eeprom"}},
                 {false, true, {"eeprom"}}};
    for (const auto& c : cases) {
        const std::string text = MetaPayload("3.0", "s1", "/dev/ttyUSB0", c.ram, c.eeprom);
        // Parsing with a QJsonParseError puts Qt's reason and the offending text in the failure
        // message.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError)
            << c.ram << c.eeprom << ": " << error.errorString().toStdString() << " in " << text;
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(doc.object()["allow_write"].toArray(), c.allow) << c.ram << c.eeprom;
    }
    const QJsonObject m = json(MetaPayload("3.0", "s1", "p", true, false));

    // The state words, in the contract's order, each with its kind and meaning.
    int count = 0;
    // StateWords returns the contract's table and sets count. The meta states must mirror that
    // table entry for entry, in the same order.
    const mqtt::contract::StateWord* words = mqtt::contract::StateWords(count);
    const QJsonArray states = m["states"].toArray();
    ASSERT_EQ(states.size(), count);
    int gone = 0;
    for (int i = 0; i < count; ++i) {
        const QJsonObject s = states[i].toObject();
        EXPECT_EQ(s["state"].toString(), words[i].word);
        EXPECT_EQ(s["kind"].toString(), words[i].kind);
        EXPECT_EQ(s["meaning"].toString(), words[i].meaning);
        // Exactly one state is marked gateway_gone, and it must be the contract's Offline word.
        if (s["gateway_gone"].toBool()) {
            ++gone;
            EXPECT_STREQ(words[i].word, mqtt::contract::state::Offline);
        }
    }
    EXPECT_EQ(gone, 1);
    // The will names that very word.
    EXPECT_EQ(json(WillPayload("p", "T", {}))["state"].toString(), mqtt::contract::state::Offline);

    // The power's percentage for every code, as the panel converts it (code 45 is 3 %, a
    // code beyond 46 is 0 %); no other parameter has one.
    const QJsonArray params = m["parameters"].toArray();
    // 256 entries, one for each code, each equal to sensor::PowerPercent(code). toInt(-1) makes a
    // missing or non-numeric entry fail the comparison.
    const QJsonArray pct = params[sensor::param::power].toObject()["percent_of_code"].toArray();
    ASSERT_EQ(pct.size(), 256);
    for (int code = 0; code <= 255; ++code)
        EXPECT_EQ(pct[code].toInt(-1), sensor::PowerPercent(code)) << code;
    EXPECT_EQ(pct[45].toInt(), 3);
    EXPECT_EQ(pct[50].toInt(), 0);
    EXPECT_EQ(pct[0].toInt(), 100);
    // No other parameter may carry a percent_of_code table.
    for (int i = 0; i < params.size(); ++i) {
        if (i == sensor::param::power) continue;
        EXPECT_FALSE(params[i].toObject().contains("percent_of_code")) << i;
    }

    // Each record field with its caption and range; the record's extremes lie within them.
    std::map<QString, QJsonObject> record;
    // The record fields are indexed by name, so each one can be compared with
    // sensor::RecordFields. That call overwrites count with the number of fields.
    for (const QJsonValue& f : m["record"].toArray())
        record[f.toObject()["name"].toString()] = f.toObject();
    const sensor::Field* fields = sensor::RecordFields(count);
    for (int i = 0; i < count; ++i) {
        const QJsonObject f = record[fields[i].name];
        EXPECT_EQ(f["label"].toString(), fields[i].label) << fields[i].name;
        EXPECT_EQ(f["min"].toDouble(-1), double(fields[i].min)) << fields[i].name;
        EXPECT_EQ(f["max"].toDouble(-1), double(fields[i].max)) << fields[i].name;
    }
    EXPECT_EQ(record["norm"]["label"].toString(), "NORM");
    EXPECT_EQ(record["hysteresis"]["label"].toString(), "HYSTERESIS");
    EXPECT_EQ(record["hysteresis"]["max"].toInt(), 255);
    // time declares no max, so the range loop further down skips it.
    EXPECT_FALSE(record["time"].contains("max"));
    const unsigned char top[10] = {255, 255, 255, 0xFF, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 255};
    // A record set to its top values, with hysteresis 255, must land inside every declared range.
    const QJsonObject live = json(LivePayload("t", 1, top, 255, 1));
    for (const auto& [name, f] : record) {
        if (!f.contains("max")) continue;
        EXPECT_GE(live[name].toDouble(), f["min"].toDouble()) << name.toStdString();
        EXPECT_LE(live[name].toDouble(), f["max"].toDouble()) << name.toStdString();
    }
    // Three fields must reach exactly their declared max, which shows those maxima are the real
    // ones and not only upper bounds.
    EXPECT_EQ(live["edge_pct"].toDouble(), record["edge_pct"]["max"].toDouble());
    EXPECT_EQ(live["edge"].toDouble(), record["edge"]["max"].toDouble());
    EXPECT_EQ(live["norm"].toDouble(), record["norm"]["max"].toDouble());
}
