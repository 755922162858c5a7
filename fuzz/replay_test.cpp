// Every kept fuzz input (the seeds and the inputs that once failed) through the same
// entry point as its fuzz target, so a fault that was fixed stays fixed.

#include "fuzz_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace {

using TEntry = int (*)(const std::uint8_t*, std::size_t);

struct TTarget {
    const char* name;
    TEntry entry;
    const char* moreSeeds; // another folder the fuzz script seeds the target with
};

const TTarget kTargets[] = {
    {"ini", zelvo::fuzz::IniFileEntry, nullptr},
    {"profile", zelvo::fuzz::ProfileFileEntry, nullptr},
    {"feed", zelvo::fuzz::FeedEntry, nullptr},
    {"option", zelvo::fuzz::OptionTableEntry, nullptr},
    {"media", zelvo::fuzz::MediaFileEntry, ZELVO_TEST_DATA_DIR},
};

// The kept files of a target: fuzz/seeds/<name>, fuzz/regressions/<name> and its
// other seed folder.
QStringList keptInputs(const TTarget& target)
{
    const QString name = QLatin1String(target.name);
    QStringList folders = {QStringLiteral(ZELVO_FUZZ_DIR "/seeds/") + name,
                           QStringLiteral(ZELVO_FUZZ_DIR "/regressions/") + name};
    if (target.moreSeeds)
        folders.append(QLatin1String(target.moreSeeds));
    QStringList files;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext())
            files.append(it.next());
    }
    files.sort();
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<TTarget> {
protected:
    static void SetUpTestSuite()
    {
        int argc = 0;
        char** argv = nullptr;
        zelvo::fuzz::Initialize(&argc, &argv);
        ASSERT_TRUE(zelvo::fuzz::InitializeMedia());
    }
};

TEST_P(FuzzReplay, KeptInputsPass)
{
    const QStringList files = keptInputs(GetParam());
    // Every target keeps at least its seeds.
    ASSERT_FALSE(files.isEmpty()) << GetParam().name;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // A copy of exactly the file's size, so reads past its end are caught.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        EXPECT_EQ(GetParam().entry(data.data(), data.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
