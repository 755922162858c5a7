// The window program on SIGTERM and SIGINT: it ends within 3 s as its Exit command ends it
// (settings saved, no exit question), with a preview playing or with nothing open.
#include "app/frm_main.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zelvo;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of a running process's threads.
QStringList threadNames(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(readAll(tasks.filePath(task + "/comm"))).trimmed();
    return names;
}

// Whether the process has loaded a library whose file name contains name.
bool hasLoaded(qint64 pid, const QByteArray& name)
{
    return readAll(QStringLiteral("/proc/%1/maps").arg(pid)).contains(name);
}

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray exitWrites; // the settings file as Exit leaves it after a first run

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        ScopedRecordingPrompts prompts;
        prompts.service.defaultAnswer = PromptButton::Yes;
        setProfileFileOverride(ZELVO_SHIPPED_PROFILE_FILE);
        setSettingsFileOverride(dir.filePath("exit.ini"));
        {
            TfrmMain w;
            w.show();
            QVERIFY(w.close());
        }
        setSettingsFileOverride(QString());
        setProfileFileOverride(QString());
        exitWrites = readAll(dir.filePath("exit.ini"));
        QVERIFY2(exitWrites.contains("[lstformat]"), exitWrites.constData());
    }

    void signalEndsTheProgramAsExitDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("preview");
        QTest::newRow("SIGTERM while a preview plays") << int(SIGTERM) << true;
        QTest::newRow("SIGINT while a preview plays") << int(SIGINT) << true;
        QTest::newRow("SIGTERM with nothing open") << int(SIGTERM) << false;
        QTest::newRow("SIGINT with nothing open") << int(SIGINT) << false;
    }

    void signalEndsTheProgramAsExitDoes()
    {
        QFETCH(int, signal);
        QFETCH(bool, preview);
        QTemporaryDir home; // a new account: no settings yet
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.remove("ZELVO_SETTINGS");
        env.remove("ZELVO_PROFILES");
        env.insert("ZELVO_FEED_URL", ""); // no update check over the network
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.insert("SDL_VIDEODRIVER", "dummy");
        QStringList arguments{"--profiles", ZELVO_SHIPPED_PROFILE_FILE};
        if (preview)
            arguments << "--preview" << ZELVO_TEST_DATA_DIR "/av.mp4";

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(ZELVO_WINDOW_PROGRAM, arguments);
        QTRY_VERIFY(program.state() != QProcess::Starting);
        const qint64 pid = program.processId();
        // The window is built once the player's libraries are in; a preview runs once its
        // play thread does.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running ||
                                     (hasLoaded(pid, "libSDL2") &&
                                      (!preview || threadNames(pid).contains("zelvo-play"))),
                                 30000);
        QCOMPARE(program.state(), QProcess::Running);

        QCOMPARE(::kill(pid, signal), 0);
        // Still running after that, it is killed when program goes.
        QVERIFY2(finished.wait(3000), "still running 3 s after the signal");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 128 + signal);
        QCOMPARE(
            readAll(home.filePath("config/zelvo-video-converter/zelvozovavorvideoconverter.ini")),
            exitWrites);
    }
};

QTEST_MAIN(QuitSignalsTest)
#include "quit_signals_test.moc"
