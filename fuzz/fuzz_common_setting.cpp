// The merge of the package's file extensions into the client's CommonSetting.XML. The
// input's first line is the package's list, the rest the client's file. A merge either
// refuses the file or writes it, and its undo gives back the very bytes it found.
#include "Common.Exceptions.h"
#include "ExternalFileExts.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace {

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The client's settings folder lies under the user's data folder: a scratch one.
    const QString home = FuzzScratchDir() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a line break there is no file: a client that never ran.
    const QByteArray input = FuzzBytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QString exts = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QByteArray original = newline < 0 ? QByteArray("<none>") : input.mid(newline + 1);

    QDir(FuzzScratchDir() + QStringLiteral("/home/.local/share")).removeRecursively();
    const QString file = ExternalFileExtsFile();
    if (newline >= 0) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(original);
    }
    const QString saved = FuzzScratchDir() + QStringLiteral("/saved.CommonSetting.xml");
    QFile::remove(saved);
    try {
        MergedExternalFileExts(exts);
        // The caller keeps the original before the file is written and puts it back to
        // undo the merge, as the update run does.
        bool existed = false;
        const QString written = MergeExternalFileExts(exts, [&](const QString &name) {
            existed = QFileInfo::exists(name);
            if (existed && !QFile::copy(name, saved))
                std::abort();
        });
        if (!written.isEmpty()) {
            QFile::remove(written);
            if (existed && !QFile::copy(saved, written))
                std::abort();
        }
    } catch (const Exception &) { }
    // Refused or undone, the client's file is what it was (or still absent).
    if (ReadFile(file) != original)
        std::abort();
    return 0;
}
