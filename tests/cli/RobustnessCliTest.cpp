// Tests of the CLI under hostile answers and broken surroundings: names from the service, lost
// output, vanished vaults, bad options and environments, throttling and a skewed clock.
// Threads: run on the test's thread; quillon and the simulator are child processes.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "interfaces/db/Database.h"
#include "support/CaptureServer.h"
#include "support/CliFixture.h"
#include "support/SmallDisk.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class RobustnessCliTest : public CliFixture {
  protected:
    RobustnessCliTest() : CliFixture(simulatorWithJobDelay(0.2)) {}

    void SetUp() override {
        addAccount();
        sim.seed({{"vault", "photos"}, {"count", 0}});
    }

    // Answers the next vault list with these names, each a vault of the region.
    void listVaultsNamed(const std::vector<std::string>& names) {
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& name : names) {
            list.push_back({{"VaultName", name},
                            {"VaultARN", "arn:aws:glacier:local-1:123456789012:vaults/x"},
                            {"NumberOfArchives", 0},
                            {"SizeInBytes", 0}});
        }
        sim.injectFault(
            {{"method", "GET"},
             {"path", "/-/vaults"},
             {"status", 200},
             {"contentType", "application/json"},
             {"body", nlohmann::json{{"VaultList", list}, {"Marker", nullptr}}.dump()}});
    }

    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& vault : runJSON({"vault", "list"})) {
            names.push_back(vault.at("name"));
        }
        return names;
    }
};

TEST_F(RobustnessCliTest, ServiceNamesThatBreakTheNamingRuleNeverReachAPathOrARow) {
    fs::create_directories(temp.file("VICTIM_DIR"));
    std::ofstream(temp.file("VICTIM_DIR/keep.txt")) << "keep";
    runOK({"vault", "sync"});
    listVaultsNamed({"../../../VICTIM_DIR", "a/b", "x\ny", std::string(256, 'v'), "", "photos"});
    CliResult synced = runOK({"vault", "sync"});
    EXPECT_EQ(occurrences(synced.err, "Warning: skipped the vault name"), 5) << synced.err;
    EXPECT_THAT(synced.err, HasSubstr("\"../../../VICTIM_DIR\""));
    EXPECT_THAT(synced.err, Not(HasSubstr("x\ny")));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"photos"});
    // The next sync, which lacks them, touches nothing outside the home.
    runOK({"vault", "sync"});
    EXPECT_EQ(contents(temp.file("VICTIM_DIR/keep.txt")), "keep");
    CliResult described = cli.run({"vault", "describe", "photos"});
    EXPECT_EQ(described.exitCode, 0) << described.err;
}

TEST_F(RobustnessCliTest, AVaultMissingFromAListingIsHiddenWithItsJournalAndComesBack) {
    std::ofstream(temp.file("a.txt")) << "stored once";
    runOK({"upload", temp.file("a.txt"), "--vault", "photos"});
    runOK({"vault", "sync"});
    listVaultsNamed({});
    CliResult hidden = runOK({"vault", "sync"});
    EXPECT_THAT(hidden.err, HasSubstr("photos"));
    EXPECT_TRUE(listedNames().empty());
    runFails({"vault", "forget", "other"}, 2, "other");

    runOK({"vault", "sync"});
    EXPECT_EQ(listedNames(), std::vector<std::string>{"photos"});
    CliResult again = runOK({"upload", temp.file("a.txt"), "--vault", "photos"});
    EXPECT_THAT(again.err, HasSubstr("skipped 1 (11 B; 1 already in the vault)"));
    EXPECT_EQ(sim.countRequests("POST", "/photos/archives", true), 1);
}

TEST_F(RobustnessCliTest, AFullOrClosedStandardOutputEndsWithStatusTwoAndASentence) {
    const std::string bytes = patternBytes(3 * 1048576 + 5);
    std::ofstream(temp.file("big.bin"), std::ios::binary) << bytes;
    const std::string archive =
        uploadArchive(sim.baseURL(), sim.accessKey(), sim.secretKey(), "photos", bytes);
    const std::string jobId =
        runJSON({"job", "retrieve", archive, "--vault", "photos"}).value("jobId", "");
    waitForJob(jobId);
    struct Case {
        std::string args;
        std::string redirect;
    };
    const std::string hash = "hash '" + temp.file("big.bin") + "'";
    for (const Case& c : std::vector<Case>{
             {hash, ">/dev/full"},
             {"--json " + hash, ">/dev/full"},
             {hash, ">&-"},
             {"--json vault list", ">&-"},
             {"job download " + jobId + " --vault photos --out -", ">/dev/full"},
             {"--help", ">/dev/full"},
         }) {
        CliResult result = runRedirected(c.args, c.redirect);
        EXPECT_EQ(result.exitCode, 2) << c.args << c.redirect << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr("Cannot write to standard output")) << c.args;
        EXPECT_THAT(result.err, Not(HasSubstr("Wrote"))) << c.args;
    }
}

