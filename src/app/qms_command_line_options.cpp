/*
 * Turns the process arguments into the settings that the getters return. The constructor fills in
 * the defaults and evaluate() overwrites them, so a port, log switch or log path that is not given
 * keeps its default. The checks run in the order port, stray words, log switch, and the first
 * failure returns false. Settings accepted before that failure are already stored, so the getters
 * may then return a mix of given and default values.
 */
#include "app/qms_command_line_options.h"

#include "core/file/application_data_folder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace tarvesk {

// The application is kept as a plain pointer and is not deleted here, so it must still exist when
// evaluate() runs.
QmsCommandLineOptions::QmsCommandLineOptions(QCoreApplication* application, QString description)
    : application(application)
    , description(std::move(description))
    , logPath(defaultLogPath())
{ }

QString QmsCommandLineOptions::defaultLogPath()
{
    return core::ApplicationDataFolder::path() + QStringLiteral("/log/debug.txt");
}

bool QmsCommandLineOptions::evaluate()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("The port number of the quinmark server."), QStringLiteral("port"));
    const QCommandLineOption logOnOption({QStringLiteral("w"), QStringLiteral("log-on")},
        QStringLiteral("The setting that tells system whether to store log in a file."),
        QStringLiteral("log-on"));
    const QCommandLineOption logPathOption({QStringLiteral("l"), QStringLiteral("logpath")},
        QStringLiteral("The path where to store the log data."), QStringLiteral("log-path"));
    const QCommandLineOption daemonOption(
        {QStringLiteral("d"), QStringLiteral("daemon")}, QStringLiteral("Whether to run this as a daemon."));
    const QCommandLineOption testOption({QStringLiteral("t"), QStringLiteral("test")},
        QStringLiteral("Run test mode, simply exits with the version number printed."));
    parser.addOptions({portOption, logOnOption, logPathOption, daemonOption, testOption});
    // --version prints the version held by the application object, so that has to be set before
    // this call.
    parser.process(*application);

    if (parser.isSet(portOption)) {
        // If an option is repeated, value() returns the last one: "-p 80 -p 90" gives 90.
        const QString value = parser.value(portOption);
        bool ok = false;
        // The whole text has to be a number: "80a", an empty value and a number too big for int
        // clear ok, while "70000" passes here and is stopped by the range check below.
        const int number = value.toInt(&ok, 10);
        if (!ok) {
            std::fprintf(stderr,
                "Invalid integer value \"%s\" for -p/--port: the port is a whole number between 1 and "
                "65535\n",
                value.toLocal8Bit().constData());
            return false;
        }
        // The port is a 16-bit number; 0 would let the system pick one that no client knows.
        if (number < 1 || number > 65535) {
            std::fprintf(stderr,
                "Invalid port number %d for -p/--port: the port must be between 1 and 65535\n", number);
            return false;
        }
        port = number;
    }
    // Nothing but options: a stray word is most likely a mistyped one.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Unexpected argument \"%s\": every argument is an option (see --help)\n",
            parser.positionalArguments().constFirst().toLocal8Bit().constData());
        return false;
    }
    if (parser.isSet(logOnOption)) {
        // Only the plain words of a switch: "maybe" or "no" would otherwise
        // switch the log file on.
        const QString value = parser.value(logOnOption).toLower();
        if (value == QLatin1String("true") || value == QLatin1String("1")) {
            logToFile = true;
        } else if (value.isEmpty() || value == QLatin1String("false") || value == QLatin1String("0")) {
            // An empty value, as in "--log-on=", counts as off, whereas leaving the option out
            // keeps the default, which is on.
            logToFile = false;
        } else {
            std::fprintf(stderr, "Invalid log-on value \"%s\": use true or false (1 or 0)\n",
                parser.value(logOnOption).toLocal8Bit().constData());
            return false;
        }
    }
    // The path is stored even when logging is switched off; neither option affects the other.
    if (parser.isSet(logPathOption))
        logPath = parser.value(logPathOption);
    daemon = parser.isSet(daemonOption);
    test = parser.isSet(testOption);
    return true;
}

} // namespace tarvesk
