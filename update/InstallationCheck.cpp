/*
 * Checks an installation against the package by visiting every File entry of the engine and
 * looking at its target path. A target that is absent is reported Missing. A target that is a
 * regular file is compared by SHA-256 when the engine's trust data holds a hash for its path
 * relative to the program folder, and otherwise byte by byte against the package source. Any other
 * target, or any mismatch, is reported as Differs. Checked counts the File entries visited.
 */
#include "InstallationCheck.h"

#include "FileOperations.h"
#include "UpdateEngine.h"

#include <QByteArray>

#include <cstring>

namespace {

// Both files are read in 1 MiB chunks into two buffers allocated once.
constexpr quint64 CompareBlock = 1024 * 1024;

// Whether the regular files at a and b hold the same bytes; false when either cannot be
// read.
bool SameContent(const QString &a, const QString &b)
{
    TPlatformFile first;
    TPlatformFile second;
    quint64 size = 0;
    quint64 otherSize = 0;
    // Short-circuit evaluation stops at the first failure, so files of different sizes are
    // rejected without reading any content.
    if (!first.OpenRead(a) || !second.OpenRead(b) || !first.Size(size) || !second.Size(otherSize)
        || size != otherSize)
        return false;
    QByteArray one(qsizetype(CompareBlock), Qt::Uninitialized);
    QByteArray two(qsizetype(CompareBlock), Qt::Uninitialized);
    for (quint64 offset = 0;;) {
        const qint64 n = first.ReadAt(one.data(), CompareBlock, offset);
        if (n < 0)
            return false;
        if (n == 0)
            // A file that grew meanwhile differs.
            return second.ReadAt(two.data(), 1, offset) == 0;
        // The second file must return exactly n bytes at the same offset; a short read means it
        // shrank, or the content differs.
        if (second.ReadAt(two.data(), quint64(n), offset) != n
            || std::memcmp(one.constData(), two.constData(), size_t(n)) != 0)
            return false;
        offset += quint64(n);
    }
}

} // namespace

TInstallationCheck CheckInstallation(const TUpdateEngine &Engine)
{
    TInstallationCheck result;
    const QString &program = Engine.ProgramFolder();
    const auto &hashes = Engine.Trust().Hashes;
    for (int i = 0; i < Engine.Entries().size(); ++i) {
        const TPackageEntry &entry = Engine.Entries().at(i);
        if (entry.Kind != TEntryKind::File)
            continue;
        ++result.Checked;
        const QString target = Engine.EntryTarget(i);
        // Any kind other than None and File, such as a directory, leaves same false below and is
        // reported as Differs.
        const TPathKind kind = PlatformPathKind(target);
        if (kind == TPathKind::None) {
            result.Findings.append({TInstallationCheck::TState::Missing, target});
            continue;
        }
        bool same = false;
        if (kind == TPathKind::File) {
            // The hash key is Source with the program folder's length cut from its front: with the
            // folder "/p/" and the source "/p/a/b.txt", the key is "a/b.txt".
            const QString relative = entry.Source.mid(program.size());
            const auto expected = hashes.constFind(relative);
            same = expected != hashes.constEnd() ? Sha256OfFile(target) == *expected
                                                 : SameContent(entry.Source, target);
        }
        if (!same)
            result.Findings.append({TInstallationCheck::TState::Differs, target});
    }
    return result;
}
