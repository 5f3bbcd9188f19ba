#pragma once

// A throw-away home for one test: a temporary folder with a fake HOME and every XDG
// folder, the runtime folder and TMPDIR pointed into it. Everything the program finds
// through the environment (special folders, the registry hive, named mutexes, the
// temporary folder) then lives inside the sandbox. The previous environment comes
// back when the sandbox is destroyed.
//
// Layout under Root():
//   home/                     HOME
//   home/.config/             XDG_CONFIG_HOME (user-dirs.dirs names the two below)
//   home/Desktop/             XDG_DESKTOP_DIR
//   home/Documents/           XDG_DOCUMENTS_DIR
//   home/.local/share/        XDG_DATA_HOME
//   etc/xdg/                  XDG_CONFIG_DIRS (the registry hive is etc/xdg/Vorno/HKLM.reg)
//   usr/share/                XDG_DATA_DIRS
//   run/                      XDG_RUNTIME_DIR (mode 0700)
//   tmp/                      TMPDIR

#include "Common.Encoding.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

class TSandbox
{
public:
    TSandbox();
    ~TSandbox();
    TSandbox(const TSandbox &) = delete;
    TSandbox &operator=(const TSandbox &) = delete;

    bool IsValid() const { return FDir.isValid(); }
    // The sandbox folder, without a trailing "/".
    QString Root() const { return FRoot; }
    // Root() + "/" + relative.
    QString Path(const QString &relative) const;

    QString Home() const { return Path(QStringLiteral("home")); }
    QString ConfigHome() const { return Path(QStringLiteral("home/.config")); }
    QString DataHome() const { return Path(QStringLiteral("home/.local/share")); }
    QString DesktopDir() const { return Path(QStringLiteral("home/Desktop")); }
    QString DocumentsDir() const { return Path(QStringLiteral("home/Documents")); }
    QString ConfigDir() const { return Path(QStringLiteral("etc/xdg")); }
    QString DataDir() const { return Path(QStringLiteral("usr/share")); }
    QString RuntimeDir() const { return Path(QStringLiteral("run")); }
    QString TempDir() const { return Path(QStringLiteral("tmp")); }

    // Sets an environment variable for the sandbox's lifetime (restored afterwards);
    // an empty value unsets it.
    void SetEnv(const char *name, const QString &value);

    // Writes the local-machine registry hive (Vorno/HKLM.reg in the first
    // XDG_CONFIG_DIRS folder) in the given encoding, with a byte-order mark for the
    // Unicode ones when withBom; returns its path. regText is the whole file,
    // header line included.
    QString WriteRegistryHive(const QString &regText, TTextEncoding encoding = TTextEncoding::Utf8,
                              bool withBom = false);
    // The usual hive: the header and the given keys, each key a full path
    // ("HKEY_LOCAL_MACHINE\SOFTWARE\...") with (name, .reg data) pairs such as
    // ("InstallLocation", "\"C:\\\\X\"") or ("Version", "dword:00000006").
    static QString RegText(const QList<QPair<QString, QList<QPair<QString, QString>>>> &keys);
    // A .reg string literal ("...") for text, with \\ and \" escaped.
    static QString RegString(const QString &text);

    // Creates the file (and its folders) with the content; path is absolute or relative
    // to Root(). Returns the absolute path; fails the current test when writing fails.
    QString WriteFile(const QString &path, const QByteArray &content);
    QString WriteTextFile(const QString &path, const QString &text);
    // Creates the folder and its parents; returns the absolute path.
    QString MakeDir(const QString &path);

private:
    QString Absolute(const QString &path) const;

    QTemporaryDir FDir;
    QString FRoot;
    struct TSavedVar
    {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    QList<TSavedVar> FSaved;
};

// The unprivileged user a test run as root hands its files to ("nobody"); false when the
// test does not run as root (it is then unprivileged itself) or there is no such user.
bool UnprivilegedUser(uint &uid, uint &gid);
