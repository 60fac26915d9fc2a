#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <vector>

using qmtest::ServiceProcess;

namespace {

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR"));
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What README says a reply holds, after "# => ": fragments of the reply separated
// by "...", found in that order; blanks do not count, so that the compact text
// of the README matches the indented reply.
bool replyMatches(QString reply, QString expected)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    reply.remove(blanks);
    expected.remove(blanks);
    int from = 0;
    for (const QString& fragment : expected.split(QStringLiteral("..."), Qt::SkipEmptyParts)) {
        const int at = reply.indexOf(fragment, from);
        if (at < 0)
            return false;
        from = at + fragment.size();
    }
    return true;
}

struct Expectation
{
    int readmeLine;
    QString text;
};

// The shell examples between one start of the service and the next, as a
// reader types them into one terminal.
struct Session
{
    int readmeLine = 0;
    QString bench; // relative to the source folder; empty: real USB
    QStringList arguments;
    QStringList script;           // bash lines
    std::vector<int> scriptLines; // README line of each script line
};

// Every curl call leaves its output in reply_<n> and the README line it came
// from in reply_<n>.at; "# => " checks the latest reply.
const char* const Prelude = R"(set -eo pipefail
echo 0 > "$QM_REPLIES/count"
curl() {
    local n=$(( $(cat "$QM_REPLIES/count") + 1 ))
    echo $n > "$QM_REPLIES/count"
    echo "${BASH_LINENO[-1]}" > "$QM_REPLIES/reply_$n.at"
    command curl "$@" | tee "$QM_REPLIES/reply_$n"
}
__expect() { echo "$(cat "$QM_REPLIES/count") $1" >> "$QM_REPLIES/expect"; }
)";

