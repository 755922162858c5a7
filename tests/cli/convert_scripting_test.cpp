// What scripts get from the converter: --progress=json lines that can be followed file
// by file, and --dry-run naming each output and the engine options without converting.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

using namespace zelvo::test;

namespace {

using CliScripting = CliTest;

const QStringList kJsonKeys = {"file",  "index",     "state",  "percent", "fps",
                               "speed", "time_left", "output", "error"};

// A word of the options line as the shell reads it (the test's names hold no quote).
QString unquoted(const QString& word)
{
    return word.size() >= 2 && word.startsWith('\'') && word.endsWith('\'')
               ? word.mid(1, word.size() - 2)
               : word;
}

// The value after "-name" among the words of an options line.
QString optionValue(const QStringList& words, const QString& name)
{
    const qsizetype at = words.indexOf("-" + name);
    return at >= 0 && at + 1 < words.size() ? unquoted(words[at + 1]) : QString();
}

TEST_F(CliScripting, JsonProgressFollowsEveryFileToItsEnd)
{
    const QStringList sources{fixture("av.mp4"), fixture("mpeg4_mp3.avi"), tempPath("missing.mp4")};
    const CliRun r = convert(QStringList{"--progress=json", "-p", "0", "-j", "2"} + sources);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();

    QMap<int, QList<QJsonObject>> byFile;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "not JSON: " << line.toStdString();
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        const QJsonObject o = doc.object();
        for (const QString& key : kJsonKeys)
            ASSERT_TRUE(o.contains(key)) << key.toStdString() << " missing: " << line.toStdString();
        ASSERT_TRUE(o["index"].isDouble()) << line.toStdString();
        const int index = o["index"].toInt();
        ASSERT_TRUE(index >= 0 && index < sources.size()) << line.toStdString();
        EXPECT_EQ(o["file"].toString(), sources[index]);
        byFile[index] << o;
    }

