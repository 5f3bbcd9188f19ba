#pragma once

// An update run through the engine alone, without a window: a sandbox with an installed
// client 6, the program folder beside which the package lies, and a reporter that
// records everything the engine tells.

#include "ClientSandbox.h"
#include "Common.Encoding.h"
#include "Sandbox.h"
#include "UpdateEngine.h"
#include "UpdateReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable QStrings in the failure messages of this test program.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

class TRecordingReporter : public IUpdateReporter
{
public:
    void LogLine(const QString &Line) override { Log << Line; }
    void Message(const QString &Text) override { Messages << Text; }
    void FileProgress(int Percent) override { LastFileProgress = Percent; }
    void OverallProgress(int Done, int Total) override
    {
        Done_ = Done;
        Total_ = Total;
    }
    void Yield() override
    {
        if (OnYield)
            OnYield();
    }
    bool AskRollBackInterrupted(const QString &Description) override
    {
        Questions << Description;
        return RollBackAnswer;
    }

    QStringList Log;
    QStringList Messages;
    QStringList Questions;
    bool RollBackAnswer = true;
    int LastFileProgress = -1;
    int Done_ = -1;
    int Total_ = -1;
    std::function<void()> OnYield;
};

class TEngineRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.IsValid());
        InstallClient(box);
        program = box.MakeDir(QStringLiteral("program")) + u'/';
        clientSrc = program + QStringLiteral("QuorixData/Client/");
        docSrc = program + QStringLiteral("QuorixData/Ворно-Велта/");
        common = box.DataDir() + QStringLiteral("/Vorno/VornoVelta 6/Client/");
        docs = box.DocumentsDir() + QStringLiteral("/Ворно-Велта/");
        settingsFolder = box.DataHome() + QStringLiteral("/Vorno/VornoVelta 6/Client/Settings/");
    }

    std::unique_ptr<TUpdateEngine> MakeEngine()
    {
        auto engine = std::make_unique<TUpdateEngine>(reporter, program);
        engine->ReadSettings();
        return engine;
    }

    // The copy phase as the wizard's first page runs it.
    void RunCopy(TUpdateEngine &engine)
    {
        ASSERT_TRUE(engine.DetectClient());
        engine.NameBackupFolders();
        engine.ScanPackage();
        engine.MergeExternalFileExts();
        engine.CopyFiles();
    }

    void Settings(const QString &text)
    {
        box.WriteFile(program + QStringLiteral("settings.ini"),
                      EncodeText(text, TTextEncoding::Utf16LE, true));
    }

    static QByteArray Read(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return f.readAll();
    }

    // Every entry below root, sorted: files as "path=content", folders as "path/",
    // links as "path->target".
    static QStringList Tree(const QString &root)
    {
        QStringList out;
        const QFileInfoList entries = QDir(root).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &info : entries) {
            if (info.isSymLink()) {
                out << info.fileName() + QStringLiteral("->") + info.symLinkTarget();
            } else if (info.isDir()) {
                out << info.fileName() + u'/';
                for (const QString &s : Tree(info.filePath()))
                    out << info.fileName() + u'/' + s;
            } else if (!info.isFile()) {
                // A named pipe is never opened: that could wait for ever.
                out << info.fileName() + QStringLiteral("|special");
            } else {
                out << info.fileName() + u'=' + QString::fromLatin1(Read(info.filePath()).toHex());
            }
        }
        out.sort();
        return out;
    }

    TSandbox box;
    TRecordingReporter reporter;
    // program: the folder of settings.ini and the package; clientSrc, docSrc: the package
    // trees; common, docs: where the client keeps its files and its documents.
    QString program, clientSrc, docSrc, common, docs, settingsFolder;
};
