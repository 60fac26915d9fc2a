#include "http_test_client.h"
#include "service_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using qmtest::ServiceProcess;

namespace {

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR"));
}

// The station script of examples/ (what README points a test station's author
// to) runs against the service on the default bench and finds every check held;
// run a second time on the same service, it still passes (a profile name in use,
// a bus already commissioned).
TEST(StationExample, PassesOnTheDefaultBench)
{
    ServiceProcess service;
    service.environment().insert("QM_SIM_BENCH", sourceDir() + "/sim/benches/default.json");
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServing(port, {"-d"})) << service.standardError().toStdString();
    for (int pass = 1; pass <= 2; ++pass) {
        QProcess script;
        script.setWorkingDirectory(sourceDir());
        script.start("python3", {sourceDir() + "/examples/station.py", "--port", QString::number(port)});
        ASSERT_TRUE(script.waitForFinished(300000)) << "pass " << pass;
        const std::string output = script.readAllStandardOutput().toStdString();
        EXPECT_EQ(script.exitCode(), 0) << "pass " << pass << "\n"
                                        << output << script.readAllStandardError().toStdString();
        EXPECT_NE(output.find("station: pass"), std::string::npos) << output;
        EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    }
}

// The box loses six records while the station commissions the DALI gear
// (two moments): a failed step is sent again, as README advises, and the pass
// goes on to its end. The gear are commissioned, or the station says that
// the search stopped on errors; it never ends at the first error.
class StationExampleAfterALoss : public ::testing::TestWithParam<int>
{
};

TEST_P(StationExampleAfterALoss, AsksAgainAfterAFailedStep)
{
    QFile file(sourceDir() + "/sim/benches/default.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject bench = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray boxes = bench.value("boxes").toArray();
    QJsonObject newer = boxes.at(0).toObject();
    newer.insert("drop_records", QJsonObject {{"after", GetParam()}, {"count", 6}});
    boxes.replace(0, newer);
    bench.insert("boxes", boxes);
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
        << service.standardError().toStdString();
    QProcess script;
    script.setWorkingDirectory(sourceDir());
    script.start("python3", {sourceDir() + "/examples/station.py", "--port", QString::number(port)});
    ASSERT_TRUE(script.waitForFinished(300000));
    const QString output = QString::fromUtf8(script.readAllStandardOutput());
    EXPECT_TRUE(output.contains("search_single: -32603")) << "no step failed:\n" << output.toStdString();
    EXPECT_TRUE(output.contains("\nstation: ")) << output.toStdString();
    EXPECT_FALSE(output.contains("refused a request")) << output.toStdString();
    const bool commissioned = output.contains("ok   the DALI search ran to its end")
        && output.contains("ok   DALI gear commissioned");
    EXPECT_TRUE(commissioned || output.contains("FAIL the DALI search ran to its end: stopped on errors"))
        << output.toStdString();
    EXPECT_EQ(script.exitCode(), commissioned && !output.contains("FAIL") ? 0 : 1) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(RecordsLostAfter, StationExampleAfterALoss, ::testing::Values(100, 200));

// Without a service the script says so and ends with 2.
TEST(StationExample, EndsWithTwoWithoutAService)
{
    QProcess script;
    script.start("python3",
        {sourceDir() + "/examples/station.py", "--port", QString::number(qmtest::freeLoopbackPort())});
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 2);
    EXPECT_NE(script.readAllStandardOutput().indexOf("no service on port"), -1);
}

} // namespace