TEST_F(RobustnessCliTest, BadOptionsAndRegionIdsAreRefusedAndPasswordsStayOutOfTheTrace) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const std::string url = sim.baseURL();
    for (const Case& c : std::vector<Case>{
             {{"--endpoint-url", "", "vault", "list"}, 1, "--endpoint-url"},
             {{"--endpoint-url", url, "--region", "../../x", "vault", "sync"}, 1, "region id"},
             {{"prefs", "set", "maxUploadSpeed", "0"}, 1, "at least 1"},
             {{"prefs", "set", "maxDownloadSpeed", "-5"}, 1, "at least 1"},
         }) {
        runFails(c.args, c.exitCode, c.says);
    }
    CliRunner fromEnvironment = cli;
    fromEnvironment.setEnv("AWS_REGION", "../../../etc");
    CliResult region = fromEnvironment.run({"--endpoint-url", url, "vault", "sync"});
    EXPECT_EQ(region.exitCode, 1) << region.err;
    EXPECT_THAT(region.err, HasSubstr("AWS_REGION"));
    EXPECT_FALSE(fs::exists(temp.path() + "/etc"));

    const std::string secretURL =
        "http://someone:s3cr3tpw@127.0.0.1:" + std::to_string(sim.port()) + "/";
    CliResult traced = cli.run({"--debug", "--endpoint-url", secretURL, "vault", "sync"});
    EXPECT_THAT(traced.err, HasSubstr("[http] > GET"));
    EXPECT_THAT(traced.err, Not(HasSubstr("s3cr3tpw")));

    // A request to a named endpoint is signed for --region, whatever the host.
    CaptureServer endpoint([](const std::string&) {
        return CaptureServer::response(200, "Content-Type: application/json\r\n",
                                       R"({"VaultList": [], "Marker": null})");
    });
    runOK({"--endpoint-url", endpoint.baseURL(), "--region", "eu-west-1", "vault", "sync"});
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_THAT(endpoint.requests()[0], HasSubstr("/eu-west-1/glacier/aws4_request"));

    writeRegions({{"../up", sim.baseURL()}});
    runFails({"vault", "list"}, 2, "not a region id");
}

TEST_F(RobustnessCliTest, ACredentialsFileIsReadBoundedAndAMissingProfileIsNamed) {
    const std::string file = temp.file("credentials");
    std::ofstream(file) << "[p]\naws_access_key_id = " << sim.accessKey()
                        << "\naws_secret_access_key = " << sim.secretKey() << "\n";
    CliRunner profiled = cli;
    profiled.setEnv("AWS_SHARED_CREDENTIALS_FILE", file);
    runOK({"account", "remove", "test"});  // the simulator knows one key: the profile's now
    ASSERT_EQ(
        profiled.run({"account", "add", "viaprofile", "--profile", "p", "--region", "local-1"})
            .exitCode,
        0);
    const std::vector<std::string> sync = {"--account", "viaprofile", "vault", "sync"};
    EXPECT_EQ(profiled.run(sync).exitCode, 0);
    std::ofstream(file, std::ios::trunc) << "[q]\naws_access_key_id = x\n";
    CliResult missing = profiled.run(sync);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("\"p\""));
    EXPECT_THAT(missing.err, HasSubstr(file));

    ASSERT_EQ(::mkfifo(temp.file("fifo").c_str(), 0600), 0);
    for (const std::string& special : {std::string("/dev/zero"), temp.file("fifo")}) {
        profiled.setEnv("AWS_SHARED_CREDENTIALS_FILE", special);
        CliResult refused = profiled.run(sync);
        EXPECT_FALSE(refused.timedOut) << special;
        EXPECT_EQ(refused.exitCode, 2) << special;
        EXPECT_THAT(refused.err, HasSubstr("not a regular file")) << special;
    }
}