class ReadmeExamples : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QStringList lines = readText(sourceDir() + "/README.md").split('\n');
        ASSERT_GT(lines.size(), 100);
        const QRegularExpression start(QStringLiteral(
            R"(^(?:QM_SIM_BENCH=(\S+)\s+)?bash scripts/run\.sh((?:\s+-[-\w]+)*)\s*&?\s*(?:#.*)?$)"));
        bool inShell = false;
        // The shell functions defined so far: a reader's terminal keeps them
        // when the service starts again on another bench.
        QStringList helpers;
        std::vector<int> helperLines;
        const QRegularExpression function(QStringLiteral(R"(^[A-Za-z_]\w*\(\)\s*\{)"));
        bool inFunction = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            const int readmeLine = i + 1;
            if (!inShell) {
                inShell = line.trimmed() == QLatin1String("```sh");
                // An example outside a shell block would go unchecked.
                const bool example = line.contains(QLatin1String("127.0.0.1:8012"))
                    || line.trimmed().startsWith(QLatin1String("rpc "));
                EXPECT_FALSE(line.startsWith(QLatin1String("    ")) && example)
                    << "README.md:" << readmeLine << " is an example outside a ```sh block";
                continue;
            }
            if (line.trimmed() == QLatin1String("```")) {
                inShell = false;
                continue;
            }
            const QRegularExpressionMatch started = start.match(line.trimmed());
            if (started.hasMatch()) {
                sessions.push_back(Session {readmeLine, started.captured(1),
                    started.captured(2).split(' ', Qt::SkipEmptyParts), helpers, helperLines});
                continue;
            }
            if (line.trimmed() == QLatin1String("bash scripts/test.sh"))
                continue;
            ASSERT_FALSE(sessions.empty())
                << "README.md:" << readmeLine << " runs before the service is started";
            Session& session = sessions.back();
            const int mark = line.indexOf(QLatin1String("# => "));
            QString command = mark < 0 ? line : line.left(mark);
            while (command.endsWith(' '))
                command.chop(1);
            if (!command.trimmed().isEmpty()) {
                session.script << command;
                session.scriptLines.push_back(readmeLine);
                if (inFunction || function.match(command).hasMatch()) {
                    helpers << command;
                    helperLines.push_back(readmeLine);
                    inFunction = !command.trimmed().endsWith('}');
                }
            }
            if (mark >= 0) {
                session.script << QStringLiteral("__expect %1").arg(expectations.size());
                session.scriptLines.push_back(readmeLine);
                expectations.push_back(Expectation {readmeLine, line.mid(mark + 5).trimmed()});
            }
        }
        EXPECT_FALSE(inShell) << "README.md ends inside a ```sh block";
    }

    // Starts the service for the session, runs its examples and checks every
    // reply: the ones README describes hold what it says, the others are no
    // JSON-RPC error. Returns the expectations that were checked.
    std::vector<int> run(const Session& session)
    {
        SCOPED_TRACE("the session started at README.md:" + std::to_string(session.readmeLine));
        std::vector<int> checked;
        ServiceProcess service;
        // README names the folders under ~ as a desktop has them.
        service.environment().remove("XDG_DATA_HOME");
        service.environment().remove("XDG_CONFIG_HOME");
        if (!session.bench.isEmpty())
            service.environment().insert("QM_SIM_BENCH", sourceDir() + "/" + session.bench);
        else
            service.environment().remove("QM_SIM_BENCH");
        const int port = qmtest::freeLoopbackPort();
        if (!service.startServing(port, session.arguments)) {
            ADD_FAILURE() << "the service did not start: " << service.standardError().toStdString();
            return checked;
        }

        QTemporaryDir replies;
        QString script = QString::fromLatin1(Prelude);
        const int preludeLines = script.count('\n');
        for (const QString& line : session.script)
            script += QString(line).replace(
                          QLatin1String("127.0.0.1:8012"), QStringLiteral("127.0.0.1:%1").arg(port))
                + '\n';
        QProcess bash;
        QProcessEnvironment env = service.environment();
        env.insert("QM_REPLIES", replies.path());
        // README's helper sends to the port in QM_PORT (8012 without it).
        env.insert("QM_PORT", QString::number(port));
        bash.setProcessEnvironment(env);
        bash.setWorkingDirectory(sourceDir());
        bash.start("bash", {"-c", script});
        const bool finished = bash.waitForFinished(300000);
        const QString output = QString::fromUtf8(bash.readAllStandardOutput());
        const QString errors = QString::fromUtf8(bash.readAllStandardError());
        if (!finished)
            bash.kill();
        const auto readmeLineOf = [&](int scriptLine) {
            const int index = scriptLine - preludeLines - 1;
            return index >= 0 && index < int(session.scriptLines.size())
                ? session.scriptLines.at(size_t(index))
                : 0;
        };
        EXPECT_TRUE(finished && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0)
            << "the examples stopped: " << errors.toStdString() << "\n"
            << output.right(3000).toStdString();

        std::map<int, std::vector<int>> expectedOfReply;
        for (const QString& entry : readText(replies.filePath("expect")).split('\n', Qt::SkipEmptyParts)) {
            const QStringList fields = entry.split(' ');
            expectedOfReply[fields.at(0).toInt()].push_back(fields.at(1).toInt());
        }
        const int count = readText(replies.filePath("count")).trimmed().toInt();
        for (int n = 1; n <= count; ++n) {
            const QString reply = readText(replies.filePath(QStringLiteral("reply_%1").arg(n)));
            const int line
                = readmeLineOf(readText(replies.filePath(QStringLiteral("reply_%1.at").arg(n))).toInt());
            const auto expected = expectedOfReply.find(n);
            if (expected == expectedOfReply.end()) {
                const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
                EXPECT_FALSE(object.contains("error"))
                    << "README.md:" << line << " answers an error it does not mention:\n"
                    << reply.toStdString();
                continue;
            }
            for (int e : expected->second) {
                checked.push_back(e);
                EXPECT_TRUE(replyMatches(reply, expectations.at(size_t(e)).text))
                    << "README.md:" << expectations.at(size_t(e)).readmeLine << " expects "
                    << expectations.at(size_t(e)).text.toStdString() << "\n but the reply is\n"
                    << reply.toStdString();
            }
        }
        if (expectedOfReply.count(0))
            ADD_FAILURE() << "an expectation before any reply";
        return checked;
    }

    std::vector<Session> sessions;
    std::vector<Expectation> expectations;
};

TEST(ReadmeReplyMatching, FragmentsInOrderWithoutBlanks)
{
    const QString reply = QStringLiteral("{\n    \"result\": {\n        \"bytes\": [\n 141,\n 0\n ],\n"
                                         "        \"status\": \"reply\"\n    }\n}\n");
    EXPECT_TRUE(replyMatches(reply, "\"bytes\": [141, ...], \"status\": \"reply\""));
    EXPECT_TRUE(replyMatches(reply, "\"status\": \"reply\""));
    EXPECT_FALSE(replyMatches(reply, "\"status\": \"reply\" ... \"bytes\""));
    EXPECT_FALSE(replyMatches(reply, "\"bytes\": [142"));
}

