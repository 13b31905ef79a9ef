// varno-test-rabbit: starts a two-node RabbitMQ cluster for a group of tests and leaves it
// running, or stops it (tests/rabbit_cluster.h). A CTest fixture:
//
//   varno-test-rabbit start DIR [LINE]...
//                                 the cluster in DIR, its ports in DIR/cluster.env; each
//                                 LINE a further line of the nodes' rabbitmq.conf
//   varno-test-rabbit stop DIR    ends it (nodes and epmd); DIR and the logs stay
//   varno-test-rabbit restart DIR A|B   a killed node started again, back in the cluster
//
// Exit codes: 0 done; 1 failed (the nodes' logs on stderr); 2 usage; 77 rabbitmq-server is
// not installed (a skip; on CI, where CI is set, a failure: 1).
#include "rabbit_cluster.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool onCi() {
    const char* ci = std::getenv("CI");
    if (!ci || !*ci) return false;
    std::string v = ci;
    for (auto& c : v)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return v != "0" && v != "false";
}

int usage() {
    std::fprintf(stderr, "usage: varno-test-rabbit start DIR [CONFIG-LINE]... | stop DIR | restart DIR A|B\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string cmd = argv[1], dir = argv[2];
    if (cmd == "restart") {
        // A node killed (by a bench, a test) started again and back in the cluster.
        if (argc != 4 || (std::string(argv[3]) != "A" && std::string(argv[3]) != "B"))
            return usage();
        mqtt_test::RabbitCluster cluster;
        cluster.attach(dir); // a dead node is why: its ports and folder are still known
        if (cluster.dir().empty() || !cluster.restart(argv[3][0] == 'A' ? 0 : 1)) {
            std::fprintf(stderr, "varno-test-rabbit: %s\n", cluster.error().c_str());
            return 1;
        }
        std::printf("%s back in %s\n", cluster.nodeName(argv[3][0] == 'A' ? 0 : 1).c_str(),
                    cluster.dir().c_str());
        return 0;
    }
    if (cmd != "start" && argc != 3) return usage();
    std::string extraConfig;
    for (int i = 3; i < argc; ++i)
        extraConfig += std::string(argv[i]) + "\n";
    mqtt_test::RabbitCluster cluster(extraConfig);
    if (cmd == "start") {
        std::string why;
        if (!mqtt_test::RabbitCluster::available(&why)) {
            std::printf("%s the RabbitMQ cluster's tests: %s\n", onCi() ? "FAIL" : "SKIP",
                        why.c_str());
            return onCi() ? 1 : 77;
        }
        const auto began = std::chrono::steady_clock::now();
        if (!cluster.start(dir)) {
            std::fprintf(stderr, "varno-test-rabbit: %s\n", cluster.error().c_str());
            return 1;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began)
                            .count();
        for (int n = 0; n < mqtt_test::RabbitCluster::kNodes; ++n)
            std::printf("%s: pid %d, MQTT %d, Web-MQTT %s\n", cluster.nodeName(n).c_str(),
                        int(cluster.pid(n)), cluster.mqttPort(n), cluster.wsUrl(n).c_str());
        std::printf("cluster up in %lld ms; %s\n", static_cast<long long>(ms),
                    cluster.envPath().c_str());
        cluster.release();
        return 0;
    }
    if (cmd == "stop") {
        cluster.attach(dir); // also when a node no longer answers: its pids are known
        if (cluster.dir().empty() || !(cluster.running(0) || cluster.running(1))) {
            cluster.stop(); // an epmd left alone
            std::printf("no cluster running in %s\n", dir.c_str());
            return 0;
        }
        const bool orderly = cluster.stop();
        std::printf("cluster in %s stopped%s\n", cluster.dir().c_str(),
                    orderly ? "" : " (killed: it did not end on SIGTERM in time)");
        return 0;
    }
    return usage();
}
