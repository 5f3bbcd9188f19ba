#pragma once

// The copy of one file, block by block in units of the allocation granularity (65536
// bytes; each block copied inside the kernel where the system can, else through a view
// of a read-only mapping of the source), with the progress of the file after every block, a cancel
// check before every block, and the system's text for a failed step shown to the user ("Step: n -
// ...").

#include "FileOperations.h"

#include <QString>

class IUpdateReporter;

class TBlockCopier
{
public:
    // How Copy treats its destination.
    enum class TCopyMode {
        // Written over when it exists; a copy that fails midway leaves what it wrote
        // (only a cancelled one deletes it).
        Install,
        // Must not exist yet (created exclusively, never through a link); a copy that
        // fails midway deletes what it wrote, so no partial file is ever taken for a
        // complete one. The size written is checked against the source's.
        NewFile,
    };

    // Cancelled is read before every block: once it is true the copy stops and deletes
    // what it wrote.
    TBlockCopier(IUpdateReporter &Reporter, const bool &Cancelled);

    // Copies Source to Dest. False when it failed (the user was told why, with the file:
    // Source for a failure to read, ShownDest, or Dest when empty, for one to write) or
    // was cancelled. ShownDest names a temporary Dest by the path it is written for.
    bool Copy(const QString &Source, const QString &Dest, TCopyMode Mode = TCopyMode::Install,
              const QString &ShownDest = QString());

    // The file Copy writes at this moment (invalid between copies). A rollback that runs
    // meanwhile (from the window's cancel handler) leaves it alone, and the copy deletes
    // its destination only while the path still names this very file.
    const TFileIdentity &FileBeingWritten() const { return FFileBeingWritten; }

    // Blocks copied so far inside the kernel, and through the mapping.
    quint64 BlocksInKernel() const { return FBlocksInKernel; }
    quint64 BlocksMapped() const { return FBlocksMapped; }

private:
    bool CopyBlocks(const TPlatformFile &Source, const TFileMapping &Mapping, TPlatformFile &Dest,
                    quint64 Size);

    // Tells Text about the file being read, or written.
    void ReadFailed(const QString &Text);
    void WriteFailed(const QString &Text);

    IUpdateReporter &FReporter;
    const bool &FCancelled;
    QString FSource;
    QString FShownDest;
    TFileIdentity FFileBeingWritten;
    quint64 FBlocksInKernel = 0;
    quint64 FBlocksMapped = 0;
};

// The system's text for an error code without the full stop and line breaks at its end.
QString LastErrorText(int ErrorCode);