// Each shell example of README.md runs as printed against the service (on the
// bench its section starts), and every reply README shows is what the service
// answers.
TEST_F(ReadmeExamples, RunAsPrinted)
{
    ASSERT_GE(sessions.size(), 2u);
    std::vector<bool> reached(expectations.size(), false);
    for (const Session& session : sessions) {
        if (session.script.isEmpty())
            continue;
        for (int e : run(session))
            reached.at(size_t(e)) = true;
    }
    for (size_t e = 0; e < expectations.size(); ++e)
        EXPECT_TRUE(reached.at(e)) << "README.md:" << expectations.at(e).readmeLine << " was never checked";
    EXPECT_GE(expectations.size(), 20u);
}

// README's commissioning loop, as printed (its helpers, then the lines from
// "initialise_all" to the one that says the search stopped on errors), run
// against the service on a bench of one box with two gear: what it printed,
// and the requests it sent.
class ReadmeCommissioningLoop : public ::testing::Test
{
protected:
    struct Run
    {
        QString output;
        QStringList sent;
    };

    static QJsonObject benchOfTwoGear(int firmware, const QJsonObject& gearKeys, const QJsonObject& boxKeys)
    {
        QJsonArray gear;
        for (int i = 0; i < 2; ++i) {
            QJsonObject one = gearKeys;
            one.insert("model", "dali_gear");
            one.insert("random_seed", 40 + i);
            gear.append(one);
        }
        QJsonObject box = boxKeys;
        box.insert("serial", 5);
        box.insert("firmware", firmware);
        box.insert("dali", gear);
        return QJsonObject {{"boxes", QJsonArray {box}}};
    }

