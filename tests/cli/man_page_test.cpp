// The manual page of zelvo-convert lists the options its --help lists, with the same
// names and value placeholders, and no others.
#include "cli/cli_options.h"
#include "qt_printers.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// "-p, --profile CODE|TEXT" for every option line of the help (its first column).
QSet<QString> helpOptions(const QString& help)
{
    QSet<QString> heads;
    for (const QString& line : help.split('\n')) {
        if (!line.startsWith("  -") && !line.startsWith("      --"))
            continue;
        heads.insert(line.left(27).trimmed());
    }
    return heads;
}

// The same from the tagged paragraphs of the OPTIONS section, with the fonts dropped.
QSet<QString> manOptions(const QString& page)
{
    QSet<QString> heads;
    const QStringList lines = page.split('\n');
    bool inOptions = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(".SH"))
            inOptions = lines[i] == ".SH OPTIONS";
        if (!inOptions || lines[i] != ".TP" || i + 1 >= lines.size())
            continue;
        QString head = lines[i + 1];
        head.remove(QRegularExpression(R"(\\f[BIRP])"));
        head.replace("\\-", "-");
        heads.insert(head.trimmed());
    }
    return heads;
}

TEST(ManPage, ListsExactlyTheOptionsOfTheHelp)
{
    QFile file(QStringLiteral(ZELVO_MAN_DIR "/zelvo-convert.1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QSet<QString> man = manOptions(QString::fromUtf8(file.readAll()));
    const QSet<QString> help = helpOptions(CliUsage());
    ASSERT_GE(help.size(), 30);
    // Spot checks that both readings see the form they should.
    EXPECT_TRUE(help.contains("-p, --profile CODE|TEXT"));
    EXPECT_TRUE(help.contains("--font-color #RRGGBB"));
    EXPECT_TRUE(help.contains("-n, --dry-run"));
    EXPECT_TRUE(help.contains("--deinterlace[=MODE]"));
    for (const QString& h : help)
        EXPECT_TRUE(man.contains(h)) << "in --help, not in the manual page: " << h.toStdString();
    for (const QString& m : man)
        EXPECT_TRUE(help.contains(m)) << "in the manual page, not in --help: " << m.toStdString();
}

} // namespace
} // namespace zelvo
