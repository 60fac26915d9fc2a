/*
 * Runs the server binary as a child process inside a temporary folder that holds its settings,
 * data, log and captured output. Settings, environment, working directory and descriptor limit
 * take effect at the next launch, so they must be set before it. Starting to serve builds on
 * launching and then polls the port until it answers or the process has died. Output and log are
 * read back from files, so they can be looked at while the service runs and after it has ended.
 */
#include "service_process.h"

#include "http_test_client.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <sys/resource.h>
#include <unistd.h>

namespace qmtest {

namespace {

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A process whose limit of open files is set in the child before the binary
// runs, as prlimit(1) would: the hard limit too, so that the service cannot
// raise its soft limit past it.
class LimitedProcess : public QProcess
{
public:
    explicit LimitedProcess(unsigned long descriptorLimit)
        : descriptorLimit(descriptorLimit)
    { }

protected:
    void setupChildProcess() override
    {
        // 0 leaves the limit inherited from the test process.
        if (descriptorLimit == 0)
            return;
        const rlimit limit {descriptorLimit, descriptorLimit};
        // _exit and not exit: the forked child must not run the exit handlers or flush the buffers
        // it shares with the test process.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(127); // better no service than one under another limit
    }

private:
    const unsigned long descriptorLimit;
};

} // namespace

ServiceProcess::ServiceProcess()
    : dir(
        QDir::tempPath() + "/quinmark-e2e-XXXXXX") // no blanks: the folder ends up in PATH and command lines
    , env(QProcessEnvironment::systemEnvironment())
{
    const QString root = dir.path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime"})
        QDir(root).mkpath(sub);
    // The XDG rules want the runtime folder open to its owner only, and Qt warns about other
    // permissions.
    QFile::setPermissions(
        root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
}

ServiceProcess::~ServiceProcess()
{
    // Runs before the members are destroyed, so the service is gone by the time its temporary
    // folder is removed.
    kill();
}

QString ServiceProcess::binaryPath()
{
    return QString::fromLocal8Bit(qgetenv("QM_BUILD_DIR")) + "/quinmark-server";
}

void ServiceProcess::setSetting(const QString& key, const QVariant& value)
{
    // The place where QSettings looks under XDG_CONFIG_HOME, which the constructor has pointed at
    // this folder.
    QSettings settings(dir.filePath("config/Tarvesk/Quinmark Server.conf"), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

bool ServiceProcess::launch(const QStringList& arguments)
{
    // An object has one process at a time, so launching again ends the one before.
    kill();
    process = std::make_unique<LimitedProcess>(descriptorLimit);
    process->setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    // With files in place of pipes, a service that prints a lot cannot block on a pipe nobody
    // reads.
    process->setStandardOutputFile(dir.filePath("stdout.txt"));
    process->setStandardErrorFile(dir.filePath("stderr.txt"));
    process->start(binaryPath(), arguments);
    return process->waitForStarted(30000);
}

bool ServiceProcess::startServing(int port, const QStringList& extraArguments)
{
    QStringList arguments {"-p", QString::number(port), "-l", logPath()};
    // Extra arguments come last, so a test can repeat an option already given here.
    arguments += extraArguments;
    if (!launch(arguments))
        return false;
    // The wait ends early if the service dies, and the second isRunning then tells that from
    // success. A port answered by some other process does not count if ours has ended.
    return tarvesk::test::waitUntil([&] { return !isRunning() || portAcceptsConnections(port); }, 60000)
        && isRunning();
}

bool ServiceProcess::startServingOnBench(int port, const QByteArray& benchJson)
{
    QFile file(dir.filePath("bench.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(benchJson) != benchJson.size())
        return false;
    // Closing writes out the buffered text before the service opens the file.
    file.close();
    // Stays in the environment, so later launches of this object use the bench too.
    env.insert("QM_SIM_BENCH", file.fileName());
    return startServing(port, {"-d"});
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    if (!process)
        return -1;
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first; otherwise a quick exit would look like a time-out.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs))
        return -1;
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

bool ServiceProcess::isRunning() const
{
    if (!process)
        return false;
    // The state follows the child's end only once its notice is taken up:
    // without an event loop running since, a service that died would still
    // read as running.
    process->waitForFinished(0);
    return process->state() != QProcess::NotRunning;
}

qint64 ServiceProcess::pid() const
{
    return process ? process->processId() : 0;
}

void ServiceProcess::kill()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        // Waits for the end so that the port and files are released before a new launch.
        process->waitForFinished(30000);
    }
}

QString ServiceProcess::log() const
{
    return readFile(logPath());
}

QString ServiceProcess::standardOutput() const
{
    return readFile(dir.filePath("stdout.txt"));
}

QString ServiceProcess::standardError() const
{
    return readFile(dir.filePath("stderr.txt"));
}

int ServiceProcess::threadCount() const
{
    // Linux keeps one folder per thread there. Without a running process the pid is 0, no such
    // folder exists, and the count is 0.
    return int(QDir(QString("/proc/%1/task").arg(pid())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace qmtest