    for (int index : {0, 1}) {
        SCOPED_TRACE(sources[index].toStdString());
        const QList<QJsonObject>& lines = byFile[index];
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.first()["state"].toString(), "queued");
        const QJsonObject done = lines.last();
        ASSERT_EQ(done["state"].toString(), "done") << QJsonDocument(done).toJson().toStdString();
        int converting = 0;
        int lastPercent = -1;
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            const QJsonObject& o = lines[i];
            ASSERT_EQ(o["state"].toString(), "converting");
            ++converting;
            // A known length gives a percentage that only grows.
            ASSERT_TRUE(o["percent"].isDouble());
            const int percent = o["percent"].toInt();
            EXPECT_TRUE(percent >= lastPercent && percent <= 100) << percent;
            lastPercent = percent;
            for (const char* figure : {"fps", "speed", "time_left"})
                EXPECT_TRUE(o[figure].isNull() || o[figure].toDouble() >= 0) << figure;
            EXPECT_TRUE(o["error"].isNull());
        }
        EXPECT_GE(converting, 1);
        EXPECT_EQ(done["percent"].toInt(), 100);
        EXPECT_EQ(done["time_left"].toInt(), 0);
        EXPECT_TRUE(done["error"].isNull());
        const QString output = done["output"].toString();
        EXPECT_EQ(QFileInfo(output).absolutePath(), QDir(outDir()).absolutePath());
        const ProbedFile probed = probeFile(output);
        ASSERT_TRUE(probed.ok) << probed.error.toStdString();
        EXPECT_EQ(probed.ofType("video").size(), 1);
        EXPECT_EQ(probed.ofType("audio").size(), 1);
    }
    // Two outputs, both reported, nothing else left in the folder.
    EXPECT_EQ(QDir(outDir()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A file that cannot even be queued has one line: failed, with its reason.
    ASSERT_EQ(byFile[2].size(), 1);
    EXPECT_EQ(byFile[2][0]["state"].toString(), "failed");
    EXPECT_EQ(byFile[2][0]["error"].toString(), "no such file");
    EXPECT_TRUE(byFile[2][0]["output"].isNull());
    EXPECT_TRUE(r.err.contains(sources[2] + ": no such file")) << r.err.toStdString();
}

TEST_F(CliScripting, DryRunShowsNamesAndOptionsAndConvertsNothing)
{
    const QString source = fixture("av.mp4");
    const QStringList args{"-p",      "0",
                           "--start", "0.5",
                           "--param", "paraVideoSize=176x144",
                           source,    tempPath("missing.mp4")};
    const CliRun dry = convert(QStringList{"--dry-run"} + args);
    ASSERT_TRUE(dry.finished);
    EXPECT_EQ(dry.exitCode, 1) << "a file that cannot be queued still fails the run";
    EXPECT_TRUE(dry.err.contains("missing.mp4: no such file")) << dry.err.toStdString();
    // Nothing written: no output folder, no settings file.
    EXPECT_FALSE(QFileInfo::exists(outDir()));
    EXPECT_FALSE(QFileInfo::exists(tempPath("settings.ini")));

    const QStringList lines = dry.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << dry.out.toStdString();
    const QString planned = expectedOutput(source, "mp4");
    EXPECT_EQ(lines[0], source + " -> " + planned);
    const QStringList words = lines[1].trimmed().split(' ');
    // Input options come before their file, the output's after, its name last.
    const qsizetype input = words.indexOf("-i");
    ASSERT_GE(input, 0) << lines[1].toStdString();
    EXPECT_EQ(words[input + 1], source);
    EXPECT_EQ(optionValue(words.mid(0, input), "ss").toDouble(), 0.5) << lines[1].toStdString();
    EXPECT_EQ(unquoted(words.last()), planned);
    const QString vcodec = optionValue(words, "vcodec");
    ASSERT_FALSE(vcodec.isEmpty()) << lines[1].toStdString();
    // The 4:3 source is letterboxed into the profile's 176x144: scaled, then padded.
    EXPECT_EQ(optionValue(words, "s"), "176x132") << lines[1].toStdString();
    const QStringList pad = optionValue(words, "vf").section('=', 1).split(':');
    ASSERT_GE(pad.size(), 2) << lines[1].toStdString();
    const QString size = pad[0] + "x" + pad[1];
    EXPECT_EQ(size, "176x144");

    // The same run for real writes that name with those options.
    const CliRun real = convert(args);
    EXPECT_EQ(real.donePaths(), QStringList{planned}) << real.err.toStdString();
    const ProbedFile probed = probeFile(planned);
    ASSERT_TRUE(probed.ok) << probed.error.toStdString();
    ASSERT_EQ(probed.ofType("video").size(), 1);
    EXPECT_EQ(probed.ofType("video")[0].codec, vcodec);
    // The padded size is the picture's.
    EXPECT_EQ(
        QString("%1x%2").arg(probed.ofType("video")[0].width).arg(probed.ofType("video")[0].height),
        size);
}

TEST_F(CliScripting, DryRunNamesOutputsInTheSettingsFolderWithoutCreatingIt)
{
    // No -o: the outputs go to the settings' folder, which does not exist yet.
    const QString folder = tempPath("not/made/yet");
    QFile settings(tempPath("settings.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(("[settings]\nOutPutDir=" + folder + "\n").toUtf8());
    settings.close();
    const QString source = fixture("av.mp4");
    const QString planned = folder + "/av_(new).mp4";

    const CliRun dry = run({"--dry-run", "-p", "0", source});
    ASSERT_TRUE(dry.finished);
    EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    EXPECT_EQ(dry.out.split('\n').value(0), source + " -> " + planned) << dry.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tempPath("not"))) << "a dry run created the output folder";

    // The real run makes the folder and writes the planned name.
    const CliRun real = run({"-p", "0", source});
    EXPECT_EQ(real.donePaths(), QStringList{planned}) << real.err.toStdString();
    EXPECT_TRUE(probeFile(planned).ok);
}

} // namespace