TEST_F(RobustnessCliTest, AThrottlingStormIsRiddenOutAndABadPartHashReadsAsASentence) {
    setPrefs({{"uploadPartSize", "1"}, {"maxConcurrentUploads", "2"}});
    std::vector<std::string> args = {"upload"};
    for (int i = 0; i < 3; ++i) {
        const std::string path = temp.file("f" + std::to_string(i));
        std::ofstream(path) << "file " << i;
        args.push_back(path);
    }
    args.insert(args.end(), {"--vault", "photos"});
    // Twelve throttled answers in a row: more than the attempts of other failures. The waits are
    // scaled down to milliseconds.
    cli.setEnv("QUILLON_RETRY_BASE_MS", "1");
    sim.injectFault({{"method", "POST"},
                     {"path", "/archives"},
                     {"status", 400},
                     {"code", "ThrottlingException"},
                     {"type", "Client"},
                     {"count", 12}});
    CliResult stored = runOK(args);
    EXPECT_EQ(occurrences(stored.out, "  "), 3) << stored.err;
    EXPECT_EQ(sim.countRequests("POST", "/photos/archives", true), 3);

    std::ofstream(temp.file("two.bin"), std::ios::binary) << patternBytes(2 * 1048576 + 7);
    sim.injectFault({{"kind", "wrong-tree-hash"},
                     {"method", "PUT"},
                     {"path", "/multipart-uploads/"},
                     {"count", -1}});
    CliResult failed =
        runFails({"upload", temp.file("two.bin"), "--vault", "photos"}, 2, "tree hash");
    EXPECT_THAT(failed.err, Not(HasSubstr("Frostvale error")));
}

TEST_F(RobustnessCliTest, AClockTwentyMinutesOffIsCorrectedFromTheServiceOrNamed) {
    CliRunner skewed = cli;
    skewed.setEnv("QUILLON_TEST_CLOCK_SKEW_SECONDS", "-1200");
    std::ofstream(temp.file("late.txt")) << "signed late";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"vault", "sync"},
          {"upload", temp.file("late.txt"), "--vault", "photos"}}) {
        CliResult result = skewed.run(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(sim.countRequests("POST", "/photos/archives", true), 1);
    sim.injectFault({{"method", "GET"},
                     {"path", "/-/vaults"},
                     {"status", 403},
                     {"code", "RequestTimeTooSkewed"},
                     {"type", "Client"},
                     {"count", -1},
                     {"message", "Signature expired"}});
    runFails({"vault", "sync"}, 2, "clock of this computer is off");
}

TEST_F(RobustnessCliTest, AHugeArchiveDescriptionIsBoundedInTheImport) {
    const std::string arn = runJSON({"vault", "describe", "photos"}).at("arn");
    const std::string huge(8 * 1048576, 'd');
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& description : {huge, std::string("docs/small.txt")}) {
        list.push_back({{"ArchiveId", "id-" + std::to_string(description.size())},
                        {"ArchiveDescription", description},
                        {"CreationDate", "2026-01-01T00:00:00Z"},
                        {"Size", 10},
                        {"SHA256TreeHash", "0a"}});
    }
    std::ofstream(temp.file("inventory.json")) << nlohmann::ordered_json{
        {"VaultARN", arn},
        {"InventoryDate", "2026-02-01T00:00:00Z"},
        {"ArchiveList", list}}.dump();
    runOK({"inventory", "import", "--vault", "photos", "--file", temp.file("inventory.json")});
    EXPECT_EQ(runJSON({"inventory", "du", "--vault", "photos"}).at("count"), 2);
    Database db(accountDirectory() + "/Store.db");
    ASSERT_TRUE(db.open());
    EXPECT_LE(db.longForQuery("SELECT max(length(archive_description) + length(name)) FROM "
                              "inventory_items")
                  .value_or(-1),
              70000);
}

TEST_F(RobustnessCliTest, AFullDiskOrAReadOnlyHomeIsNamedNotCalledDamaged) {
    runOK({"vault", "sync"});
    const SmallDisk small(temp.file("disk"), "8m");
    if (!small.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << small.failure();
    }
    const std::string& disk = small.path();
    fs::copy(cli.home(), disk + "/app", fs::copy_options::recursive);
    CliRunner onDisk(disk + "/app");
    onDisk.setEnv("HOME", temp.path());
    ASSERT_EQ(onDisk.run({"vault", "list"}).exitCode, 0);
    {
        std::ofstream fill(disk + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()).flush()) {
        }
    }
    CliResult full = onDisk.run({"vault", "list"});
    EXPECT_EQ(full.exitCode, 2) << full.err;
    EXPECT_THAT(full.err, HasSubstr("no space"));
    EXPECT_THAT(full.err, Not(HasSubstr("damaged")));

    fs::remove(disk + "/fill");
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    CliResult readOnly = onDisk.run({"vault", "list"});
    EXPECT_EQ(readOnly.exitCode, 2) << readOnly.err;
    EXPECT_THAT(readOnly.err, HasSubstr("read-only"));
    EXPECT_THAT(readOnly.err, Not(HasSubstr("damaged")));
}

}  // namespace
}  // namespace quillon::testing