    Run runLoop(const QJsonObject& bench)
    {
        Run run;
        const QStringList lines = readText(sourceDir() + "/README.md").split('\n');
        QStringList script;
        const auto takeFunction = [&](const QString& name) {
            for (int i = 0; i < lines.size(); ++i) {
                if (!lines.at(i).startsWith(name + "() {"))
                    continue;
                for (int j = i; j < lines.size(); ++j) {
                    script << lines.at(j);
                    if (lines.at(j).trimmed().endsWith('}'))
                        return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(takeFunction("rpc"));
        EXPECT_TRUE(takeFunction("pick"));
        int from = -1;
        int to = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (from < 0 && lines.at(i).startsWith("rpc universe.search")
                && lines.at(i).contains("\"search_step_name\": \"initialise_all\""))
                from = i;
            if (from >= 0 && lines.at(i).contains("stopped on errors")) {
                to = i;
                break;
            }
        }
        EXPECT_GE(from, 0);
        EXPECT_GT(to, from) << "README's loop says nothing when it stopped on errors";
        if (from < 0 || to <= from)
            return run;
        for (int i = from; i <= to; ++i) {
            const int mark = lines.at(i).indexOf(QLatin1String("# => "));
            script << (mark < 0 ? lines.at(i) : lines.at(i).left(mark));
        }

        const int port = qmtest::freeLoopbackPort();
        if (!service.startServingOnBench(port, QJsonDocument(bench).toJson())) {
            ADD_FAILURE() << service.standardError().toStdString();
            return run;
        }
        int dali = -1;
        const QJsonObject boxes
            = qmtest::rpcCallText(port, "universe.search", R"({"interface_type": "usb"})");
        for (const QJsonValue& box : boxes.value("result").toArray()) {
            for (const QJsonValue& child : box.toObject().value("child_universes").toArray()) {
                if (child.toObject().value("interface_type").toString() == "dali")
                    dali = child.toObject().value("universe_id").toInt();
            }
        }
        EXPECT_GT(dali, 0);

        QTemporaryDir requests;
        // The loop's pauses are logged beside the requests, not waited.
        QString text
            = QStringLiteral("set -eo pipefail\ndali=%1\n"
                             "curl() { echo \"${@: -2:1}\" >> \"$QM_REQUESTS/log\"; command curl \"$@\"; }\n"
                             "sleep() { echo \"sleep $*\" >> \"$QM_REQUESTS/log\"; }\n")
                  .arg(dali);
        text += script.join('\n').replace(
            QLatin1String("127.0.0.1:8012"), QStringLiteral("127.0.0.1:%1").arg(port));
        QProcess bash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QM_REQUESTS", requests.path());
        env.insert("QM_PORT", QString::number(port));
        bash.setProcessEnvironment(env);
        bash.start("bash", {"-c", text});
        const bool finished = bash.waitForFinished(120000);
        if (!finished)
            bash.kill();
        run.output = QString::fromUtf8(bash.readAllStandardOutput());
        EXPECT_TRUE(finished && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0)
            << bash.readAllStandardError().toStdString();
        run.sent = readText(requests.filePath("log")).split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(qmtest::rpcCallText(port, "application.quit", "{}").contains("result"));
        EXPECT_EQ(service.waitForExit(60000), 0);
        return run;
    }

    ServiceProcess service;
};

// The gear have no bus supply: every step answers an error. The loop asks
// again a few times, then sends "end_search" and says it stopped on errors
// (a loop that kept going would time out).
TEST_F(ReadmeCommissioningLoop, EndsOnAnErrorThatStays)
{
    const Run run = runLoop(benchOfTwoGear(21, QJsonObject {{"bus_supply", false}}, QJsonObject {}));
    ASSERT_FALSE(run.sent.isEmpty());
    EXPECT_EQ(run.sent.filter("search_single").size(), 3) << run.sent.join('\n').toStdString();
    EXPECT_EQ(run.sent.filter("end_search").size(), 1);
    EXPECT_TRUE(run.sent.last().contains("end_search"));
    EXPECT_TRUE(run.output.contains("stopped on errors")) << run.output.toStdString();
    // Each error is followed by a pause before the step is asked again, and the
    // pauses between the first try and the last outlast a short outage (8 s
    // ended a loop that asked again at once).
    double paused = 0;
    int tries = 0;
    bool pausedSinceTry = true;
    for (const QString& sent : run.sent) {
        if (sent.startsWith("sleep ")) {
            if (tries > 0 && tries < 3)
                paused += sent.mid(6).toDouble();
            pausedSinceTry = true;
        } else if (sent.contains("search_single")) {
            EXPECT_TRUE(pausedSinceTry) << "try " << tries + 1 << " asked at once:\n"
                                        << run.sent.join('\n').toStdString();
            ++tries;
            pausedSinceTry = false;
        }
    }
    EXPECT_GT(paused, 8.0) << run.sent.join('\n').toStdString();
}

// The box loses six records at one moment of the search (on a box with
// time-out events and on one without). Only the first exchange of the loss
// waits the bounded 3 s for its records; every later one the box lost too is
// given up as soon as its records were due (the log says why), so no later
// step costs the 3 s again. The loop then finds both gear, or says that it
// stopped on errors.
struct LossMoment
{
    int firmware;
    int after;
};

void PrintTo(const LossMoment& moment, std::ostream* os)
{
    *os << "firmware " << moment.firmware << ", after " << moment.after;
}

class ReadmeCommissioningLoopAfterALoss : public ReadmeCommissioningLoop,
                                          public ::testing::WithParamInterface<LossMoment>
{
};

TEST_P(ReadmeCommissioningLoopAfterALoss, CostsTheBoundedWaitOnceAndSaysWhenItStopped)
{
    const LossMoment moment = GetParam();
    const Run run = runLoop(benchOfTwoGear(moment.firmware, QJsonObject {},
        QJsonObject {{"drop_records", QJsonObject {{"after", moment.after}, {"count", 6}}}}));
    const QString log = service.log();
    const int givenUp = log.count("frames sent were never reported");
    const int silently = log.count("reported nothing since it lost one before");
    std::cout << "[ figures  ] firmware " << moment.firmware << ", after " << moment.after << ": "
              << run.sent.filter("search_single").size() << " steps, " << givenUp - silently
              << " bounded waits, " << silently << " given up at once" << std::endl;
    EXPECT_LE(givenUp - silently, 1) << log.toStdString();
    static const QRegularExpression bothGear(
        QStringLiteral(R"(^2 gear: \d+ \d+$)"), QRegularExpression::MultilineOption);
    EXPECT_TRUE(run.output.contains("stopped on errors") || bothGear.match(run.output).hasMatch())
        << run.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moments, ReadmeCommissioningLoopAfterALoss,
    ::testing::Values(LossMoment {21, 20}, LossMoment {21, 120}, LossMoment {15, 20}),
    [](const ::testing::TestParamInfo<LossMoment>& info) {
        return "firmware_" + std::to_string(info.param.firmware) + "_after_"
            + std::to_string(info.param.after);
    });

} // namespace
